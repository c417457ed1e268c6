// Domain to ASCII as the URL parser applies it, with the web-platform-tests IDNA data
// (toascii.json and IdnaTestV2.json). As in those tests, each input is the host of
// "https://{input}/x": an expected output of null means the URL must not parse.
#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <vector>

#include "punycode.h"
#include "url/idna.h"
#include "url/url.h"
#include "wpt_data.h"

namespace orvex::url {
namespace {

// Inputs answered differently from the data, with the reason. ICU 72 carries the UTS #46
// mapping data of Unicode 15.0; the data follows UTS #46 of Unicode 15.1 and later, which
// changed the status of the characters below.
constexpr const char* kGeorgianCapitals =
    "Georgian capitals U+10A0..U+10CD map to their small letters since UTS #46 15.1; ICU 72 "
    "disallows them";
constexpr const char* kCapitalSharpS =
    "U+1E9E maps to U+00DF since UTS #46 15.1; ICU 72 maps it to \"ss\"";
constexpr const char* kNewlyMapped =
    "U+04C0, U+2132 and U+2183 map to their small letters since UTS #46 15.1; ICU 72 disallows "
    "them";
constexpr const char* kNewlyIgnored =
    "Hangul fillers, U+17B4, U+180E, U+206A..U+206F and U+1D173..U+1D17A are ignored since "
    "UTS #46 15.1; ICU 72 disallows them";
constexpr const char* kCjkCompatibility =
    "U+36FC and the CJK compatibility ideographs that map to it (and four others with corrected "
    "decompositions) are allowed since UTS #46 15.1; ICU 72 disallows them";
constexpr const char* kNewCharacters =
    "CJK ideographs assigned after Unicode 15.0 are unassigned, so disallowed, in ICU 72";

const std::map<std::string, std::string>& known_differences() {
  static const std::map<std::string, std::string> cases = {
      {"FA\u1E9E.de", kCapitalSharpS},
      {"FA\u1E9E.DE", kCapitalSharpS},
      {"\uF951\U0002F868\U0002F874\U0002F91F\U0002F95F\U0002F9BF", kCjkCompatibility},
      {"=\u0338\u1899>\u0338.\u1109\u1169\u11BE-\u1874\u10A0", kGeorgianCapitals},
      {"\u2260\u1899\u226F.\uC1A3-\u1874\u10A0", kGeorgianCapitals},
      {"\U0001E925\U000E016E\uFF0E\u1844\u10AE", kGeorgianCapitals},
      {"\U0001E925\U000E016E.\u1844\u10AE", kGeorgianCapitals},
      {"\U0001E903\U000E016E.\u1844\u10AE", kGeorgianCapitals},
      {"\U0001E903.\u1844\u10AE", kGeorgianCapitals},
      {"\U0001E903\U000E016E\uFF0E\u1844\u10AE", kGeorgianCapitals},
      {"\U0001E925.\u1844\u10AE", kGeorgianCapitals},
      {"\u00DF\uFF61\U000102F3\u10AC\u0FB8", kGeorgianCapitals},
      {"\u00DF\u3002\U000102F3\u10AC\u0FB8", kGeorgianCapitals},
      {"SS\u3002\U000102F3\u10AC\u0FB8", kGeorgianCapitals},
      {"Ss\u3002\U000102F3\u10AC\u0FB8", kGeorgianCapitals},
      {"SS.\U000102F3\u10AC\u0FB8", kGeorgianCapitals},
      {"Ss.\U000102F3\u10AC\u0FB8", kGeorgianCapitals},
      {"SS\uFF61\U000102F3\u10AC\u0FB8", kGeorgianCapitals},
      {"Ss\uFF61\U000102F3\u10AC\u0FB8", kGeorgianCapitals},
      {"\u10BA\U000102F8\U000E0104\u3002\U0001D7DD\uD7F6\u103A", kGeorgianCapitals},
      {"\u10BA\U000102F8\U000E0104\u30025\uD7F6\u103A", kGeorgianCapitals},
      {"\u10BA\U000102F8.5\uD7F6\u103A", kGeorgianCapitals},
      {"\uA846\u3002\u2183\u0FB5\uB1AE-", kNewlyMapped},
      {"\uA846\u3002\u2183\u0FB5\u1102\u116A\u11C1-", kNewlyMapped},
      {"\u2132\u17D2.=\u0338", kNewlyMapped},
      {"\u2132\u17D2.\u2260", kNewlyMapped},
      {"\uA9D0\u04C0\u1BAA\u08F6\uFF0E\uB235", kNewlyMapped},
      {"\uA9D0\u04C0\u1BAA\u08F6\uFF0E\u1102\u116F\u11BC", kNewlyMapped},
      {"\uA9D0\u04C0\u1BAA\u08F6.\uB235", kNewlyMapped},
      {"\uA9D0\u04C0\u1BAA\u08F6.\u1102\u116F\u11BC", kNewlyMapped},
      {"\u3002\u3002\u10A3\u226F", kGeorgianCapitals},
      {"\u3002\u3002\u10A3>\u0338", kGeorgianCapitals},
      {"\u06B9\uFF0E\u1873\u115F", kNewlyIgnored},
      {"\u06B9.\u1873\u115F", kNewlyIgnored},
      {"SS\uAAF6\u18A5.\u22B6\u10C1\u10B6", kGeorgianCapitals},
      {"Ss\uAAF6\u18A5.\u22B6\u10C1\u2D16", kGeorgianCapitals},
      {"\u10BA.\u03A3", kGeorgianCapitals},
      {"\u10BA.\u03C2", kGeorgianCapitals},
      {"\u10BA.\u03C3", kGeorgianCapitals},
      {"\u10A1\u755D.<\u0338", kGeorgianCapitals},
      {"\u10A1\u755D.\u226E", kGeorgianCapitals},
      {"\U0001F57C\uFF0E\uFFA0", kNewlyIgnored},
      {"\U0001F57C.\u1160", kNewlyIgnored},
      {"\u03C2\u10C5\u3002\u075A", kGeorgianCapitals},
      {"\u03A3\u10C5\u3002\u075A", kGeorgianCapitals},
      {"\u03A3\u10C5.\u075A", kGeorgianCapitals},
      {"\U00010A57.\u10A9\u10B5", kGeorgianCapitals},
      {"\U00010A57.\u10A9\u2D15", kGeorgianCapitals},
      {"\U0003293120.\u97F3.\uA8661.", kNewCharacters},
      {"\u10B5\u3002\u06F0\u226E\u00DF\u0745", kGeorgianCapitals},
      {"\u10B5\u3002\u06F0<\u0338\u00DF\u0745", kGeorgianCapitals},
      {"\u10B5\u3002\u06F0\u226ESS\u0745", kGeorgianCapitals},
      {"\u10B5\u3002\u06F0<\u0338SS\u0745", kGeorgianCapitals},
      {"\u10B5\u3002\u06F0\u226ESs\u0745", kGeorgianCapitals},
      {"\u10B5\u3002\u06F0<\u0338Ss\u0745", kGeorgianCapitals},
      {"\u10B5.\u06F0<\u0338SS\u0745", kGeorgianCapitals},
      {"\u10B5.\u06F0\u226ESS\u0745", kGeorgianCapitals},
      {"\u10B5.\u06F0\u226ESs\u0745", kGeorgianCapitals},
      {"\u10B5.\u06F0<\u0338Ss\u0745", kGeorgianCapitals},
      {"\U00032B9A9\uA369\u17D3.ss", kNewCharacters},
      {"\U00032B9A9\uA369\u17D3.SS", kNewCharacters},
      {"\u10B6\u0366.", kGeorgianCapitals},
      {"\u08BB.\u10A3\U0001E012", kGeorgianCapitals},
      {"\u650C\uABED.\u1896-\u10B8", kGeorgianCapitals},
      {"\U0001F0B4\u10AB.\u226E", kGeorgianCapitals},
      {"\U0001F0B4\u10AB.<\u0338", kGeorgianCapitals},
      {"\U0001D175\u30029\U0001E008\u4B3A1.", kNewlyIgnored},
      {"\u17B4.\uCB87-", kNewlyIgnored},
      {"\u17B4.\u110D\u1170\u11AE-", kNewlyIgnored},
      {"\u10C1\u10B16\u0318\u3002\u00DF\u1B03", kGeorgianCapitals},
      {"\u10C1\u10B16\u0318\u3002SS\u1B03", kGeorgianCapitals},
      {"\u10C1\u2D116\u0318\u3002Ss\u1B03", kGeorgianCapitals},
      {"\u10C1\u10B16\u0318.SS\u1B03", kGeorgianCapitals},
      {"\u10C1\u2D116\u0318.Ss\u1B03", kGeorgianCapitals},
      {"look\u180Eout.net", kNewlyIgnored},
      {"look\u206Bout.net", kNewlyIgnored},
      {"\u04C0.com", kNewlyMapped},
      {"\U0002F868.com", kCjkCompatibility},
      {"\u2183.com", kNewlyMapped},
      {"\u1E9E.com", kCapitalSharpS},
      {"\u1E9E.foo.com", kCapitalSharpS},
  };
  return cases;
}

std::string check_host_case(const nlohmann::json& test) {
  const std::string input = test["input"];
  const auto url = parse("https://" + input + "/x");
  if (test["output"].is_null()) {
    return url ? "parsed to " + url->href() + ", expected failure" : "";
  }
  const std::string expected = test["output"];
  if (!url) return "failed to parse, expected host " + expected;
  if (url->host() != expected || url->hostname() != expected || url->pathname() != "/x" ||
      url->href() != "https://" + expected + "/x") {
    return "href is " + url->href() + ", expected host " + expected;
  }
  return "";
}

void run_idna_file(const std::string& name) {
  const auto data = testing::load_wpt_json(name);
  std::size_t total = 0, passed = 0, known = 0;
  for (const auto& test : data) {
    if (!test.is_object()) continue;
    const std::string input = test["input"];
    if (input.empty()) continue;  // "https:///x" has no host to test
    ++total;
    const std::string failure = check_host_case(test);
    const auto known_case = known_differences().find(input);
    if (known_case != known_differences().end()) {
      ++known;
      EXPECT_FALSE(failure.empty())
          << nlohmann::json(input).dump() << " now passes; drop it from the known differences";
      continue;
    }
    if (failure.empty()) {
      ++passed;
    } else {
      ADD_FAILURE() << name << " input " << nlohmann::json(input).dump() << ": " << failure;
    }
  }
  testing::print_pass_count(name, passed, total, known);
  EXPECT_GT(total, 0u) << "no cases read";
}

TEST(WptIdna, ToAsciiCasesMatch) { run_idna_file("toascii.json"); }

TEST(WptIdna, IdnaTestV2CasesMatch) { run_idna_file("IdnaTestV2.json"); }

// Cases dropped from IdnaTestV2 by later Unicode versions; all are still failures.
TEST(WptIdna, RemovedIdnaTestV2CasesStillFail) { run_idna_file("IdnaTestV2-removed.json"); }

TEST(DomainToAscii, AsciiDomainsAreOnlyLowerCased) {
  // Undecodable or invalid "xn--" labels stay as they are when the whole domain is ASCII.
  EXPECT_EQ(domain_to_ascii("XN--A.Example"), "xn--a.example");
  EXPECT_EQ(domain_to_ascii("xn--zn7c.com"), "xn--zn7c.com");
  // The same label next to a non-ASCII one goes through UTS #46 and fails.
  EXPECT_EQ(domain_to_ascii("xn--a.\xC3\x9F"), std::nullopt);
  EXPECT_EQ(domain_to_ascii("Fa\xC3\x9F.de"), "xn--fa-hia.de");
  // A domain that maps to nothing is not a domain.
  EXPECT_EQ(domain_to_ascii("\xC2\xAD"), std::nullopt);
}

TEST(DomainToAscii, LabelsHaveNoLengthLimit) {
  // ICU's own Punycode stops at 1000 code points; the URL Standard sets no limit.
  const std::string a1000(1000, 'a');
  const auto url = parse("http://" + a1000 + "\xC3\xA9/");
  ASSERT_TRUE(url);
  const std::string host(url->hostname());
  EXPECT_EQ(host, "xn--" + a1000 + "-uv0g");
  // Beside a non-ASCII label the long encoded label is decoded and checked again...
  EXPECT_EQ(domain_to_ascii("\xC3\xA9." + host), "xn--9ca." + host);
  // ... and refused when it decodes to a character that UTS #46 maps (U+00C9 to U+00E9).
  std::string mapped = "xn--";
  ASSERT_TRUE(detail::append_punycode(mapped, std::u32string(1000, U'a') + U'\u00C9'));
  EXPECT_EQ(domain_to_ascii("\xC3\xA9." + mapped), std::nullopt);

  // A label of 3000 CJK characters, many of them different, comes back the same from its href.
  std::string cjk;
  for (char32_t i = 0; i < 3000; ++i) {
    const char32_t c = 0x4E00 + (i * 7919) % 2000;
    cjk += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
            static_cast<char>(0x80 | (c & 0x3F))};
  }
  const auto wide = parse("http://" + cjk + "/");
  ASSERT_TRUE(wide);
  const std::string wide_host(wide->hostname());
  EXPECT_EQ(domain_to_ascii("\xC3\xA9." + wide_host), "xn--9ca." + wide_host);
}

TEST(DomainToAscii, HostsOfManyLabelsParse) {
  // Labels are separated after mapping, so U+3002 separates as U+002E does.
  constexpr std::size_t kLabels = 100000;
  std::string input = "http://";
  std::string expected;
  for (std::size_t i = 0; i < kLabels; ++i) {
    input += i % 2 == 0 ? "\xC3\xA9." : "\xC3\xA9\xE3\x80\x82";
    expected += "xn--9ca.";
  }
  const auto url = parse(input + "x/");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->hostname(), expected + "x");
}

TEST(DomainToAscii, EncodedLabelsAreCheckedOnceDecoded) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"\xC3\xA9.xn--zca", "xn--9ca.xn--zca"},
      // Hyphens in the third and fourth place are allowed (CheckHyphens is off)...
      {"\xC3\xA9.xn--ab--c-pqa", "xn--9ca.xn--ab--c-pqa"},
      // ... but not a label that decodes to one starting with "xn--" ("xn--\u00DF" here).
      {"\xC3\xA9.xn--xn---yna", std::nullopt},
      {"xn--xn---yna.\xC3\xA9", std::nullopt},
      // An encoded label must hold something that needed encoding.
      {"\xC3\xA9.xn--ascii-", std::nullopt},
      {"\xC3\xA9.xn--", std::nullopt},
      // An all-ASCII domain is taken as written.
      {"xn--xn---yna.com", "xn--xn---yna.com"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(domain_to_ascii(input), expected) << input;
  EXPECT_FALSE(parse("http://\xC3\xA9.xn--xn---yna/"));
}

TEST(DomainToAscii, ConcurrentCallsShareTheIcuObjectSafely) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"B\xC3\xBC"
       "cher.de",
       "xn--bcher-kva.de"},
      {"\xE2\x99\xA5.net", "xn--g6h.net"},
      {"www.lookout.\xD1\x81\xD0\xBE\xD0\xBC", "www.lookout.xn--l1adi"},
  };
  std::vector<std::thread> threads;
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        const auto& [input, expected] = cases[static_cast<std::size_t>(i + t) % cases.size()];
        if (domain_to_ascii(input) != expected) ++mismatches[static_cast<std::size_t>(t)];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int count : mismatches) EXPECT_EQ(count, 0);
}

}  // namespace
}  // namespace orvex::url

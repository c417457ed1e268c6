// Conformance with the web-platform-tests URL parsing cases (urltestdata.json): every case, with
// every component and the origin, plus the stability of the href under a second parse.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "url/url.h"
#include "wpt_data.h"

namespace orvex::url {
namespace {

// Cases this parser is known to answer differently, keyed by input, with the reason.
const std::map<std::string, std::string>& known_differences() {
  // Empty, so every case has to pass; an entry would be keyed by the exact input string.
  static const std::map<std::string, std::string> cases = {};
  return cases;
}

std::string describe_case(const nlohmann::json& test) {
  std::ostringstream out;
  // Dumping the input as JSON escapes control and other unprintable characters in failure
  // messages.
  out << "input " << nlohmann::json(test["input"]).dump();
  if (test.contains("base")) out << " base " << test["base"].dump();
  return out.str();
}

// Returns "" when the case passes, else what differs.
std::string check_case(const nlohmann::json& test) {
  const std::string input = test["input"];
  std::optional<Url> url;
  // A missing or null base means the input must be absolute by itself.
  if (!test.contains("base") || test["base"].is_null()) {
    url = parse(input);
  } else {
    url = parse(input, std::string_view(test["base"].get_ref<const std::string&>()));
  }
  // "failure" covers an input or base that does not parse; either way no URL is expected.
  if (test.value("failure", false)) {
    return url ? "parsed to " + url->href() + ", expected failure" : "";
  }
  if (!url) return "failed to parse, expected " + test["href"].get<std::string>();

  std::string differences;
  // Only the components present in the case are compared, and every mismatch is collected,
  // separated by "; ", rather than stopping at the first.
  auto expect = [&](const char* name, std::string_view actual) {
    if (!test.contains(name)) return;
    const std::string expected = test[name];
    if (actual != expected) {
      differences += std::string(name) + " is \"" + std::string(actual) + "\", expected \"" +
                     expected + "\"; ";
    }
  };
  expect("href", url->href());
  expect("protocol", url->protocol());
  expect("username", url->username());
  expect("password", url->password());
  expect("host", url->host());
  expect("hostname", url->hostname());
  expect("port", url->port());
  expect("pathname", url->pathname());
  expect("search", url->search());
  expect("hash", url->hash());
  expect("origin", url->origin());

  // The href must parse again without a base and give the same href, so serialising is stable.
  const auto reparsed = parse(url->href());
  if (!reparsed) {
    differences += "href does not parse again; ";
  } else if (reparsed->href() != url->href()) {
    differences += "href parses again to " + reparsed->href() + "; ";
  }
  return differences;
}

TEST(WptUrlTestData, EveryCaseMatchesTheExpectedComponents) {
  const auto data = testing::load_wpt_json("urltestdata.json");
  std::size_t total = 0, passed = 0, known = 0;
  for (const auto& test : data) {
    // Bare strings in the data are comments; they are skipped and not counted.
    if (!test.is_object()) continue;  // comments
    ++total;
    const std::string failure = check_case(test);
    // The lookup comes after the check, so a listed case that now passes fails the test until it
    // is removed; listed cases count as known, not passed.
    const auto known_case = known_differences().find(test["input"].get<std::string>());
    if (known_case != known_differences().end()) {
      ++known;
      EXPECT_FALSE(failure.empty())
          << describe_case(test) << " now passes; drop it from the known differences";
      continue;
    }
    if (failure.empty()) {
      ++passed;
    } else {
      ADD_FAILURE() << describe_case(test) << ": " << failure;
    }
  }
  testing::print_pass_count("urltestdata.json", passed, total, known);
  // Guards against a file that loads but holds no cases.
  EXPECT_GT(total, 0u) << "no cases read";
}

}  // namespace
}  // namespace orvex::url

// Punycode as RFC 3492 defines it: its own samples both ways, the inputs a decoder must refuse,
// and labels far longer than DNS allows, which the URL Standard still accepts.
#include "punycode.h"

#include <gtest/gtest.h>

namespace orvex::url::detail {
namespace {

std::string encode(std::u32string_view label) {
  std::string out;
  EXPECT_TRUE(append_punycode(out, label));
  return out;
}

TEST(Punycode, SamplesOfTheRfcCodeBothWays) {
  struct Case {
    std::u32string_view label;
    std::string_view encoded;
  };
  const Case cases[] = {
      {U"\u0644\u064A\u0647\u0645\u0627\u0628\u062A\u0643\u0644\u0645\u0648\u0634\u0639\u0631"
       U"\u0628\u064A\u061F",
       "egbpdaj6bu4bxfgehfvwxn"},
      {U"\u4ED6\u4EEC\u4E3A\u4EC0\u4E48\u4E0D\u8BF4\u4E2D\u6587", "ihqwcrb4cv8a8dqg056pqjye"},
      {U"3\u5E74B\u7D44\u91D1\u516B\u5148\u751F", "3B-ww4c5e180e575a65lsy2b"},
      {U"-> $1.00 <-", "-> $1.00 <--"},
      {U"\U0001F600\u00E9a\U0010FFFD", "a-9fa05959azji1i"},
      {U"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode(c.label), c.encoded);
    EXPECT_EQ(punycode_decode(c.encoded), c.label) << c.encoded;
  }
  EXPECT_EQ(punycode_decode("IHQWCRB4CV8A8DQG056PQJYE"), cases[1].label) << "digits of any case";
}

TEST(Punycode, DecoderRefusesWhatIsNotPunycode) {
  for (const char* bad : {
           "-abc",          // a delimiter with no basic code points before it is not one
           "\xC3\xA9-kva",  // non-ASCII before the delimiter
           "bcher-k!a",     // not a digit
           "bcher-kv",      // ends inside a number
           "99999999999a",  // overflows
           "ib9b",          // U+D800, a surrogate
           "en32g",         // U+110000
       }) {
    EXPECT_EQ(punycode_decode(bad), std::nullopt) << bad;
  }
}

TEST(Punycode, LongLabelsOfManyCharactersRoundTrip) {
  // Thousands of distinct code points spread over the label exercise every branch of the
  // position counting, far beyond ICU's limit of 1000.
  std::u32string label;
  for (char32_t i = 0; i < 5000; ++i) {
    label.push_back(i % 7 == 0 ? U'a' + i % 26 : 0x4E00 + (i * 7919) % 3000);
  }
  const std::string encoded = encode(label);
  EXPECT_EQ(punycode_decode(encoded), label);
  EXPECT_EQ(encode(std::u32string(1000, U'a') + U'\u00E9'), std::string(1000, 'a') + "-uv0g");
}

}  // namespace
}  // namespace orvex::url::detail

// application/x-www-form-urlencoded parsing: the web-platform-tests cases and the byte-level
// decoding rules around them.
#include "url/form_urlencoded.h"

#include <gtest/gtest.h>

#include "wpt_data.h"

namespace orvex::url {
namespace {

TEST(WptFormUrlencoded, EveryCaseMatchesTheExpectedPairs) {
  const auto data = testing::load_wpt_json("resources/urlencoded-parser-data.json");
  std::size_t total = 0, passed = 0;
  for (const auto& test : data) {
    if (!test.is_object()) continue;
    ++total;
    std::vector<FormPair> expected;
    for (const auto& pair : test["output"]) expected.emplace_back(pair[0], pair[1]);
    const auto actual = parse_form_urlencoded(test["input"].get<std::string>());
    if (actual == expected) {
      ++passed;
    } else {
      ADD_FAILURE() << "input " << test["input"].dump() << " gives "
                    << nlohmann::json(actual).dump() << ", expected " << test["output"].dump();
    }
  }
  testing::print_pass_count("urlencoded-parser-data.json", passed, total, 0);
  EXPECT_GT(total, 0u) << "no cases read";
}

TEST(FormUrlencoded, DecodesEscapesAfterTurningPlusIntoSpace) {
  // An escaped plus stays a plus; an escaped "=" or "&" does not split.
  EXPECT_EQ(parse_form_urlencoded("a%2Bb=c+d%26e%3Df"),
            (std::vector<FormPair>{{"a+b", "c d&e=f"}}));
}

TEST(FormUrlencoded, ReplacesEachIllFormedUtf8SubpartOnce) {
  // A truncated three-byte sequence is one U+FFFD; a stray continuation byte is another.
  EXPECT_EQ(parse_form_urlencoded("x=%E2%82A%80"), (std::vector<FormPair>{{"x",
                                                                           "\xEF\xBF\xBD"
                                                                           "A\xEF\xBF\xBD"}}));
  // Raw (unescaped) ill-formed bytes are replaced the same way.
  EXPECT_EQ(parse_form_urlencoded(std::string("k=\xFF", 3)),
            (std::vector<FormPair>{{"k", "\xEF\xBF\xBD"}}));
}

}  // namespace
}  // namespace orvex::url

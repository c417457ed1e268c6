/*
 * Tests line_split_point, which answers where to cut a text at a given byte limit.
 */
#include "util/process.h"

#include <gtest/gtest.h>

namespace orvex {
namespace {

TEST(LineSplitPoint, NeverCutsAUtf8SequenceInTwo) {
  struct Case {
    const char* name;
    std::string head;  // the bytes up to the limit
    std::string rest;  // what follows
    std::size_t cut;
  };
  // A limit inside a multibyte character moves the cut back to just before its lead byte: limit 3
  // after "a" and two of three bytes gives 1. Continuation bytes with no lead byte are cut at the
  // limit.
  const Case cases[] = {
      {"ASCII", "abc", "def", 3},
      {"after a whole character", "a中", "b", 4},
      {"inside a 2-byte character", "a\xC3", "\xA9", 1},
      {"after 1 of 3 bytes", "a\xE4", "\xB8\xAD", 1},
      {"after 2 of 3 bytes", "a\xE4\xB8", "\xAD", 1},
      {"after 3 of 4 bytes", "a\xF0\x9F\x98", "\x80", 1},
      {"stray continuation bytes", "a\x80\x80\x80\x80", "\x80", 5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(line_split_point(c.head + c.rest, c.head.size()), c.cut) << c.name;
  }
}

}  // namespace
}  // namespace orvex

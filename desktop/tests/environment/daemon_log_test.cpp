// The daemon log's writer: lines are written in the order they were handed over, by a thread of
// its own, so a log that blocks holds up nobody who appends; memory stays bounded while it blocks.
#include "environment/daemon_log.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace orvex {
namespace {

using namespace std::chrono_literals;
using testing::TestApp;

class BlockedLog : public ::testing::Test {
 protected:
  BlockedLog() { testing::block_log(); }
  ~BlockedLog() override { (void)testing::unblock_log(); }

  TestApp app_;
};

TEST_F(BlockedLog, AppendingReturnsAtOnceAndTheLinesArriveInOrderOnceTheLogOpens) {
  const auto begin = std::chrono::steady_clock::now();
  std::string expected;
  for (int i = 0; i < 2000; ++i) {
    append_log("line " + std::to_string(i) + " \r");
    expected += "line " + std::to_string(i) + "\n";
  }
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s);
  EXPECT_FALSE(flush_log(200ms)) << "the writer is held";

  EXPECT_EQ(testing::unblock_log(), expected);
}

TEST_F(BlockedLog, LinesPastTheBoundAreDroppedAndCountedWhereTheyWouldHaveBeen) {
  const std::string big(1 << 20, 'x');
  const std::size_t handed = log_queue_limit_bytes / big.size() + 4;
  for (std::size_t i = 0; i < handed; ++i) append_log(big);
  append_log("after the gap");

  const std::string content = testing::unblock_log();
  std::size_t kept = 0;
  std::size_t at = 0;
  while (content.compare(at, big.size() + 1, big + "\n") == 0) {
    ++kept;
    at += big.size() + 1;
  }
  ASSERT_GE(kept, 1u);
  ASSERT_LT(kept, handed) << "nothing was dropped";
  EXPECT_LE(kept * big.size(), log_queue_limit_bytes);
  EXPECT_EQ(content.substr(at), dropped_lines_note(handed - kept) + "\nafter the gap\n");
}

}  // namespace
}  // namespace orvex

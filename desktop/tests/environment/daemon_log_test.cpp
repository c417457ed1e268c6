// The daemon log's writer: lines are written in the order they were handed over, by a thread of
// its own, so a log that blocks holds up nobody who appends; memory stays bounded while it blocks.
#include "environment/daemon_log.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "support/test_support.h"

namespace orvex {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TestApp;

class BlockedLog : public ::testing::Test {
 protected:
  BlockedLog() { testing::block_log(); }
  ~BlockedLog() override { (void)testing::unblock_log(); }

  // The queue holds more than a log file: every line it held stays in one file to read back.
  ScopedEnv no_rotation_{"ORVEX_LOG_ROTATE_BYTES", "1099511627776"};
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

// The output reader's way in: a line that finds the queue full waits, without a thread, for the
// writer to free room, and is dropped with a note only once the writer has been stuck for the
// stall limit.
TEST_F(BlockedLog, ALineThatFindsTheQueueFullWaitsForRoomUntilTheWriterStalls) {
  const std::string big(1 << 20, 'x');
  // As many as the queue holds (a line costs a little more than its text), so one more waits.
  const std::size_t fitting = log_queue_limit_bytes / (big.size() + 64);
  const std::string full_queue = [&] {
    std::string lines;
    for (std::size_t i = 0; i < fitting; ++i) lines += big + "\n";
    return lines;
  }();
  for (const bool stalls : {false, true}) {
    SCOPED_TRACE(stalls ? "the writer stays stuck" : "the writer goes on");
    ScopedEnv stall_limit("ORVEX_LOG_STALL_MS", stalls ? "500" : "60000");
    testing::block_log();
    const auto begin = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < fitting; ++i) append_log(big);
    auto waiting = boost::asio::co_spawn(app_.runtime->context(), append_log_when_room(big),
                                         boost::asio::use_future);
    if (stalls) {
      ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
      EXPECT_GE(std::chrono::steady_clock::now() - begin, 500ms);
      EXPECT_EQ(testing::unblock_log(), full_queue + dropped_lines_note(1) + "\n");
    } else {
      EXPECT_EQ(waiting.wait_for(700ms), std::future_status::timeout);
      release_log_writer();
      ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
      EXPECT_EQ(testing::unblock_log(), full_queue + big + "\n");
    }
  }
}

}  // namespace
}  // namespace orvex

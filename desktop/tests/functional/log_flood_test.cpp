// A worker printing flat out, through the real pipes, output reader and log writer: the log keeps
// every line, in order, across its rotated files; a hung log holds the worker up for the stall
// limit at most, and the runtime never.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <charconv>

#include "environment/daemon_log.h"
#include "functional/worker_fixture.h"
#include "worker/output_reader.h"

namespace orvex {
namespace {

using testing::ScopedEnv;
using namespace std::chrono_literals;

boost::asio::awaitable<void> nothing() { co_return; }

// What a flood left in the log: the test worker's numbered lines, each `line_bytes` long, and
// the notes of dropped lines, which stand for as many numbers as they say.
struct FloodReading {
  long lines = 0;    // numbered lines found
  long dropped = 0;  // lines the notes count
  long notes = 0;
  std::optional<long> end;  // the count in "flood end <count>"
};

FloodReading read_flood(std::string_view log, std::size_t line_bytes) {
  FloodReading reading;
  long next = 0;
  for (std::size_t at = 0; at < log.size();) {
    const auto feed = log.find('\n', at);
    if (feed == std::string_view::npos) {
      ADD_FAILURE() << "the log ends inside a line at byte " << at;
      break;
    }
    const auto line = log.substr(at, feed - at);
    at = feed + 1;
    long number = -1;
    if (line.starts_with("flood end ")) {
      std::from_chars(line.data() + 10, line.data() + line.size(), number);
      reading.end = number;
      continue;
    }
    if (line.starts_with("[Orvex Hub]")) {
      const auto digits = line.find_first_of("0123456789");
      std::from_chars(line.data() + digits, line.data() + line.size(), number);
      if (line != dropped_lines_note(number)) {
        ADD_FAILURE() << "not a note: " << line;
        break;
      }
      ++reading.notes;
      reading.dropped += number;
      next += number;
      continue;
    }
    std::from_chars(line.data(), line.data() + std::min<std::size_t>(10, line.size()), number);
    if (number != next || line.size() != line_bytes) {
      ADD_FAILURE() << "line " << next << " expected, found: " << line.substr(0, 40) << " ("
                    << line.size() << " bytes)";
      break;
    }
    ++reading.lines;
    ++next;
  }
  return reading;
}

class LogFlood : public testing::WorkerTest {
 protected:
  // Starts the test worker, which floods as the environment says and then exits; its output goes
  // through the application's output reader. Answers the reader's end.
  std::future<void> start_flood() {
    auto daemon = launch_daemon();
    return boost::asio::co_spawn(app_->runtime->context(),
                                 read_worker_output(std::move(daemon.events)),
                                 boost::asio::use_future);
  }

  ScopedEnv exit_after_flood_{"ORVEX_TEST_WORKER_EXIT", "0"};
};

TEST_F(LogFlood, EveryLineOfAWorkerPrintingFlatOutForSecondsIsKeptInOrder) {
  use_one_runtime_thread();
  ScopedEnv no_rotation("ORVEX_LOG_ROTATE_BYTES", "1099511627776");  // every line in one file
  ScopedEnv seconds("ORVEX_TEST_WORKER_FLOOD_SECONDS", "4");
  ScopedEnv short_lines("ORVEX_TEST_WORKER_FLOOD_LINE_BYTES", "20");
  start_flood().get();
  ASSERT_TRUE(flush_log(60s));

  const auto reading = read_flood(testing::read_file(log_path()), 20);
  ASSERT_TRUE(reading.end) << "the worker's last line is missing";
  EXPECT_EQ(reading.lines, *reading.end);
  EXPECT_EQ(reading.notes, 0);
  EXPECT_GT(reading.lines, 100'000) << "not much of a flood";
  RecordProperty("lines", std::to_string(reading.lines));
}

TEST_F(LogFlood, AHungLogHoldsTheWorkerUpForTheStallLimitAtMostAndTheRuntimeNever) {
  use_one_runtime_thread();  // a runtime thread that waited for room would stall every task
  const auto stall_limit = 2s;
  ScopedEnv stall("ORVEX_LOG_STALL_MS", "2000");
  // Far more than the queue holds (a line costs its text and 64 bytes).
  const long lines = 300'000;
  ScopedEnv flood_lines("ORVEX_TEST_WORKER_FLOOD_LINES", std::to_string(lines));
  ScopedEnv line_bytes("ORVEX_TEST_WORKER_FLOOD_LINE_BYTES", "100");
  testing::block_log();

  const auto begin = std::chrono::steady_clock::now();
  auto reader = start_flood();
  std::this_thread::sleep_for(300ms);
  const auto asked = std::chrono::steady_clock::now();
  run(nothing());
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 500ms) << "the runtime thread was held";
  EXPECT_EQ(reader.wait_for(0ms), std::future_status::timeout) << "the worker was not held up";

  ASSERT_EQ(reader.wait_for(stall_limit + 10s), std::future_status::ready);
  const auto held = std::chrono::steady_clock::now() - begin;
  EXPECT_GE(held, stall_limit) << "lines were dropped before the stall limit";
  EXPECT_LT(held, stall_limit + 5s) << "the worker was held up past the stall limit";

  const auto reading = read_flood(testing::unblock_log(), 100);
  EXPECT_EQ(reading.lines + reading.dropped, lines) << "a line went missing without a note";
  EXPECT_GE(reading.notes, 1);
  EXPECT_GT(reading.lines, 50'000) << "what the queue held before the stall is kept";
}

TEST_F(LogFlood, ThirtyFiveMebibytesFillFourPrivateFilesUnderTheLimitWithWholeLinesInOrder) {
  ScopedEnv build_rotation("ORVEX_LOG_ROTATE_BYTES", std::nullopt);
  ScopedEnv build_keep("ORVEX_LOG_KEEP_FILES", std::nullopt);
  const std::size_t line_bytes = 99;  // 100 with the line feed
  const long lines = (35L << 20) / 100 + 1;
  ScopedEnv flood_lines("ORVEX_TEST_WORKER_FLOOD_LINES", std::to_string(lines));
  ScopedEnv width("ORVEX_TEST_WORKER_FLOOD_LINE_BYTES", std::to_string(line_bytes));
  start_flood().get();
  ASSERT_TRUE(flush_log(60s));

  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(profile_dir())) {
    files.push_back(entry.path().filename().string());
  }
  std::sort(files.begin(), files.end());
  ASSERT_EQ(files, (std::vector<std::string>{"daemon.log", "daemon.log.1", "daemon.log.2",
                                             "daemon.log.3"}));
  std::string oldest_first;
  for (const auto& name : {"daemon.log.3", "daemon.log.2", "daemon.log.1", "daemon.log"}) {
    const auto file = profile_dir() / name;
    struct stat info {};
    ASSERT_EQ(::lstat(file.c_str(), &info), 0) << name;
    EXPECT_EQ(info.st_mode & 07777, 0600u) << name;
    EXPECT_GT(info.st_size, 0) << name;
    EXPECT_LE(info.st_size, 10 << 20) << name;
    oldest_first += testing::read_file(file);
  }
  const auto reading = read_flood(oldest_first, line_bytes);
  EXPECT_EQ(reading.lines, lines);
  EXPECT_EQ(reading.notes, 0);
}

}  // namespace
}  // namespace orvex

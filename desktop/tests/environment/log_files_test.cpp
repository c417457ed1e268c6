// The daemon log's files: rotated between whole lines with the newest kept, and never through an
// old file that is a link or another user's.
#include "environment/log_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "environment/daemon_log.h"
#include "support/test_support.h"

namespace orvex {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TestApp;

std::filesystem::path old_log(int number) {
  return log_path().native() + "." + std::to_string(number);
}

// 30 bytes with its line feed.
std::string numbered(int i) {
  char text[32];
  std::snprintf(text, sizeof text, "line %03d of the worker output", i);
  return text;
}

std::string numbered_lines(int from, int to) {
  std::string lines;
  for (int i = from; i < to; ++i) lines += numbered(i) + "\n";
  return lines;
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

class LogRotation : public ::testing::Test {
 protected:
  // Small limits: three lines to a file, two old files.
  ScopedEnv rotate_bytes_{"ORVEX_LOG_ROTATE_BYTES", "100"};
  ScopedEnv keep_files_{"ORVEX_LOG_KEEP_FILES", "2"};
};

TEST_F(LogRotation, KeepsTheNewestFilesPrivateAndUnderTheLimitAndNeverSplitsALine) {
  TestApp t;
  for (int i = 0; i < 20; ++i) append_log(numbered(i));
  const std::string long_line(250, 'l');
  append_log(long_line);
  append_log(numbered(20));
  ASSERT_TRUE(flush_log(5s));

  EXPECT_EQ(testing::read_file(old_log(2)), numbered_lines(18, 20));
  EXPECT_EQ(testing::read_file(old_log(1)), long_line + "\n") << "a line longer than the limit";
  EXPECT_EQ(testing::read_file(log_path()), numbered_lines(20, 21));
  EXPECT_FALSE(std::filesystem::exists(old_log(3)));
  for (const auto& file : {log_path(), old_log(1), old_log(2)}) EXPECT_EQ(mode_of(file), 0600u);
}

TEST_F(LogRotation, AnOldFileThatIsALinkOrAnotherUsersStopsRotationAndIsNeverTouched) {
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* name;
    int number;  // of the old file planted
    std::function<void(const std::filesystem::path& file, const std::filesystem::path& victim)>
        plant;
    bool needs_root;
  };
  const auto link = [](const auto& file, const auto& victim) {
    std::filesystem::create_symlink(victim, file);
  };
  const auto foreign = [](const auto& file, const auto&) {
    testing::write_file(file, "their line\n");
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  };
  const Case cases[] = {
      {"daemon.log.1 a link to a file of the user's", 1, link, false},
      {"daemon.log.2 (the oldest kept) a link", 2, link, false},
      {"daemon.log.1 another user's", 1, foreign, true},
      {"daemon.log.2 another user's", 2, foreign, true},
      {"daemon.log.1 a FIFO", 1,
       [](const auto& file, const auto&) { ::mkfifo(file.c_str(), 0600); }, false},
  };
  for (const auto& c : cases) {
    if (c.needs_root && !root) continue;  // only root can give a file away
    SCOPED_TRACE(c.name);
    TestApp t;
    TempDir elsewhere;
    const auto victim = elsewhere.path() / "victim";
    testing::write_file(victim, "the user's own file\n");
    ASSERT_TRUE(ensure_log_file());
    const auto planted = old_log(c.number);
    ASSERT_NO_FATAL_FAILURE(c.plant(planted, victim));
    struct stat before {};
    ASSERT_EQ(::lstat(planted.c_str(), &before), 0);

    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 10; ++i) append_log(numbered(i));
    ASSERT_TRUE(flush_log(5s));
    const std::string said = ::testing::internal::GetCapturedStderr();

    // Every line kept, in the log past its limit; the planted file as it was; said once why.
    EXPECT_EQ(testing::read_file(log_path()), numbered_lines(0, 10));
    EXPECT_EQ(testing::read_file(victim), "the user's own file\n");
    struct stat after {};
    ASSERT_EQ(::lstat(planted.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_FALSE(std::filesystem::exists(old_log(c.number == 1 ? 2 : 1))) << "nothing rotated";
    EXPECT_NE(said.find("拒绝使用文件 " + planted.string()), std::string::npos) << said;
    EXPECT_EQ(said.find('\n'), said.size() - 1) << "said once: " << said;

    // Once the file is gone, rotation resumes with the next line.
    std::filesystem::remove(planted);
    append_log(numbered(10));
    ASSERT_TRUE(flush_log(5s));
    EXPECT_EQ(testing::read_file(old_log(1)), numbered_lines(0, 10));
    EXPECT_EQ(testing::read_file(log_path()), numbered_lines(10, 11));
  }
}

}  // namespace
}  // namespace orvex

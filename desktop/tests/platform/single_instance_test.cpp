#include "single_instance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "support/test_support.h"

namespace orvex::gtk {
namespace {

using orvex::testing::ScopedEnv;
using orvex::testing::TempDir;

// Without a runtime folder the instance folder's name in the temporary folder is predictable, and
// another user can make it first. The application still starts, in a folder of its own cache.
TEST(RuntimeDir, ASquattedTemporaryFolderGivesWayToOneInTheUsersCache) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> squat;
    bool needs_root = false;
  };
  const Case cases[] = {
      {"nobody there", [](const std::filesystem::path&) {}},
      {"a link to a folder of the squatter",
       [](const std::filesystem::path& dir) {
         std::filesystem::create_directory_symlink(dir.parent_path() / "elsewhere", dir);
       }},
      {"a file", [](const std::filesystem::path& dir) { orvex::testing::write_file(dir, ""); }},
      {"a folder of another user",
       [](const std::filesystem::path& dir) {
         std::filesystem::create_directory(dir);
         ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
       },
       true},
  };
  for (const auto& c : cases) {
    if (c.needs_root && ::geteuid() != 0) continue;
    SCOPED_TRACE(c.name);
    TempDir temp, home;
    std::filesystem::create_directory(temp.path() / "elsewhere");
    ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    ScopedEnv temp_env("TMPDIR", temp.path().string());
    ScopedEnv home_env("HOME", home.path().string());
    ScopedEnv cache_env("XDG_CACHE_HOME", std::nullopt);
    const auto predictable = temp.path() / ("orvex-desktop-" + std::to_string(::geteuid()));
    ASSERT_NO_FATAL_FAILURE(c.squat(predictable));
    const bool squatted = std::filesystem::exists(std::filesystem::symlink_status(predictable));

    auto dir = runtime_dir();
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(*dir, squatted ? home.path() / ".cache" / "orvex-desktop" : predictable);
    struct stat info {};
    ASSERT_EQ(::lstat(dir->c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_TRUE(std::filesystem::is_empty(temp.path() / "elsewhere"));
    // The same folder again for the next copy, so the two find each other.
    EXPECT_EQ(runtime_dir(), dir);
    auto first = SingleInstance::claim(*dir, {{"orvex-desktop"}, "/"}, [](InstanceMessage) {});
    ASSERT_TRUE(first && *first) << (first ? "" : first.error());
  }
}

// The running copy learns everything it decides on from the hand-over: the arguments (a launcher's
// start has only the program path) and the launcher's activation token, which lets it raise its
// window. A copy started without a token hands over none.
TEST(SingleInstance, HandsTheArgumentsAndTheActivationTokenToTheRunningCopy) {
  TempDir dir;
  std::mutex lock;
  std::condition_variable arrived;
  std::vector<InstanceMessage> received;
  auto first = SingleInstance::claim(dir.path(), InstanceMessage{{"/usr/bin/app"}, "/", ""},
                                     [&](InstanceMessage message) {
                                       std::lock_guard guard(lock);
                                       received.push_back(std::move(message));
                                       arrived.notify_all();
                                     });
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_NE(*first, nullptr);

  const std::vector<InstanceMessage> later = {
      {{"/usr/bin/app"}, "/home", "wayland-token"},
      {{"/usr/bin/app", "--hidden"}, "/", ""},
  };
  for (const auto& own : later) {
    auto second = SingleInstance::claim(dir.path(), own, [](InstanceMessage) {});
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ(*second, nullptr) << "a later copy must hand over, not listen";
  }
  std::unique_lock guard(lock);
  ASSERT_TRUE(arrived.wait_for(guard, std::chrono::seconds(5),
                               [&] { return received.size() == later.size(); }));
  for (std::size_t i = 0; i < later.size(); ++i) {
    EXPECT_EQ(received[i].arguments, later[i].arguments);
    EXPECT_EQ(received[i].working_directory, later[i].working_directory);
    EXPECT_EQ(received[i].activation_token, later[i].activation_token);
  }
}

TEST(SingleInstance, RefusesAMessageWhoseTokenIsNotText) {
  EXPECT_FALSE(decode_instance_message(R"({"args":["/a"],"cwd":"/","token":7})").has_value());
  EXPECT_FALSE(decode_instance_message(R"({"args":["/a"],"cwd":"/","token":null})").has_value());
  auto old = decode_instance_message(R"({"args":["/a"],"cwd":"/"})");
  ASSERT_TRUE(old.has_value());
  EXPECT_EQ(old->activation_token, "");
}

}  // namespace
}  // namespace orvex::gtk

#include "single_instance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace
}  // namespace orvex::gtk

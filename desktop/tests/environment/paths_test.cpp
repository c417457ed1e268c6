#include "environment/paths.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "environment/daemon_log.h"
#include "environment/log_files.h"
#include "support/test_support.h"
#include "worker/sidecar_command.h"

namespace orvex {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::TestApp;
using namespace std::chrono_literals;

TEST(EnvSetting, CountsOnlyPresentValidNonBlankValuesAndKeepsThemUntrimmed) {
  struct Case {
    const char* name;
    std::optional<std::string> value;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"absent", std::nullopt, std::nullopt},
      {"empty", "", std::nullopt},
      {"spaces", "   ", std::nullopt},
      {"unicode white space only", "\u3000\u00a0\t\n", std::nullopt},
      {"invalid UTF-8", "/home/\xff", std::nullopt},
      {"padded value kept as is", " /srv/home ", " /srv/home "},
      {"relative", "rel/dir", "rel/dir"},
  };
  for (const auto& c : cases) {
    ScopedEnv env("ORVEX_TEST_SETTING", c.value);
    EXPECT_EQ(env_setting("ORVEX_TEST_SETTING"), c.expected) << c.name;
  }
}

TEST(DesktopHome, FallsBackFromTheSettingToHomeToTheUserDatabase) {
  ScopedEnv home("HOME", "/home/someone");
  {
    ScopedEnv setting("ORVEX_DESKTOP_HOME", "   ");
    EXPECT_EQ(desktop_home(), "/home/someone");
  }
  {
    ScopedEnv setting("ORVEX_DESKTOP_HOME", "/data/orvex ");
    EXPECT_EQ(profile_path(), "/data/orvex /.orvex/profiles/desktop/config.json");
    EXPECT_EQ(log_path(), "/data/orvex /.orvex/profiles/desktop/daemon.log");
  }
  {
    ScopedEnv setting("ORVEX_DESKTOP_HOME", "relative");
    EXPECT_EQ(profile_path(), "relative/.orvex/profiles/desktop/config.json");
  }
  {
    ScopedEnv setting("ORVEX_DESKTOP_HOME", std::nullopt);
    ScopedEnv no_home("HOME", "");
    // The account's home from the user database (root's here, or whoever runs the tests).
    EXPECT_FALSE(desktop_home().empty());
    EXPECT_NE(desktop_home(), "");
  }
}

TEST(RegularFile, FollowsLinksAndRejectsEverythingElse) {
  TempDir dir;
  testing::write_file(dir.path() / "file", "x");
  std::filesystem::create_directory(dir.path() / "folder");
  std::filesystem::create_symlink(dir.path() / "file", dir.path() / "link");
  std::filesystem::create_symlink(dir.path() / "missing", dir.path() / "dangling");
  EXPECT_TRUE(exists_as_regular_file(dir.path() / "file"));
  EXPECT_TRUE(exists_as_regular_file(dir.path() / "link"));
  EXPECT_FALSE(exists_as_regular_file(dir.path() / "folder"));
  EXPECT_FALSE(exists_as_regular_file(dir.path() / "dangling"));
  EXPECT_FALSE(exists_as_regular_file(dir.path() / "missing"));
}

TEST(DaemonLog, AppendsTrimmedLinesAndRecreatesADeletedLog) {
  TestApp t;
  append_log("first line \r\n");
  append_log("");
  append_log("  leading kept\u3000");
  append_log("中文");
  append_log("a piece of a longer line ", Trim::none);
  ASSERT_TRUE(flush_log(5s));
  EXPECT_EQ(testing::read_file(log_path()),
            "first line\n\n  leading kept\n中文\na piece of a longer line \n");
  std::filesystem::remove(log_path());
  append_log("after delete");
  ASSERT_TRUE(flush_log(5s));
  EXPECT_EQ(testing::read_file(log_path()), "after delete\n");
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The folders between the desktop home and the log.
std::vector<std::filesystem::path> app_folders(const std::filesystem::path& home) {
  return {home / ".orvex", home / ".orvex" / "profiles", home / ".orvex" / "profiles" / "desktop"};
}

// Modes and owners decide who else can read the log, which holds the connection link while a
// connection is pending.
TEST(DaemonLog, FoldersAre0700AndTheLog0600WhateverTheUmaskAndOldOnesAreTightened) {
  const mode_t old = ::umask(022);
  for (const bool pre_existing : {false, true}) {
    TestApp t;
    ::chmod(t.home.path().c_str(), 0755);
    if (pre_existing) {
      for (const auto& dir : app_folders(t.home.path())) ::mkdir(dir.c_str(), 0755);
      testing::write_file(log_path(), "old line\n");
      ::chmod(log_path().c_str(), 0644);
    }
    EXPECT_TRUE(ensure_log_file());
    append_log("kept");
    ASSERT_TRUE(flush_log(5s));
    for (const auto& dir : app_folders(t.home.path())) {
      EXPECT_EQ(mode_of(dir), 0700u) << dir << (pre_existing ? " (was 0755)" : "");
    }
    EXPECT_EQ(mode_of(log_path()), 0600u) << (pre_existing ? "was 0644" : "");
    // The home itself is the user's business; an existing log is not truncated.
    EXPECT_EQ(mode_of(t.home.path()), 0755u);
    EXPECT_EQ(testing::read_file(log_path()), pre_existing ? "old line\nkept\n" : "kept\n");
  }
  ::umask(old);
}

TEST(DaemonLog, WritesNothingThroughALinkAFifoOrAFolderOrFileOfAnotherUser) {
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* name;
    std::function<void(TestApp&, const std::filesystem::path& elsewhere)> arrange;
    bool needs_root = false;
  };
  const Case cases[] = {
      {"the log is a link to another file",
       [](TestApp&, const std::filesystem::path& elsewhere) {
         ASSERT_TRUE(ensure_profile_dir());
         std::filesystem::create_symlink(elsewhere / "victim", log_path());
       }},
      {"the log is a dangling link",
       [](TestApp&, const std::filesystem::path& elsewhere) {
         ASSERT_TRUE(ensure_profile_dir());
         std::filesystem::create_symlink(elsewhere / "new-file", log_path());
       }},
      {"the log is a FIFO",
       [](TestApp&, const std::filesystem::path&) {
         ASSERT_TRUE(ensure_profile_dir());
         ASSERT_EQ(::mkfifo(log_path().c_str(), 0600), 0);
       }},
      {"the profile folder is a link",
       [](TestApp& t, const std::filesystem::path& elsewhere) {
         std::filesystem::create_directories(t.home.path() / ".orvex" / "profiles");
         std::filesystem::create_directory(elsewhere / "desktop");
         testing::write_file(elsewhere / "desktop" / "config.json", "{}");
         std::filesystem::create_directory_symlink(elsewhere / "desktop", profile_dir());
       }},
      {"the profile folder belongs to another user",
       [](TestApp& t, const std::filesystem::path&) {
         std::filesystem::create_directories(profile_dir());
         t.write_profile();
         ASSERT_EQ(::chown(profile_dir().c_str(), 65534, 65534), 0);
       },
       true},
      {".orvex belongs to another user",
       [](TestApp& t, const std::filesystem::path&) {
         std::filesystem::create_directories(profile_dir());
         t.write_profile();
         ASSERT_EQ(::chown((t.home.path() / ".orvex").c_str(), 65534, 65534), 0);
       },
       true},
      {"the log belongs to another user",
       [](TestApp&, const std::filesystem::path&) {
         ASSERT_TRUE(ensure_profile_dir());
         testing::write_file(log_path(), "");
         ASSERT_EQ(::chown(log_path().c_str(), 65534, 65534), 0);
       },
       true},
  };
  for (const auto& c : cases) {
    if (c.needs_root && !root) continue;  // only root can give a file away
    SCOPED_TRACE(c.name);
    TestApp t;
    TempDir elsewhere;
    testing::write_file(elsewhere.path() / "victim", "the user's own file\n");
    ASSERT_NO_FATAL_FAILURE(c.arrange(t, elsewhere.path()));
    ::testing::internal::CaptureStderr();
    const auto ensured = ensure_log_file();
    append_log("planted line");
    ASSERT_TRUE(flush_log(5s));
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(ensured);
    EXPECT_EQ(ensured.error().rfind("拒绝使用", 0), 0u) << ensured.error();
    // Said once on standard error, however many lines were refused.
    EXPECT_EQ(said, "orvex-desktop: " + ensured.error() + "\n");
    EXPECT_EQ(testing::read_file(elsewhere.path() / "victim"), "the user's own file\n");
    EXPECT_FALSE(std::filesystem::exists(elsewhere.path() / "new-file"));
    EXPECT_FALSE(std::filesystem::exists(elsewhere.path() / "desktop" / "daemon.log"));
    EXPECT_FALSE(profile_is_set_up());
    // No worker run starts to write its profile, or print into the log, in a folder of that kind.
    const bool folder_refused = ensured.error().rfind("拒绝使用文件夹", 0) == 0;
    EXPECT_EQ(sidecar_command(t.app, "setup").has_value(), !folder_refused);
  }
}

// The fallback home when neither the setting nor HOME nor the account gives one, seen by a user
// without an account entry: a child process that takes such a user id.
TEST(DesktopHome, FallbackIsAPrivateFolderOfTheUserUnderTheTemporaryFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a user without an account entry";
  uid_t uid = 54321;
  while (::getpwuid(uid) != nullptr) ++uid;
  TempDir temp;
  ::chmod(temp.path().c_str(), 01777);  // a shared temporary folder, like /tmp
  const auto fallback = temp.path() / ("orvex-home-" + std::to_string(uid));

  // Each check of the child is one bit of its exit status.
  const auto as_user_without_home = [&](auto checks) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::unsetenv("ORVEX_DESKTOP_HOME");
      ::unsetenv("HOME");
      ::setenv("TMPDIR", temp.path().c_str(), 1);
      ::umask(022);
      if (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(255);
      ::_exit(checks());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 254;
  };

  // Taken by another user first: a planted profile is not believed and nothing is written there.
  std::filesystem::create_directories(fallback / ".orvex" / "profiles" / "desktop");
  testing::write_file(fallback / ".orvex" / "profiles" / "desktop" / "config.json", "{}");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(fallback)) {
    ::chown(entry.path().c_str(), 65534, 65534);
    ::chmod(entry.path().c_str(), entry.is_directory() ? 0777 : 0666);
  }
  ::chown(fallback.c_str(), 65534, 65534);
  ::chmod(fallback.c_str(), 0777);
  EXPECT_EQ(as_user_without_home([&] {
              return (desktop_home() != fallback) | (profile_is_set_up() << 1) |
                     (ensure_log_file().has_value() << 2) |
                     (exists_as_regular_file(log_path()) << 3);
            }),
            0);

  // Free: made 0700 for the user, and the log goes there.
  std::filesystem::remove_all(fallback);
  EXPECT_EQ(as_user_without_home([&] {
              // Written here, in the forked child: the log's writer thread lives in the parent.
              write_log_lines(std::vector<std::string>{"line\n"}, log_limits());
              struct stat info {};
              const bool own = ::lstat(fallback.c_str(), &info) == 0 && info.st_uid == ::getuid() &&
                               (info.st_mode & 07777) == 0700;
              return (desktop_home() != fallback) | (!own << 1) |
                     (!exists_as_regular_file(fallback / ".orvex/profiles/desktop/daemon.log")
                      << 2);
            }),
            0);
}

TEST(DaemonLog, AFileInPlaceOfTheProfileFolderIsAnOsErrorAndLinesAreDropped) {
  TestApp t;
  testing::write_file(t.home.path() / ".orvex" / "profiles", "not a folder");
  auto result = ensure_log_file();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "File exists (os error 17)");
  append_log("lost");  // silently dropped
  ASSERT_TRUE(flush_log(5s));
  EXPECT_FALSE(std::filesystem::exists(log_path()));

  testing::write_file(t.home.path() / ".orvex" / "profiles", "");
  std::filesystem::remove(t.home.path() / ".orvex" / "profiles");
  std::filesystem::create_directories(log_path());  // the log path is a folder
  EXPECT_EQ(ensure_log_file().error(), "Is a directory (os error 21)");
}

TEST(ControlToken, IsFreshHexForEveryLaunchAndKeptPrivately) {
  TestApp t;
  const auto first = new_control_token();
  EXPECT_EQ(first.size(), 64u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos) << first;
  EXPECT_NE(new_control_token(), first);
  EXPECT_FALSE(saved_control_token());
  const mode_t old = ::umask(022);
  ASSERT_TRUE(save_control_token(first));
  ::umask(old);
  EXPECT_EQ(saved_control_token(), first);
  EXPECT_EQ(mode_of(control_token_path()), 0600u);
  EXPECT_EQ(mode_of(profile_dir()), 0700u);
}

TEST(WorkerEnv, HasTheSixEntries) {
  TestApp t;
  ScopedEnv path("PATH", "/opt/tools:/usr/bin");
  auto env = worker_env(t.app);
  EXPECT_EQ(env.size(), 6u);
  EXPECT_EQ(env["HOME"], t.home.path().string());
  EXPECT_EQ(env["ORVEX_WORKER_PROFILE"], "desktop");
  EXPECT_EQ(env["ORVEX_WORKER_DAEMON_HEALTH_PORT"], "17643");
  EXPECT_EQ(env["ORVEX_WORKER_NAME"], "Orvex Hub desktop");
  EXPECT_EQ(env["ORVEX_CLI_VERSION"], "v" ORVEX_APP_VERSION);
  EXPECT_EQ(env["PATH"], "/opt/tools:/usr/bin");
}

TEST(WorkerEnv, PathDefaultsOnlyWhenAbsentOrInvalidAndHomeIsMadeValid) {
  TestApp t;
  struct Case {
    std::optional<std::string> path;
    std::string expected;
  };
  const Case cases[] = {{std::nullopt, "/usr/local/bin:/usr/bin:/bin"},
                        {"/bin:\xfe", "/usr/local/bin:/usr/bin:/bin"},
                        {"", ""},
                        {"  ", "  "}};
  for (const auto& c : cases) {
    ScopedEnv path("PATH", c.path);
    EXPECT_EQ(worker_env(t.app)["PATH"], c.expected);
  }
  // A home that is not valid UTF-8 comes from HOME (the setting itself would be refused).
  ScopedEnv no_setting("ORVEX_DESKTOP_HOME", std::nullopt);
  ScopedEnv home("HOME", "/home/caf\xe9");
  EXPECT_EQ(worker_env(t.app)["HOME"], "/home/caf\uFFFD");
}

TEST(ApiUrl, UsesTheSettingUntrimmedElseThePublicAddress) {
  {
    ScopedEnv api("ORVEX_DESKTOP_API_URL", std::nullopt);
    EXPECT_EQ(desktop_api_url(), "https://www.orvex.app");
  }
  {
    ScopedEnv api("ORVEX_DESKTOP_API_URL", " \t");
    EXPECT_EQ(desktop_api_url(), "https://www.orvex.app");
  }
  ScopedEnv api("ORVEX_DESKTOP_API_URL", "http://127.0.0.1:8080 ");
  EXPECT_EQ(desktop_api_url(), "http://127.0.0.1:8080 ");
}

}  // namespace
}  // namespace orvex

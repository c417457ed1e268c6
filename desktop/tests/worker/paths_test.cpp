/*
 * Tests the worker's environment helpers: env_setting, the desktop home and the paths under it,
 * the regular-file check, writing and creating the daemon log, the worker environment and the API
 * address. The log tests build a TestApp first, so the log lands in that app's temporary home.
 */
#include "worker/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/test_support.h"
#include "worker/daemon_log.h"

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
  // A value counts only when it is valid UTF-8 and holds something besides white space, Unicode
  // spaces included; a counted value comes back untrimmed.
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
  // HOME is set for the whole test, so a blank setting falls back to it.
  ScopedEnv home("HOME", "/home/someone");
  {
    ScopedEnv setting("ORVEX_DESKTOP_HOME", "   ");
    EXPECT_EQ(desktop_home(), "/home/someone");
  }
  {
    ScopedEnv setting("ORVEX_DESKTOP_HOME", "/data/orvex ");
    // The setting's trailing space stays in the path, and both the profile and the log sit under
    // .orvex/profiles/desktop.
    EXPECT_EQ(profile_path(), "/data/orvex /.orvex/profiles/desktop/config.json");
    EXPECT_EQ(log_path(), "/data/orvex /.orvex/profiles/desktop/daemon.log");
  }
  {
    ScopedEnv setting("ORVEX_DESKTOP_HOME", "relative");
    EXPECT_EQ(profile_path(), "relative/.orvex/profiles/desktop/config.json");
  }
  {
    ScopedEnv setting("ORVEX_DESKTOP_HOME", std::nullopt);
    // With no setting and an empty HOME, the home comes from the user database, so only that it is
    // non-empty is checked.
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
  // The check follows links: a link to the file counts, while the dangling link, the folder and
  // the missing path do not.
  EXPECT_TRUE(exists_as_regular_file(dir.path() / "file"));
  EXPECT_TRUE(exists_as_regular_file(dir.path() / "link"));
  EXPECT_FALSE(exists_as_regular_file(dir.path() / "folder"));
  EXPECT_FALSE(exists_as_regular_file(dir.path() / "dangling"));
  EXPECT_FALSE(exists_as_regular_file(dir.path() / "missing"));
}

TEST(DaemonLog, AppendsTrimmedLinesAndRecreatesADeletedLog) {
  TestApp t;
  // By default trailing white space is trimmed, the CRLF and U+3000 alike, while leading space is
  // kept; an empty line stays empty; Trim::none keeps the trailing space.
  append_log("first line \r\n");
  append_log("");
  append_log("  leading kept\u3000");
  append_log("中文");
  append_log("a piece of a longer line ", Trim::none);
  // flush_log waits, up to five seconds here, until the lines handed to the log are written.
  ASSERT_TRUE(flush_log(5s));
  EXPECT_EQ(testing::read_file(log_path()),
            "first line\n\n  leading kept\n中文\na piece of a longer line \n");
  std::filesystem::remove(log_path());
  append_log("after delete");
  ASSERT_TRUE(flush_log(5s));
  EXPECT_EQ(testing::read_file(log_path()), "after delete\n");
}

TEST(DaemonLog, CreatesFoldersAndFileWithModesUnderTheUmask) {
  TestApp t;
  // With umask 022 the log comes out 0644 and its folder 0755; the old umask is restored at once
  // so other tests keep theirs.
  const mode_t old = ::umask(022);
  auto created = ensure_log_file();
  ::umask(old);
  ASSERT_TRUE(created);
  struct stat info {};
  ASSERT_EQ(::stat(log_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  ASSERT_EQ(::stat(log_path().parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  // An existing log is neither truncated nor changed.
  append_log("kept");
  ASSERT_TRUE(flush_log(5s));
  ASSERT_TRUE(ensure_log_file());
  EXPECT_EQ(testing::read_file(log_path()), "kept\n");
}

TEST(DaemonLog, AFileInPlaceOfTheProfileFolderIsAnOsErrorAndLinesAreDropped) {
  TestApp t;
  testing::write_file(t.home.path() / ".orvex" / "profiles", "not a folder");
  auto result = ensure_log_file();
  ASSERT_FALSE(result);
  // The error text is the system's message followed by its errno number.
  EXPECT_EQ(result.error(), "File exists (os error 17)");
  // While the log cannot be opened, lines are dropped without an error and no file appears.
  append_log("lost");  // silently dropped
  ASSERT_TRUE(flush_log(5s));
  EXPECT_FALSE(std::filesystem::exists(log_path()));

  // Empties and removes the blocking file so the folders can be made, then puts a folder at the
  // log's own path.
  testing::write_file(t.home.path() / ".orvex" / "profiles", "");
  std::filesystem::remove(t.home.path() / ".orvex" / "profiles");
  std::filesystem::create_directories(log_path());  // the log path is a folder
  EXPECT_EQ(ensure_log_file().error(), "Is a directory (os error 21)");
}

TEST(WorkerEnv, HasTheSixEntries) {
  TestApp t;
  ScopedEnv path("PATH", "/opt/tools:/usr/bin");
  auto env = worker_env(t.app);
  // HOME is the test app's home and PATH is passed through; the other four entries are fixed
  // values.
  EXPECT_EQ(env.size(), 6u);
  EXPECT_EQ(env["HOME"], t.home.path().string());
  EXPECT_EQ(env["ORVEX_WORKER_PROFILE"], "desktop");
  EXPECT_EQ(env["ORVEX_WORKER_DAEMON_HEALTH_PORT"], "17643");
  EXPECT_EQ(env["ORVEX_WORKER_NAME"], "Orvex Hub desktop");
  EXPECT_EQ(env["ORVEX_CLI_VERSION"], "v0.2.26");
  EXPECT_EQ(env["PATH"], "/opt/tools:/usr/bin");
}

TEST(WorkerEnv, PathDefaultsOnlyWhenAbsentOrInvalidAndHomeIsMadeValid) {
  TestApp t;
  struct Case {
    std::optional<std::string> path;
    std::string expected;
  };
  // PATH falls back to the default only when it is absent or not valid UTF-8; an empty or blank
  // PATH passes through unchanged, unlike with env_setting.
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
  // The invalid byte becomes U+FFFD in the worker's HOME.
  EXPECT_EQ(worker_env(t.app)["HOME"], "/home/caf\uFFFD");
}

TEST(ApiUrl, UsesTheSettingUntrimmedElseThePublicAddress) {
  {
    ScopedEnv api("ORVEX_DESKTOP_API_URL", std::nullopt);
    // An absent or blank setting gives the public address; any other value, trailing space
    // included, is used as given.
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

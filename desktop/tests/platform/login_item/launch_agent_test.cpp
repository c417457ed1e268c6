/*
 * Tests the login-item helpers: which executable a login item names, how a path is quoted for a
 * desktop entry's Exec key, and how the XDG autostart entry and the launchd plist are written,
 * read and removed. parse_exec and exec_line read an Exec value back apart from the code under
 * test, so quoting is checked by round trip as well as against fixed text. The LaunchAgentFiles
 * fixture gives each test a fresh HOME with XDG_CONFIG_HOME unset, so every written file lands
 * under that folder.
 */
#include "platform/login_item/launch_agent.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/app_config.h"
#include "support/test_support.h"
#include "util/text.h"

namespace orvex {
namespace {

using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// Reads an Exec value back the way GLib does: string escapes first, then "%%" as a literal percent
// sign (before any quoting is looked at), then the quoting rules.
std::vector<std::string> parse_exec(std::string_view value) {
  // First pass: a backslash and the next character become one character. n, t, r and s give
  // newline, tab, return and space, and any other character stands for itself, so a doubled
  // backslash leaves one.
  std::string unescaped;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      const char next = value[++i];
      unescaped += next == 'n'   ? '\n'
                   : next == 't' ? '\t'
                   : next == 'r' ? '\r'
                   : next == 's' ? ' '
                                 : next;
    } else {
      unescaped += value[i];
    }
  }
  // Second pass: each %% becomes one %, and a lone % is copied as it is, so /50%%/x reads as
  // /50%/x.
  std::string expanded;
  for (std::size_t i = 0; i < unescaped.size(); ++i) {
    expanded += unescaped[i];
    if (unescaped[i] == '%' && i + 1 < unescaped.size() && unescaped[i + 1] == '%') ++i;
  }
  // Third pass: unquoted spaces end an argument, and a run of them gives no empty arguments.
  // Inside double quotes, a backslash takes the next character literally. A quote marks the
  // argument as started, so a bare pair of quotes yields one empty argument.
  std::vector<std::string> arguments;
  std::string current;
  bool in_argument = false, quoted = false;
  for (std::size_t i = 0; i < expanded.size(); ++i) {
    const char c = expanded[i];
    if (quoted) {
      if (c == '"') {
        quoted = false;
      } else if (c == '\\' && i + 1 < expanded.size()) {
        current += expanded[++i];
      } else {
        current += c;
      }
    } else if (c == ' ') {
      if (in_argument) arguments.push_back(std::exchange(current, {}));
      in_argument = false;
    } else if (c == '"') {
      quoted = in_argument = true;
    } else {
      current += c;
      in_argument = true;
    }
  }
  if (in_argument) arguments.push_back(current);
  return arguments;
}

// Returns the text after the first Exec= that follows a newline, up to the next newline or the
// end, or empty when there is none; the 6 skips the newline and Exec=.
std::string exec_line(const std::string& entry) {
  const auto start = entry.find("\nExec=");
  if (start == std::string::npos) return {};
  const auto end = entry.find('\n', start + 1);
  return entry.substr(start + 6, end - start - 6);
}

// A package's layout: the program in a private folder, a relative link to it on PATH, and an
// unrelated program of the same name earlier on PATH in one of the cases.
TEST(LoginItemExecutable, KeepsTheStartingLinkOnlyWhenItLeadsToTheRunningProgram) {
  // The running program is lib/orvex-hub/orvex-desktop, bin/orvex-desktop is a relative link to
  // it, and other/orvex-desktop is a separate program of the same name.
  TempDir dir;
  const auto root = dir.path();
  std::filesystem::create_directories(root / "lib/orvex-hub");
  std::filesystem::create_directories(root / "bin");
  std::filesystem::create_directories(root / "other");
  const auto self = root / "lib/orvex-hub/orvex-desktop";
  write_file(self, "#!/bin/sh\n");
  write_file(root / "other/orvex-desktop", "#!/bin/sh\n");
  std::filesystem::permissions(self, std::filesystem::perms::owner_all);
  std::filesystem::permissions(root / "other/orvex-desktop", std::filesystem::perms::owner_all);
  std::filesystem::create_symlink("../lib/orvex-hub/orvex-desktop", root / "bin/orvex-desktop");
  const std::string bin = (root / "bin").native();
  const std::string other = (root / "other").native();
  const std::string link = (root / "bin/orvex-desktop").native();

  // The link is expected only when argv0 reaches it, by PATH search or by its own path. In the
  // first case /nonexistent is skipped and bin's link is found. With other first on PATH, the
  // search stops at a program that is not self, so self is named. Self is also named for an empty
  // argv0 or one naming the other program.
  struct Case {
    std::string argv0;
    std::string path;
    std::filesystem::path expected;
  } cases[] = {
      {"orvex-desktop", "/nonexistent:" + bin, root / "bin/orvex-desktop"},  // found on PATH
      {link, "", root / "bin/orvex-desktop"},                                // started by the link
      {self.native(), bin, self},                                            // started directly
      {"orvex-desktop", other + ":" + bin, self},  // the first on PATH is another program
      {"orvex-desktop", "", self},                 // not on PATH at all
      {"", bin, self},
      {(root / "other/orvex-desktop").native(), bin, self},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(login_item_executable(c.argv0, c.path.c_str(), self), c.expected)
        << c.argv0 << " with PATH=" << c.path;
  }
  // A null PATH gives self for a bare name.
  EXPECT_EQ(login_item_executable("orvex-desktop", nullptr, self), self);
}

TEST(ExecQuoting, WritesPlainPathsBareAndQuotesTheRest) {
  struct Case {
    std::string argument;
    std::string written;
  };
  // Inside quotes, double quote, backslash and dollar each get a backslash, which is doubled again
  // for the string-escape layer. Worked example: for /a"b the written text is quote, /a, two
  // backslashes, quote, b, quote. parse_exec's first pass leaves one backslash, and the quote pass
  // turns backslash-quote into a quote, giving /a"b back. A single quote only forces quoting, % is
  // doubled even in a bare path, and an empty argument becomes two quotes.
  const Case cases[] = {
      {"/usr/bin/orvex-desktop", "/usr/bin/orvex-desktop"},
      {"/opt/Orvex Hub/orvex-desktop", "\"/opt/Orvex Hub/orvex-desktop\""},
      {"/a\"b", "\"/a\\\\\"b\""},
      {"/a\\b", "\"/a\\\\\\\\b\""},
      {"/a$b", "\"/a\\\\$b\""},
      {"/a'b", "\"/a'b\""},
      {"/50%/x", "/50%%/x"},
      {"", "\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_exec_argument(c.argument), c.written) << c.argument;
}

TEST(ExecQuoting, EveryAwkwardPathReadsBackUnchanged) {
  const std::string paths[] = {
      "/opt/Orvex Hub/orvex-desktop",  "/home/o'neil/\"quoted\"/bin",
      "/tmp/back\\slash/$HOME/`x`",    "/tmp/100% sure/~user/a;b|c&d>e<f*g?h#i(j)",
      "/tmp/tab\there/new\nline/cr\r", "/Applications/Orvex 工作台.app/Contents/MacOS/orvex"};
  // Each path, quoted and followed by --hidden, must read back as exactly two arguments with the
  // path unchanged, so nothing in it ends the argument early or is lost.
  for (const auto& path : paths) {
    EXPECT_EQ(parse_exec(quote_exec_argument(path) + " --hidden"),
              (std::vector<std::string>{path, "--hidden"}))
        << path;
  }
}

class LaunchAgentFiles : public ::testing::Test {
 protected:
  // Declared before home_env, so HOME names the folder only after it exists. The executable's
  // space means its Exec value needs quoting.
  TempDir home;
  ScopedEnv home_env{"HOME", home.path().string()};
  ScopedEnv config_env{"XDG_CONFIG_HOME", std::nullopt};
  LaunchAgent agent{"/opt/Orvex Hub/orvex-desktop", "app.orvex.desktop", "Orvex Hub"};

  // Lists a folder's entry names, to show that writing left no temporary file beside the result.
  std::vector<std::string> folder_entries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }
};

TEST_F(LaunchAgentFiles, TheBuildTargetPicksTheFormat) {
  // Expects the plist path when the build targets macos and the XDG autostart path otherwise.
  const bool macos = app_config().target_os == "macos";
  EXPECT_EQ(launch_agent_path(agent),
            macos ? launch_agent_plist_path(agent) : xdg_autostart_path(agent));
}

TEST_F(LaunchAgentFiles, AutostartFolderFollowsXdgConfigHomeOnlyWhenAbsolute) {
  struct Case {
    std::optional<std::string> config_home;
    std::filesystem::path expected;
  };
  // XDG_CONFIG_HOME counts only when it is set, non-empty and absolute; otherwise HOME/.config is
  // used. The file is named by the agent's id plus .desktop.
  const Case cases[] = {
      {std::nullopt, home.path() / ".config/autostart/app.orvex.desktop.desktop"},
      {"", home.path() / ".config/autostart/app.orvex.desktop.desktop"},
      {"relative/config", home.path() / ".config/autostart/app.orvex.desktop.desktop"},
      {"/srv/cfg", "/srv/cfg/autostart/app.orvex.desktop.desktop"},
  };
  for (const auto& c : cases) {
    ScopedEnv config("XDG_CONFIG_HOME", c.config_home);
    EXPECT_EQ(xdg_autostart_path(agent), c.expected) << c.config_home.value_or("(unset)");
  }
}

TEST_F(LaunchAgentFiles, XdgEntryRunsTheProgramHiddenAndSwitchesOnAndOff) {
  const auto path = xdg_autostart_path(agent);
  EXPECT_EQ(xdg_autostart_enabled(agent), false);
  ASSERT_TRUE(enable_xdg_autostart(agent));
  // Exec quotes the path because of its space, while TryExec holds it bare.
  EXPECT_EQ(read_file(path),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Orvex Hub\n"
            "Exec=\"/opt/Orvex Hub/orvex-desktop\" --hidden\n"
            "TryExec=/opt/Orvex Hub/orvex-desktop\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  EXPECT_EQ(parse_exec(exec_line(read_file(path))),
            (std::vector<std::string>{"/opt/Orvex Hub/orvex-desktop", "--hidden"}));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // Masking with 07777 drops the file-type bits, so the entry must be exactly rw-r--r-- with no
  // special bits.
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  EXPECT_EQ(folder_entries(path.parent_path()), std::vector<std::string>{path.filename()})
      << "no temporary file is left beside the entry";
  EXPECT_EQ(xdg_autostart_enabled(agent), true);

  ASSERT_TRUE(disable_xdg_autostart(agent));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(xdg_autostart_enabled(agent), false);
  EXPECT_TRUE(disable_xdg_autostart(agent)) << "disabling twice is not an error";
}

TEST_F(LaunchAgentFiles, XdgEntryIsReplacedWholeNotRewrittenInPlace) {
  const auto path = xdg_autostart_path(agent);
  write_file(path, "[Desktop Entry]\nHidden=true\n");
  // This descriptor keeps the old file open across enable, so reading it afterwards shows whether
  // that file's bytes changed.
  const int old = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(old, 0);
  ASSERT_TRUE(enable_xdg_autostart(agent));
  // A reader that opened the old entry still sees it whole: the new one arrived by rename.
  char buffer[64] = {};
  // n is -1 on failure, and the clamp below turns that into an empty string.
  const auto n = ::pread(old, buffer, sizeof buffer - 1, 0);
  ::close(old);
  EXPECT_EQ(std::string(buffer, n > 0 ? n : 0), "[Desktop Entry]\nHidden=true\n");
  EXPECT_EQ(xdg_autostart_enabled(agent), true);
}

TEST_F(LaunchAgentFiles, XdgIsEnabledReadsTheMainGroupsSwitches) {
  struct Case {
    const char* content;
    bool enabled;
  };
  // Only Hidden=true or X-GNOME-Autostart-enabled=false inside [Desktop Entry] switch the entry
  // off. Spaces around = and a CRLF ending are tolerated, and comments and other groups are
  // ignored. An empty file counts as enabled, unlike the absent file in the earlier tests.
  const Case cases[] = {
      {"[Desktop Entry]\nExec=x\n", true},
      {"[Desktop Entry]\nExec=x\nHidden=true\n", false},
      {"[Desktop Entry]\nHidden = true\r\n", false},
      {"[Desktop Entry]\nHidden=false\n", true},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n", true},
      {"# Hidden=true\n[Desktop Entry]\nExec=x\n", true},
      {"[Desktop Entry]\nExec=x\n[Desktop Action quit]\nHidden=true\n", true},
      {"", true},
  };
  for (const auto& c : cases) {
    write_file(xdg_autostart_path(agent), c.content);
    EXPECT_EQ(xdg_autostart_enabled(agent), c.enabled) << c.content;
  }
}

TEST_F(LaunchAgentFiles, PlistRunsTheProgramHiddenWithEscapedValues) {
  // The &, < and > in this path must come out as XML entities.
  agent.executable = "/Applications/R&D <Orvex>/Orvex Hub.app/Contents/MacOS/orvex-desktop";
  const auto path = launch_agent_plist_path(agent);
  EXPECT_EQ(path, home.path() / "Library/LaunchAgents/app.orvex.desktop.plist");
  EXPECT_EQ(launch_agent_plist_enabled(agent), false);
  ASSERT_TRUE(enable_launch_agent_plist(agent));
  EXPECT_EQ(read_file(path),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n"
            "<dict>\n"
            "  <key>Label</key>\n"
            "  <string>app.orvex.desktop</string>\n"
            "  <key>ProgramArguments</key>\n"
            "  <array>\n"
            "    <string>/Applications/R&amp;D &lt;Orvex&gt;/Orvex Hub.app/Contents/MacOS/"
            "orvex-desktop</string>\n"
            "    <string>--hidden</string>\n"
            "  </array>\n"
            "  <key>RunAtLoad</key>\n"
            "  <true/>\n"
            "</dict>\n"
            "</plist>\n");
  EXPECT_EQ(folder_entries(path.parent_path()), std::vector<std::string>{path.filename()});
  EXPECT_EQ(launch_agent_plist_enabled(agent), true);
  ASSERT_TRUE(disable_launch_agent_plist(agent));
  EXPECT_EQ(launch_agent_plist_enabled(agent), false);
  EXPECT_TRUE(disable_launch_agent_plist(agent));
}

TEST_F(LaunchAgentFiles, UnwritableFoldersAndUnwritablePathsAnswerTheSystemsText) {
  // A file where each format's folder should be.
  write_file(home.path() / ".config/autostart", "not a folder");
  write_file(home.path() / "Library/LaunchAgents", "not a folder");
  // Both formats get the same check, and either the EEXIST or the ENOTDIR text is accepted.
  for (auto enable : {enable_xdg_autostart, enable_launch_agent_plist}) {
    const auto result = enable(agent);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error() == os_error_text(EEXIST) || result.error() == os_error_text(ENOTDIR))
        << result.error();
  }
  EXPECT_EQ(xdg_autostart_enabled(agent), false);
  EXPECT_EQ(launch_agent_plist_enabled(agent), false);

  // A program path that is not UTF-8 cannot be written in either format; nothing is written.
  TempDir other;
  // A fresh HOME without the blocking files, so only the path can make these calls fail.
  ScopedEnv other_home("HOME", other.path().string());
  agent.executable = "/opt/orvex\xff/orvex-desktop";
  EXPECT_EQ(enable_xdg_autostart(agent).error(), os_error_text(EILSEQ));
  EXPECT_EQ(enable_launch_agent_plist(agent).error(), os_error_text(EILSEQ));
  // Neither folder exists afterwards, so the path is refused before any folder is made.
  EXPECT_FALSE(std::filesystem::exists(other.path() / ".config/autostart"));
  EXPECT_FALSE(std::filesystem::exists(other.path() / "Library/LaunchAgents"));
}

}  // namespace
}  // namespace orvex

/*
 * Derives the worker's home, profile folder, config and log paths from environment settings with
 * fallbacks, builds the environment each worker run gets, and appends lines to the daemon log.
 * desktop_home is the root of everything: profile_dir builds on it, the config and log paths build
 * on profile_dir, and worker_env passes it on as the worker's HOME. So one ORVEX_DESKTOP_HOME
 * value moves the config, the log and the worker's home together. write_log_line relies on
 * ensure_log_file creating the folder and file before each append.
 */
#include "worker/paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "shell/app.h"
#include "util/text.h"

namespace orvex {

std::optional<std::string> env_setting(const char* name) {
  const char* raw = std::getenv(name);
  if (raw == nullptr) return std::nullopt;
  std::string_view value(raw);
  // A value of only spaces counts as unset, so ORVEX_DESKTOP_API_URL set to blanks falls back to
  // the service address rather than yielding an empty URL.
  if (!is_valid_utf8(value) || trim_white_space(value).empty()) return std::nullopt;
  return std::string(value);
}

namespace {

std::optional<std::filesystem::path> user_home() {
  // An exported but empty HOME is ignored and the password database is consulted instead.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when the system sets no limit, and a fixed-size buffer is used then.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r can return 0 with `found` null when the user has no entry, so both results are
  // checked.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return std::filesystem::path(found->pw_dir);
  }
  return std::nullopt;
}

// Creates `dir` and its missing ancestors with mode 0777 (the umask applies).
int create_dirs(const std::filesystem::path& dir) {
  struct stat info {};
  // An existing non-directory at the path gives EEXIST rather than being replaced; an existing
  // directory ends the recursion.
  if (::stat(dir.c_str(), &info) == 0) return S_ISDIR(info.st_mode) ? 0 : EEXIST;
  // The root's parent path is itself, and a single relative component has none, so the recursion
  // stops there.
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (int e = create_dirs(dir.parent_path()); e != 0) return e;
  }
  if (::mkdir(dir.c_str(), 0777) == 0) return 0;
  const int e = errno;
  // EEXIST here means something else created the path after the stat above; it is accepted only if
  // it is a directory.
  if (e == EEXIST && ::stat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return 0;
  return e;
}

}  // namespace

std::filesystem::path desktop_home() {
  if (auto home = env_setting("ORVEX_DESKTOP_HOME")) return *home;
  if (auto home = user_home()) return *home;
  return "/tmp";
}

std::filesystem::path profile_dir() {
  // With HOME=/home/u and no override, this is /home/u/.orvex/profiles/desktop.
  return desktop_home() / ".orvex" / "profiles" / std::string(profile_name);
}

std::filesystem::path profile_path() { return profile_dir() / "config.json"; }

std::filesystem::path log_path() { return profile_dir() / "daemon.log"; }

bool exists_as_regular_file(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::expected<void, std::string> ensure_log_file() {
  const auto log = log_path();
  if (log.has_parent_path()) {
    if (int e = create_dirs(log.parent_path()); e != 0) return std::unexpected(os_error_text(e));
  }
  // Opened only to create the file; the descriptor is closed at once.
  const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  ::close(fd);
  return {};
}

void write_log_line(std::string_view text, Trim trim) {
  if (!ensure_log_file()) return;
  const int fd = ::open(log_path().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return;
  // Trailing white space is stripped only under the default Trim; the line feed is always appended
  // afterwards.
  std::string line(trim == Trim::none ? text : trim_white_space_end(text));
  line.push_back('\n');
  // One write, so lines of concurrent writers never interleave.
  [[maybe_unused]] auto written = ::write(fd, line.data(), line.size());
  ::close(fd);
}

std::map<std::string, std::string> worker_env(const App& app) {
  std::map<std::string, std::string> env;
  // Path bytes need not be UTF-8, so they are decoded lossily; an ORVEX_DESKTOP_HOME override
  // changes the worker's HOME as well.
  env["HOME"] = lossy_utf8(desktop_home().native());
  env["ORVEX_WORKER_PROFILE"] = std::string(profile_name);
  env["ORVEX_WORKER_DAEMON_HEALTH_PORT"] = std::to_string(health_port);
  env["ORVEX_WORKER_NAME"] = std::string(worker_display_name);
  // A version of 1.2.3 is passed as v1.2.3.
  env["ORVEX_CLI_VERSION"] = "v" + std::string(app.config.version);
  const char* path = std::getenv("PATH");
  // A PATH that is not valid UTF-8 is replaced wholesale by the default, not repaired.
  env["PATH"] = (path != nullptr && is_valid_utf8(path)) ? std::string(path)
                                                         : std::string(default_worker_path);
  return env;
}

std::string desktop_api_url() {
  if (auto url = env_setting("ORVEX_DESKTOP_API_URL")) return *url;
  return std::string(app_config().service_url);
}

}  // namespace orvex

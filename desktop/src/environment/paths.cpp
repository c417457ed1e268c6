#include "environment/paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <vector>

#include "core/app.h"
#include "util/language.h"
#include "util/text.h"

namespace orvex {

std::optional<std::string> env_setting(const char* name) {
  const char* raw = std::getenv(name);
  if (raw == nullptr) return std::nullopt;
  std::string_view value(raw);
  if (!is_valid_utf8(value) || trim_white_space(value).empty()) return std::nullopt;
  return std::string(value);
}

namespace {

std::optional<std::filesystem::path> user_home() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return std::filesystem::path(found->pw_dir);
  }
  return std::nullopt;
}

// The desktop home when no home folder is known: a folder of this user's own under the temporary
// folder. The temporary folder itself is shared: another user could plant a profile there, or put
// a link or a FIFO where the log goes.
std::filesystem::path fallback_home() {
  std::filesystem::path temp = "/tmp";
  if (auto dir = env_setting("TMPDIR"); dir && std::filesystem::path(*dir).is_absolute()) {
    temp = *dir;
  }
  return temp / ("orvex-home-" + std::to_string(::geteuid()));
}

struct HomeChoice {
  std::filesystem::path path;
  bool is_fallback = false;
};

HomeChoice choose_home() {
  if (auto home = env_setting("ORVEX_DESKTOP_HOME")) return {*home, false};
  if (auto home = user_home()) return {*home, false};
  return {fallback_home(), true};
}

// Says once on standard error why a folder or the log was refused: the daemon log, the only log
// there is, lives behind the refused path.
std::string refusal(std::string text) {
  static std::mutex mutex;
  static std::set<std::string> said;
  std::lock_guard lock(mutex);
  if (said.insert(text).second) std::fprintf(stderr, "orvex-desktop: %s\n", text.c_str());
  return text;
}

std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

// Creates `dir` and its missing ancestors with mode 0700 (the umask may narrow it further). Folders
// that already exist are left as they are.
int create_dirs(const std::filesystem::path& dir) {
  struct stat info {};
  if (::stat(dir.c_str(), &info) == 0) return S_ISDIR(info.st_mode) ? 0 : EEXIST;
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (int e = create_dirs(dir.parent_path()); e != 0) return e;
  }
  if (::mkdir(dir.c_str(), 0700) == 0) return 0;
  const int e = errno;
  if (e == EEXIST && ::stat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return 0;
  return e;
}

enum class Links { follow, refuse };
enum class DirAction { check, create_and_tighten };

// A folder of this user's that no one else can use: a folder (with `Links::refuse`, not a symbolic
// link) owned by this user. `create_and_tighten` creates it 0700 when missing and takes every
// group and other permission away from an existing one; `check` changes nothing.
std::expected<void, std::string> private_dir(const std::filesystem::path& dir, Links links,
                                             DirAction action) {
  if (action == DirAction::create_and_tighten && ::mkdir(dir.c_str(), 0700) != 0 &&
      errno != EEXIST) {
    return std::unexpected(os_error_text(errno));
  }
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0) return std::unexpected(os_error_text(errno));
  if (S_ISLNK(info.st_mode) && links == Links::refuse) {
    return std::unexpected(
        refusal(fill(tr("拒绝使用文件夹 {}：它是符号链接。"), {path_text(dir)})));
  }
  if (!S_ISLNK(info.st_mode) && !S_ISDIR(info.st_mode))
    return std::unexpected(os_error_text(EEXIST));
  // Opened, not named again, from here on: what was checked is what gets changed.
  const int fd = ::open(
      dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (links == Links::refuse ? O_NOFOLLOW : 0));
  if (fd < 0) return std::unexpected(os_error_text(errno));
  const bool stated = ::fstat(fd, &info) == 0;
  const int stat_error = errno;
  std::expected<void, std::string> result;
  if (!stated) {
    result = std::unexpected(os_error_text(stat_error));
  } else if (info.st_uid != ::geteuid()) {
    result = std::unexpected(refusal(fill(tr("拒绝使用文件夹 {}：它属于另一个用户（uid {}）。"),
                                          {path_text(dir), std::to_string(info.st_uid)})));
  } else if (action == DirAction::create_and_tighten && (info.st_mode & 0777) != 0700 &&
             ::fchmod(fd, 0700) != 0) {
    result = std::unexpected(os_error_text(errno));
  }
  ::close(fd);
  return result;
}

// The profile folder and the application's folders above it, each private to this user; the
// desktop home too when it is the fallback under the temporary folder. A home the user chose, or
// the account's, is only created when missing.
std::expected<void, std::string> profile_dirs(DirAction action) {
  const HomeChoice home = choose_home();
  if (home.is_fallback) {
    if (action == DirAction::create_and_tighten && home.path.has_parent_path()) {
      if (int e = create_dirs(home.path.parent_path()); e != 0) {
        return std::unexpected(os_error_text(e));
      }
    }
    if (auto made = private_dir(home.path, Links::refuse, action); !made) return made;
  } else if (action == DirAction::create_and_tighten) {
    if (int e = create_dirs(home.path); e != 0) return std::unexpected(os_error_text(e));
  }
  const auto orvex = home.path / ".orvex";
  if (auto made = private_dir(orvex, Links::follow, action); !made) return made;
  if (auto made = private_dir(orvex / "profiles", Links::follow, action); !made) return made;
  return private_dir(profile_dir(), Links::refuse, action);
}

}  // namespace

std::expected<int, std::string> open_private_file(const std::filesystem::path& file, int flags) {
  // O_NONBLOCK: opening a FIFO without a reader fails at once instead of waiting for one.
  const int fd = ::open(file.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == ELOOP) {
      return std::unexpected(
          refusal(fill(tr("拒绝使用文件 {}：它是符号链接。"), {path_text(file)})));
    }
    if (errno == ENXIO) {  // a FIFO or socket without a reader
      return std::unexpected(
          refusal(fill(tr("拒绝使用文件 {}：它不是普通文件。"), {path_text(file)})));
    }
    return std::unexpected(os_error_text(errno));
  }
  struct stat info {};
  std::expected<int, std::string> result = fd;
  if (::fstat(fd, &info) != 0) {
    result = std::unexpected(os_error_text(errno));
  } else if (!S_ISREG(info.st_mode)) {
    result =
        std::unexpected(refusal(fill(tr("拒绝使用文件 {}：它不是普通文件。"), {path_text(file)})));
  } else if (info.st_uid != ::geteuid()) {
    result = std::unexpected(refusal(fill(tr("拒绝使用文件 {}：它属于另一个用户（uid {}）。"),
                                          {path_text(file), std::to_string(info.st_uid)})));
  } else if ((info.st_mode & 0777) != 0600 && ::fchmod(fd, 0600) != 0) {
    result = std::unexpected(os_error_text(errno));
  }
  if (!result) ::close(fd);
  return result;
}

std::filesystem::path desktop_home() { return choose_home().path; }

std::filesystem::path profile_dir() {
  return desktop_home() / ".orvex" / "profiles" / std::string(profile_name);
}

std::filesystem::path profile_path() { return profile_dir() / "config.json"; }

std::filesystem::path log_path() { return profile_dir() / "daemon.log"; }

bool exists_as_regular_file(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool profile_is_set_up() {
  return profile_dirs(DirAction::check) && exists_as_regular_file(profile_path());
}

std::expected<void, std::string> ensure_profile_dir() {
  return profile_dirs(DirAction::create_and_tighten);
}

std::expected<void, std::string> ensure_log_file() {
  if (auto dirs = ensure_profile_dir(); !dirs) return dirs;
  auto fd = open_private_file(log_path(), O_WRONLY | O_APPEND | O_CREAT);
  if (!fd) return std::unexpected(fd.error());
  ::close(*fd);
  return {};
}

std::filesystem::path control_token_path() { return profile_dir() / "daemon.token"; }

std::string new_control_token() {
  std::array<unsigned char, 32> bytes{};
  // getentropy (glibc and macOS alike) fills up to 256 bytes from the kernel's random source in
  // one call, or fails. A token anyone could guess would be worse than none: without that source
  // there is nothing sound to go on.
  if (::getentropy(bytes.data(), bytes.size()) != 0) std::abort();
  static constexpr char digits[] = "0123456789abcdef";
  std::string token;
  for (unsigned char byte : bytes) {
    token.push_back(digits[byte >> 4]);
    token.push_back(digits[byte & 0x0F]);
  }
  return token;
}

std::expected<void, std::string> save_control_token(std::string_view token) {
  if (auto dirs = ensure_profile_dir(); !dirs) return dirs;
  // Emptied only once it is known to be this user's own file.
  auto fd = open_private_file(control_token_path(), O_WRONLY | O_CREAT);
  if (!fd) return std::unexpected(fd.error());
  const std::string text = std::string(token) + "\n";
  const bool written = ::ftruncate(*fd, 0) == 0 &&
                       ::write(*fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const int error = errno;
  ::close(*fd);
  if (!written) return std::unexpected(os_error_text(error));
  return {};
}

std::optional<std::string> saved_control_token() {
  if (!profile_dirs(DirAction::check)) return std::nullopt;
  auto fd = open_private_file(control_token_path(), O_RDONLY);
  if (!fd) return std::nullopt;
  char buffer[128];
  const auto got = ::read(*fd, buffer, sizeof buffer);
  ::close(*fd);
  const std::string_view text(buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
  if (!is_valid_utf8(text)) return std::nullopt;
  const auto token = trim_white_space(text);
  if (token.empty()) return std::nullopt;
  return std::string(token);
}

std::map<std::string, std::string> worker_env(const App& app) {
  std::map<std::string, std::string> env;
  env["HOME"] = lossy_utf8(desktop_home().native());
  env["ORVEX_WORKER_PROFILE"] = std::string(profile_name);
  env["ORVEX_WORKER_DAEMON_HEALTH_PORT"] = std::to_string(health_port);
  env["ORVEX_WORKER_NAME"] = std::string(worker_display_name);
  env["ORVEX_CLI_VERSION"] = "v" + std::string(app.config.version);
  const char* path = std::getenv("PATH");
  env["PATH"] = (path != nullptr && is_valid_utf8(path)) ? std::string(path)
                                                         : std::string(default_worker_path);
  return env;
}

std::string desktop_api_url() {
  if (auto url = env_setting("ORVEX_DESKTOP_API_URL")) return *url;
  return std::string(app_config().service_url);
}

}  // namespace orvex

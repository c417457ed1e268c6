// Picks the login-item format of the build's target, and the file handling both formats share.
#include "platform/login_item/launch_agent.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "core/app_config.h"
#include "util/text.h"

namespace orvex {

namespace {

// Decided per call from the configured target, not at compile time; each of the four dispatchers
// below asks it afresh.
bool targets_macos() { return app_config().target_os == "macos"; }

// Repeats the write until every byte is out: a short write drops the bytes taken and sends the
// rest, and EINTR retries; any other failure returns false with errno still set for the caller.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::filesystem::path launch_agent_path(const LaunchAgent& agent) {
  return targets_macos() ? launch_agent_plist_path(agent) : xdg_autostart_path(agent);
}

std::expected<void, std::string> enable_launch_agent(const LaunchAgent& agent) {
  return targets_macos() ? enable_launch_agent_plist(agent) : enable_xdg_autostart(agent);
}

std::expected<void, std::string> disable_launch_agent(const LaunchAgent& agent) {
  return targets_macos() ? disable_launch_agent_plist(agent) : disable_xdg_autostart(agent);
}

std::expected<bool, std::string> launch_agent_enabled(const LaunchAgent& agent) {
  return targets_macos() ? launch_agent_plist_enabled(agent) : xdg_autostart_enabled(agent);
}

// Prefers the path the program was started by over `self`, but only when it names the same file
// (equivalent follows links); anything that cannot be shown to lead to `self` falls back to
// `self`.
std::filesystem::path login_item_executable(std::string_view argv0, const char* path_variable,
                                            const std::filesystem::path& self) {
  std::error_code error;
  const auto leads_to_self = [&](const std::filesystem::path& candidate) {
    return candidate.is_absolute() && std::filesystem::equivalent(candidate, self, error);
  };
  if (argv0.empty()) return self;
  // With a slash, argv0 is resolved against the current folder and normalised, e.g. "./bin/orvex"
  // run from /opt becomes /opt/bin/orvex.
  if (argv0.find('/') != std::string_view::npos) {
    auto candidate = std::filesystem::absolute(argv0, error).lexically_normal();
    return !error && leads_to_self(candidate) ? candidate : self;
  }
  // The first PATH entry holding an executable of that name is the one the shell started.
  std::string_view entries = path_variable != nullptr ? path_variable : "";
  // E.g. PATH "/usr/local/bin::/usr/bin" tries /usr/local/bin/argv0, skips the empty entry, then
  // /usr/bin/argv0; the search stops at the first executable even if it is not `self`.
  while (true) {
    const auto end = entries.find(':');
    const auto entry = entries.substr(0, end);
    if (!entry.empty()) {
      auto candidate = std::filesystem::path(entry) / argv0;
      if (::access(candidate.c_str(), X_OK) == 0)
        return leads_to_self(candidate) ? candidate : self;
    }
    if (end == std::string_view::npos) return self;
    entries.remove_prefix(end + 1);
  }
}

// HOME wins when set and non-empty, then the password database entry, then /tmp.
std::filesystem::path user_home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when it has no limit, so a fixed size stands in.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return found->pw_dir;
  }
  return "/tmp";
}

// Readers of `path` see the old content or the whole new one, never a part: the temporary is made
// in the same folder so the rename stays on one file system.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view content) {
  const auto folder = path.parent_path();
  if (!folder.empty()) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return std::unexpected(os_error_text(error.value()));
  }
  // A hidden name without the entry's extension, so no scanner of the folder picks it up.
  std::string temporary = (folder / ("." + path.filename().native() + ".XXXXXX")).native();
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  const bool written = write_all(fd, content) && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
  // Taken before close, which may overwrite errno.
  const int write_error = errno;
  // A close error counts only when the write itself succeeded; otherwise the earlier write error
  // is the one reported.
  if (::close(fd) != 0 && written) {
    const int close_error = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(os_error_text(close_error));
  }
  if (!written) {
    ::unlink(temporary.c_str());
    return std::unexpected(os_error_text(write_error));
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int rename_error = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(os_error_text(rename_error));
  }
  // Best effort: make the rename itself durable.
  if (const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_CLOEXEC);
      dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

// A file that is already gone counts as removed, so repeating a disable succeeds.
std::expected<void, std::string> remove_file_if_present(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(os_error_text(errno));
  }
  return {};
}

}  // namespace orvex

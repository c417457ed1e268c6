// The daemon log's files; see log_files.h.
#include "environment/log_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <utility>

#include "core/app_config.h"
#include "environment/paths.h"

namespace orvex {

namespace {

// Lines are gathered into writes of about this size: few system calls, bounded extra memory.
constexpr std::size_t write_chunk_bytes = 1 << 20;
constexpr unsigned max_keep_files = 9;

template <class Number>
std::optional<Number> number_setting(const char* name) {
  const auto text = env_setting(name);
  if (!text) return std::nullopt;
  Number value{};
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc{} || end != text->data() + text->size()) return std::nullopt;
  return value;
}

std::filesystem::path old_log_path(unsigned number) {
  return std::filesystem::path(log_path().native() + "." + std::to_string(number));
}

// An old file may be renamed or replaced: it is absent, or a regular file of this user's (made
// 0600 on the way, like the log). The profile folder is this user's alone, so what is checked
// here is what gets renamed a moment later.
bool may_replace(const std::filesystem::path& file) {
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0) return errno == ENOENT;
  const auto fd = open_private_file(file, O_RDONLY);
  if (!fd) return false;
  ::close(*fd);
  return true;
}

// daemon.log becomes daemon.log.1, each old file moves one up, the oldest is replaced. False, with
// nothing renamed, when an old file must not be touched; false too when a rename fails midway.
bool rotate(unsigned keep_files) {
  for (unsigned number = 1; number <= keep_files; ++number) {
    if (!may_replace(old_log_path(number))) return false;
  }
  if (keep_files == 0) return ::unlink(log_path().c_str()) == 0;
  for (unsigned number = keep_files - 1; number >= 1; --number) {
    if (::rename(old_log_path(number).c_str(), old_log_path(number + 1).c_str()) != 0 &&
        errno != ENOENT) {
      return false;
    }
  }
  return ::rename(log_path().c_str(), old_log_path(1).c_str()) == 0;
}

// daemon.log opened for appending, created when missing.
class LogFile {
 public:
  explicit LogFile(const std::function<void()>& after_write) : after_write_(after_write) {}
  ~LogFile() { close(); }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  bool open() {
    if (!ensure_profile_dir()) return false;
    const auto fd = open_private_file(log_path(), O_WRONLY | O_APPEND | O_CREAT);
    if (!fd) return false;
    fd_ = *fd;
    struct stat info {};
    size_ = ::fstat(fd_, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    return true;
  }

  void close() {
    flush();
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

  std::uint64_t size() const { return size_ + buffer_.size(); }

  void append(const std::string& line) {
    buffer_ += line;
    if (buffer_.size() >= write_chunk_bytes) flush();
  }

 private:
  void flush() {
    std::string_view rest = buffer_;
    while (fd_ >= 0 && !rest.empty()) {
      const auto written = ::write(fd_, rest.data(), rest.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) break;  // a full disk or a failing file system: the rest is lost
      rest.remove_prefix(static_cast<std::size_t>(written));
      size_ += static_cast<std::uint64_t>(written);
      if (after_write_) after_write_();
    }
    buffer_.clear();
  }

  const std::function<void()>& after_write_;
  int fd_ = -1;
  std::uint64_t size_ = 0;  // of the file, without the buffer
  std::string buffer_;
};

}  // namespace

LogLimits log_limits() {
  LogLimits limits{app_config().log_rotate_bytes, app_config().log_keep_files};
  if (auto bytes = number_setting<std::uint64_t>("ORVEX_LOG_ROTATE_BYTES"); bytes && *bytes > 0) {
    limits.rotate_bytes = *bytes;
  }
  if (auto keep = number_setting<unsigned>("ORVEX_LOG_KEEP_FILES");
      keep && *keep <= max_keep_files) {
    limits.keep_files = *keep;
  }
  return limits;
}

void write_log_lines(std::span<const std::string> lines, const LogLimits& limits,
                     const std::function<void()>& after_write) {
  if (lines.empty()) return;
  LogFile file(after_write);
  if (!file.open()) return;
  // Tried once per batch: a refused old file stays refused for the rest of it.
  bool may_rotate = true;
  for (const std::string& line : lines) {
    if (may_rotate && file.size() > 0 && file.size() + line.size() > limits.rotate_bytes) {
      file.close();
      may_rotate = rotate(limits.keep_files);
      if (!file.open()) return;
    }
    file.append(line);
  }
}

}  // namespace orvex

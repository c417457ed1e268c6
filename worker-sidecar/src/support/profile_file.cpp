// Profile file location and atomic private writes; see profile_file.h.
#include "support/profile_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "support/worker_environment.h"

bool is_valid_profile_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.size() > 64) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::filesystem::path profile_file_path(const std::filesystem::path& home,
                                        std::string_view profile) {
  return home / ".orvex" / "profiles" / std::string(profile) / "config.json";
}

bool regular_file_exists(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

namespace {

std::string failure(std::string_view what, const std::filesystem::path& path, int error_number) {
  return std::string(what) + " " + path.string() + ": " + os_error_text(error_number);
}

// Creates every missing folder of `folder` with mode 0700; existing folders are left as they are.
std::expected<void, std::string> create_private_folders(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> missing;
  for (auto current = folder; !current.empty(); current = current.parent_path()) {
    struct stat info {};
    if (::stat(current.c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode)) return std::unexpected(failure("cannot use", current, ENOTDIR));
      break;
    }
    if (errno != ENOENT) return std::unexpected(failure("cannot use", current, errno));
    missing.push_back(current);
    if (current == current.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected(failure("cannot create folder", *it, errno));
    }
    ::chmod(it->c_str(), 0700);  // the creation mask must not widen or narrow the owner's rights
  }
  return {};
}

}  // namespace

std::expected<void, std::string> write_private_file_atomically(const std::filesystem::path& file,
                                                               std::string_view content) {
  const auto folder = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
  if (auto made = create_private_folders(folder); !made) return made;

  std::string temp_name = (folder / (file.filename().string() + ".tmp-XXXXXX")).string();
  int fd = ::mkstemp(temp_name.data());  // creates the file with mode 0600
  if (fd < 0) return std::unexpected(failure("cannot create a file in", folder, errno));
  auto abandon = [&](std::string_view what, int error_number) {
    ::close(fd);
    ::unlink(temp_name.c_str());
    return std::unexpected(failure(what, temp_name, error_number));
  };
  if (::fchmod(fd, 0600) != 0) return abandon("cannot set the mode of", errno);
  for (std::size_t written = 0; written < content.size();) {
    ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon("cannot write", errno);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return abandon("cannot flush", errno);
  if (::close(fd) != 0) {
    int error_number = errno;
    ::unlink(temp_name.c_str());
    return std::unexpected(failure("cannot close", temp_name, error_number));
  }
  if (::rename(temp_name.c_str(), file.c_str()) != 0) {
    int error_number = errno;
    ::unlink(temp_name.c_str());
    return std::unexpected(failure("cannot replace", file, error_number));
  }
  // Make the rename itself durable; failure here leaves a complete file, so it is not reported.
  if (int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return {};
}

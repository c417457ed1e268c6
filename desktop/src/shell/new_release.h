// A new release installed over the running copy, or the program removed, is noticed and acted on
// without the user: the program's file and the worker's beside it are compared, at every refresh,
// with the files this copy started from. At a safe moment (the window hidden, no connection being
// made) this copy stops its worker and starts the new program in its own place, hidden, which
// starts the new worker; or, when the program is gone, it stops the worker and ends.
#pragma once

#include <sys/types.h>

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvex {

struct App;

// Which file a path names: the same path with another identity is another file.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};
// The identity of the file `path` leads to; nothing when there is none.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

enum class ReleaseChange { none, replaced, removed };

// Compares the program's and the worker's files with those seen when it was made. A change is
// answered once it has held still for one check: a package manager puts its files in place one
// after another, and the move waits until it is done.
class ReleaseWatch {
 public:
  ReleaseWatch(std::filesystem::path program, std::filesystem::path worker);
  ReleaseChange check();
  // The files as they are now become the ones this copy runs (a new release that cannot start is
  // not tried again until it is replaced once more).
  void accept_current();

 private:
  struct Seen {
    std::optional<FileIdentity> program;
    std::optional<FileIdentity> worker;
    bool operator==(const Seen&) const = default;
  };
  Seen look() const;

  std::filesystem::path program_;
  std::filesystem::path worker_;
  Seen started_;
  std::optional<Seen> pending_;  // a change seen once, not yet held still
};

// "orvex-desktop 0.2.27" → "0.2.27": the version a program's --version printed, or nothing.
std::optional<std::string> version_from_output(std::string_view output);

// Runs `program --version` and answers the version it printed, or why it could not be had (it did
// not start, ended with a failure, printed no version or took longer than `limit`).
boost::asio::awaitable<std::expected<std::string, std::string>> ask_version(
    std::filesystem::path program, std::chrono::milliseconds limit);

// Replaces this process with `program` and `arguments`, in `environment`; answers only why it
// could not.
std::string replace_process(const std::filesystem::path& program,
                            const std::vector<std::string>& arguments,
                            const std::vector<std::string>& environment);

// The arguments a new release is started with: the path this copy was started by, and "--hidden".
std::vector<std::string> new_release_arguments(const std::vector<std::string>& started_with,
                                               const std::filesystem::path& program);

// Started by the start-up task: watches for the rest of the process.
void start_release_watch(App& app);

// The daemon log's lines of the application's own, in Chinese: callers translate them.
inline constexpr std::string_view updated_text = "[Orvex Hub] 已更新到 {}，正在重新启动。";
inline constexpr std::string_view update_refused_text =
    "[Orvex Hub] 已安装新版本，但它无法启动（{}），继续运行当前版本。";
inline constexpr std::string_view removed_text = "[Orvex Hub] Orvex Hub 已被卸载，正在停止本地助手并退出。";

}  // namespace orvex

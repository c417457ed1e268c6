// Child processes: launch one with added environment and three pipes, deliver its output lines and
// termination as a stream of events, and kill it.
//
// Ownership: a ProcessHandle owns the write end of the child's standard input and a share of the
// child's watch, through which it kills the child. Releasing a handle closes standard input and
// never ends the process. Every launched child is reaped by a watcher task of its own, whatever
// happens to its handle or its events.
//
// How a child is watched, reaped and killed is the platform's part (process_reaper.h): pidfds on
// Linux, SIGCHLD and waitpid elsewhere. The build picks one by the file it compiles; this interface
// is the same for both.
#pragma once

#include <sys/types.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvex {

struct PreparedRun {
  std::filesystem::path program;
  std::vector<std::string> arguments;
  std::map<std::string, std::string> added_env;  // replaces inherited variables of the same name
};

struct ProcessEvent {
  enum class Kind {
    stdout_line,
    stderr_line,
    error,
    terminated,
    end /* internal; never delivered */
  };
  Kind kind = Kind::error;
  std::string bytes;  // a line without its line feed, or an error text
  std::optional<int> exit_code;
  std::optional<int> signal;
  // Set on every piece but the last of a line longer than `max_line_bytes`: the line goes on in
  // the next line event of the same stream.
  bool line_continues = false;
};

// The events of one launch, in arrival order per stream. Safe to read from one task at a time.
// Reading is the child's pace: while 64 events wait unread, the pipes are not read, and a child
// that goes on printing waits on its full pipe, as it would on a terminal.
class ProcessEvents {
 public:
  struct Shared;
  explicit ProcessEvents(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  ProcessEvents(ProcessEvents&&) noexcept = default;
  ProcessEvents& operator=(ProcessEvents&&) noexcept = default;
  // A stream nobody reads any more is drained and discarded, so the child never blocks on a full
  // pipe.
  ~ProcessEvents();
  // The next event, or nothing once both output streams ended and the process was reaped.
  boost::asio::awaitable<std::optional<ProcessEvent>> next();

 private:
  std::shared_ptr<Shared> shared_;
  bool ended_ = false;
};

class WatchedChild;  // the platform's watch over one child (process_reaper.h)

class ProcessHandle {
 public:
  ProcessHandle(std::shared_ptr<WatchedChild> child, int stdin_fd);
  ~ProcessHandle();
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;

  // Forced termination (SIGKILL). Fails harmlessly once the process has ended; once it was reaped,
  // no signal is sent at all, so a process that took over its pid is never hit.
  std::expected<void, std::string> kill();
  pid_t pid() const { return pid_; }

 private:
  std::shared_ptr<WatchedChild> child_;
  pid_t pid_;
  int stdin_fd_;
};

struct LaunchedProcess {
  std::unique_ptr<ProcessHandle> handle;
  ProcessEvents events;
};

// Lines longer than this are delivered in pieces, so a worker that never prints a line feed
// cannot grow the reader's memory without bound. A piece ends between two UTF-8 sequences, so each
// piece decodes to the characters of the whole line.
inline constexpr std::size_t max_line_bytes = 1 << 20;

// Where a piece of an over-long line ends: at `limit`, moved back to the start of the UTF-8
// sequence it would otherwise cut in two. Bytes that are no UTF-8 at all are cut at `limit`.
// `bytes` is longer than `limit`.
std::size_t line_split_point(std::string_view bytes, std::size_t limit);

std::expected<LaunchedProcess, std::string> launch_process(boost::asio::any_io_executor executor,
                                                           const PreparedRun& run);

}  // namespace orvex

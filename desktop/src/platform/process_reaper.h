// The platform's part of the child-process facility: starting a child under watch, learning that it
// ended, reaping it and killing it without ever hitting a process that took over its pid.
//
// Two implementations: `linux_child_reaper` (process_reaper_linux.cpp; a pidfd per child) and
// `posix_child_reaper` (process_reaper_posix.cpp; SIGCHLD through Asio and waitpid per known child,
// for macOS and any POSIX system). A build compiles the first or both, and one of
// process_facility_linux.cpp / process_facility_posix.cpp, which says which one `launch_process`
// uses (CMake setting ORVEX_PROCESS_FACILITY). Only process.cpp and the facility's tests use this
// header.
#pragma once

#include <sys/types.h>

#include <boost/asio/any_io_executor.hpp>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/process.h"

namespace orvex {

// One child under watch. Shared by its handle (kill) and its reaper task; may outlive both.
class WatchedChild {
 public:
  virtual ~WatchedChild() = default;
  pid_t pid() const { return pid_; }
  // SIGKILL while the child is unreaped; afterwards an error and no signal at all.
  virtual std::expected<void, std::string> kill() = 0;
  // Once the end descriptor turned readable: the child's wait status (as waitpid reports it),
  // reaped by now; nothing when it could not be learnt. Called once, by the reaper task.
  virtual std::optional<int> take_status() = 0;

 protected:
  explicit WatchedChild(pid_t pid) : pid_(pid) {}

 private:
  pid_t pid_;
};

struct StartedChild {
  std::shared_ptr<WatchedChild> child;
  // Turns readable once the child has ended; owned by the caller, close-on-exec.
  int end_fd = -1;
};

// Returns the new child's pid or an errno value. Runs once, inside `ChildReaper::start`.
using SpawnChild = std::function<std::expected<pid_t, int>()>;

class ChildReaper {
 public:
  virtual ~ChildReaper() = default;
  // Names the implementation in test output.
  virtual const char* name() const = 0;
  // Runs `spawn` and puts the child under watch before anything could reap it. On failure no
  // child is left behind, running or unreaped.
  virtual std::expected<StartedChild, std::string> start(const SpawnChild& spawn) = 0;
};

ChildReaper& linux_child_reaper();
ChildReaper& posix_child_reaper();
// The build's choice of the two.
ChildReaper& default_child_reaper();

// `launch_process` with the given reaper.
std::expected<LaunchedProcess, std::string> launch_process_with(
    ChildReaper& reaper, boost::asio::any_io_executor executor, const PreparedRun& run);

}  // namespace orvex

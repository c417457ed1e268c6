// The POSIX reaper (macOS and any system without pidfds): SIGCHLD through an Asio signal_set, and
// on each one waitpid(pid, WNOHANG) for every child this reaper started and has not reaped yet.
//
// Contracts:
// - It never calls waitpid(-1): that would steal the children of other code in this process (GLib
//   and the like), which wait for their own pids.
// - A child is known from the moment it exists: it is spawned and registered under the one mutex
//   the sweep takes, so a SIGCHLD for it is handled by a sweep that already knows it.
// - It signals a pid only while that pid is its unreaped child: the reaped flag and the kill are
//   guarded by the same mutex, so a pid the system handed to a new process is never hit.
// - SIGCHLD is process-wide and may be handled by any io_context that holds a signal set, so the
//   reaper has an io_context and a thread of its own, alive until the process exits. The launching
//   task learns of the end through a pipe of its own (readable once the reaper closed its write
//   end), which lives on the launching executor and nowhere else.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/process_reaper.h"
#include "util/fd.h"
#include "util/text.h"

namespace orvex {

namespace {

namespace asio = boost::asio;

class SigchldChild final : public WatchedChild {
 public:
  SigchldChild(pid_t pid, std::mutex& mutex, int end_write_fd)
      : WatchedChild(pid), mutex_(mutex), end_write_(end_write_fd) {}

  std::expected<void, std::string> kill() override {
    std::lock_guard lock(mutex_);
    if (reaped_) return std::unexpected(os_error_text(ESRCH));
    if (::kill(pid(), SIGKILL) != 0) return std::unexpected(os_error_text(errno));
    return {};
  }

  std::optional<int> take_status() override {
    std::lock_guard lock(mutex_);
    return status_;
  }

  // The rest is called by the reaper with the mutex held.

  // Reaps the child if it has ended; true once it is reaped (or was reaped by someone else).
  bool try_reap() {
    int status = 0;
    pid_t reaped;
    do {
      reaped = ::waitpid(pid(), &status, WNOHANG);
    } while (reaped < 0 && errno == EINTR);
    if (reaped == 0) return false;
    // ECHILD: other code in this process reaped it against the rules; its status is lost.
    if (reaped == pid()) status_ = status;
    reaped_ = true;
    ::close(end_write_.release());  // the end pipe turns readable
    return true;
  }

 private:
  std::mutex& mutex_;
  bool reaped_ = false;        // guarded by mutex_
  std::optional<int> status_;  // guarded by mutex_
  Fd end_write_;               // guarded by mutex_
};

class SigchldReaper final : public ChildReaper {
 public:
  const char* name() const override { return "posix_sigchld"; }

  std::expected<StartedChild, std::string> start(const SpawnChild& spawn) override {
    // Installed with the first child, before it exists: a process that never launches one keeps
    // its SIGCHLD handling (and its threads) as they were.
    std::call_once(installed_, [this] { install(); });
    if (!install_error_.empty()) return std::unexpected(install_error_);
    int fds[2];
    if (::pipe(fds) != 0) return std::unexpected(os_error_text(errno));
    Fd end_read(fds[0]), end_write(fds[1]);
    for (const int fd : fds) {
      if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return std::unexpected(os_error_text(errno));
    }
    std::lock_guard lock(mutex_);
    const auto pid = spawn();
    if (!pid) return std::unexpected(os_error_text(pid.error()));
    auto child = std::make_shared<SigchldChild>(*pid, mutex_, end_write.release());
    children_.push_back(child);
    return StartedChild{std::move(child), end_read.release()};
  }

 private:
  void install() {
    boost::system::error_code error;
    sigchld_.add(SIGCHLD, error);
    if (error) {
      install_error_ = "cannot watch for SIGCHLD: " + error.message();
      return;
    }
    restart_interrupted_calls();
    wait_for_sigchld();
    try {
      std::thread([this] { context_.run(); }).detach();
    } catch (const std::system_error& e) {
      install_error_ = std::string("cannot start the reaper's thread: ") + e.what();
    }
  }

  // Asio installs its handler without SA_RESTART, so each child's end would make a blocking call
  // on any thread of the process fail with EINTR. The set is never removed, so this holds for the
  // life of the process. Stopped children are no news for the reaper (SA_NOCLDSTOP).
  static void restart_interrupted_calls() {
    struct sigaction action {};
    if (::sigaction(SIGCHLD, nullptr, &action) != 0) return;
    action.sa_flags |= SA_RESTART | SA_NOCLDSTOP;
    ::sigaction(SIGCHLD, &action, nullptr);
  }

  void wait_for_sigchld() {
    // A SIGCHLD that arrives during a sweep is kept by the set for the next wait.
    sigchld_.async_wait([this](const boost::system::error_code& error, int) {
      if (error) return;
      sweep();
      wait_for_sigchld();
    });
  }

  void sweep() {
    std::lock_guard lock(mutex_);
    std::erase_if(children_, [](const auto& child) { return child->try_reap(); });
  }

  // Guards children_ and every child's reaped flag, status and end pipe, and is held around each
  // spawn and each kill.
  std::mutex mutex_;
  std::vector<std::shared_ptr<SigchldChild>> children_;  // started and not yet reaped
  std::once_flag installed_;
  std::string install_error_;  // written once, inside installed_
  asio::io_context context_;
  asio::signal_set sigchld_{context_};
};

}  // namespace

ChildReaper& posix_child_reaper() {
  // Never destroyed: once installed, its thread runs until the process exits.
  static auto* reaper = new SigchldReaper;
  return *reaper;
}

}  // namespace orvex

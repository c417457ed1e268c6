// The Linux reaper: a pidfd per child. The pidfd turns readable when the child ends, and a signal
// sent through it reaches that very process or fails, never a later one with the same pid, so no
// bookkeeping of reaped children is needed.
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/process_reaper.h"
#include "util/fd.h"
#include "util/text.h"

namespace orvex {

namespace {

class PidfdChild final : public WatchedChild {
 public:
  PidfdChild(pid_t pid, int pidfd) : WatchedChild(pid), pidfd_(pidfd) {}

  std::expected<void, std::string> kill() override {
    if (::syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0) != 0) {
      return std::unexpected(os_error_text(errno));
    }
    return {};
  }

  std::optional<int> take_status() override {
    int status = 0;
    pid_t reaped;
    do {
      reaped = ::waitpid(pid(), &status, 0);
    } while (reaped < 0 && errno == EINTR);
    if (reaped != pid()) return std::nullopt;
    return status;
  }

 private:
  Fd pidfd_;
};

class PidfdReaper final : public ChildReaper {
 public:
  const char* name() const override { return "linux_pidfd"; }

  std::expected<StartedChild, std::string> start(const SpawnChild& spawn) override {
    const auto pid = spawn();
    if (!pid) return std::unexpected(os_error_text(pid.error()));
    // pidfd_open sets close-on-exec on its own. The child cannot be reaped before this: only the
    // reaper task waits for it, and that starts from the pidfd.
    Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0)));
    Fd end_fd(pidfd.get() >= 0 ? ::fcntl(pidfd.get(), F_DUPFD_CLOEXEC, 0) : -1);
    if (end_fd.get() < 0) {
      const int error = errno;
      ::kill(*pid, SIGKILL);
      while (::waitpid(*pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      return std::unexpected(os_error_text(error));
    }
    return StartedChild{std::make_shared<PidfdChild>(*pid, pidfd.release()), end_fd.release()};
  }
};

}  // namespace

ChildReaper& linux_child_reaper() {
  static PidfdReaper reaper;
  return reaper;
}

}  // namespace orvex

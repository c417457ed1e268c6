// The portable part of the child-process facility: pipes, spawning, output lines and the event
// stream. Watching, reaping and killing a child are the reaper's (process_reaper.h).
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <deque>
#include <mutex>

#include "platform/process_reaper.h"
#include "util/text.h"

extern char** environ;

namespace orvex {

namespace asio = boost::asio;
// Carries only a token per queued event: Boost 1.81's channel relocates buffered values bytewise,
// which breaks types such as std::string. The events themselves wait in `queue`.
using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// The stream is a bounded channel of tokens beside a queue of events. It is never closed: the last
// producer to finish queues an end marker instead, so nothing still buffered is lost.
struct ProcessEvents::Shared {
  explicit Shared(asio::any_io_executor executor) : channel(executor, 64) {}
  Channel channel;
  std::mutex mutex;
  std::deque<ProcessEvent> queue;  // guarded by mutex
  std::atomic<int> producers{3};   // two readers and the reaper
  std::atomic<bool> reader_gone{false};
};

namespace {

// Queues an event; false when nobody reads any more and the event was dropped. Not a coroutine:
// g++ 12 corrupts temporaries of class type passed to coroutines inside a co_await expression.
bool queue_event(ProcessEvents::Shared& shared, ProcessEvent event) {
  if (shared.reader_gone) return false;
  std::lock_guard lock(shared.mutex);
  shared.queue.push_back(std::move(event));
  return true;
}

// Hands the reader one token for one queued event; waits while 64 are unread. A token that fits
// at once is handed over without suspending: a round through the scheduler for every line of a
// chatty worker would cost more than the line.
asio::awaitable<void> signal_event(std::shared_ptr<ProcessEvents::Shared> shared) {
  if (shared->channel.try_send(boost::system::error_code{})) co_return;
  boost::system::error_code ignored;  // cancelled: the reader went away meanwhile
  co_await shared->channel.async_send(boost::system::error_code{},
                                      asio::redirect_error(asio::use_awaitable, ignored));
}

asio::awaitable<void> send_event(std::shared_ptr<ProcessEvents::Shared> shared,
                                 ProcessEvent::Kind kind, std::string bytes,
                                 bool line_continues = false) {
  const bool queued =
      queue_event(*shared, ProcessEvent{kind, std::move(bytes), {}, {}, line_continues});
  if (queued) co_await signal_event(shared);
}

asio::awaitable<void> producer_done(std::shared_ptr<ProcessEvents::Shared> shared) {
  if (--shared->producers == 0) {
    const bool queued = queue_event(*shared, ProcessEvent{ProcessEvent::Kind::end, {}, {}, {}});
    if (queued) co_await signal_event(shared);
  }
}

}  // namespace

asio::awaitable<std::optional<ProcessEvent>> ProcessEvents::next() {
  std::optional<ProcessEvent> result;
  if (!shared_ || ended_) co_return result;
  boost::system::error_code error;
  // A token already there is taken without suspending (see `signal_event`).
  if (!shared_->channel.try_receive([&](boost::system::error_code e) { error = e; })) {
    co_await shared_->channel.async_receive(asio::redirect_error(asio::use_awaitable, error));
  }
  {
    std::lock_guard lock(shared_->mutex);
    if (!error && !shared_->queue.empty()) {
      result.emplace(std::move(shared_->queue.front()));
      shared_->queue.pop_front();
    }
  }
  if (!result || result->kind == ProcessEvent::Kind::end) {
    ended_ = true;
    result.reset();
  }
  co_return result;
}

std::size_t line_split_point(std::string_view bytes, std::size_t limit) {
  const auto continuation = [&](std::size_t i) {
    return (static_cast<unsigned char>(bytes[i]) & 0xC0) == 0x80;
  };
  // A sequence is at most four bytes: its first byte lies at most three bytes back. Cutting just
  // before a byte that is no continuation byte never changes how either side decodes.
  std::size_t cut = limit;
  for (int back = 0; back < 3 && continuation(cut); ++back) --cut;
  return continuation(cut) ? limit : cut;
}

ProcessEvents::~ProcessEvents() {
  if (!shared_) return;
  // Producers from now on discard what they read, so the child never blocks on a full pipe.
  shared_->reader_gone = true;
  shared_->channel.cancel();
}

ProcessHandle::ProcessHandle(std::shared_ptr<WatchedChild> child, int stdin_fd)
    : child_(std::move(child)), pid_(child_->pid()), stdin_fd_(stdin_fd) {}

ProcessHandle::~ProcessHandle() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
}

std::expected<void, std::string> ProcessHandle::kill() { return child_->kill(); }

namespace {

asio::awaitable<void> read_lines(std::shared_ptr<ProcessEvents::Shared> shared,
                                 asio::posix::stream_descriptor pipe, ProcessEvent::Kind kind) {
  std::string pending;
  std::array<char, 16384> chunk;
  for (;;) {
    boost::system::error_code error;
    const std::size_t n = co_await pipe.async_read_some(
        asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, error));
    if (error) break;
    pending.append(chunk.data(), n);
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = pending.find('\n', start);
      if (end == std::string::npos) break;
      std::string line = pending.substr(start, end - start);
      co_await send_event(shared, kind, std::move(line));
      start = end + 1;
    }
    pending.erase(0, start);
    // A line past the bound is split into several lines. A line of exactly the bound waits for its
    // line feed, so it is never followed by an empty piece.
    while (pending.size() > max_line_bytes) {
      const std::size_t cut = line_split_point(pending, max_line_bytes);
      std::string piece = pending.substr(0, cut);
      co_await send_event(shared, kind, std::move(piece), true);
      pending.erase(0, cut);
    }
  }
  if (!pending.empty()) co_await send_event(shared, kind, std::move(pending));
  co_await producer_done(shared);
}

// Waits for the child to end and has it reaped before anything else, so no zombie is left even
// when nobody reads the events.
asio::awaitable<void> reap(std::shared_ptr<ProcessEvents::Shared> shared,
                           asio::posix::stream_descriptor end,
                           std::shared_ptr<WatchedChild> child) {
  boost::system::error_code error;
  co_await end.async_wait(asio::posix::stream_descriptor::wait_read,
                          asio::redirect_error(asio::use_awaitable, error));
  ProcessEvent event{ProcessEvent::Kind::terminated, {}, {}, {}};
  const std::optional<int> status = child->take_status();
  if (status) {
    if (WIFEXITED(*status)) event.exit_code = WEXITSTATUS(*status);
    if (WIFSIGNALED(*status)) event.signal = WTERMSIG(*status);
  }
  const bool queued = queue_event(*shared, std::move(event));
  if (queued) co_await signal_event(shared);
  co_await producer_done(shared);
}

struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
  int take_read() { return std::exchange(read, -1); }
  int take_write() { return std::exchange(write, -1); }
};

// Taken while this facility creates pipes and spawns: plain POSIX has no pipe that is
// close-on-exec from its birth, so without it a child launched from another thread at that moment
// would inherit the new pipe's ends, and the first child would never see the end of its input.
std::mutex spawn_mutex;

std::expected<void, std::string> open_pipe(Pipe& pipe) {
  int fds[2];
  if (::pipe(fds) != 0) return std::unexpected(os_error_text(errno));
  pipe.read = fds[0];
  pipe.write = fds[1];
  for (const int fd : fds) {
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return std::unexpected(os_error_text(errno));
  }
  return {};
}

}  // namespace

std::expected<LaunchedProcess, std::string> launch_process(asio::any_io_executor executor,
                                                           const PreparedRun& run) {
  return launch_process_with(default_child_reaper(), std::move(executor), run);
}

std::expected<LaunchedProcess, std::string> launch_process_with(ChildReaper& reaper,
                                                                asio::any_io_executor executor,
                                                                const PreparedRun& run) {
  std::vector<std::string> argv_storage{run.program.native()};
  argv_storage.insert(argv_storage.end(), run.arguments.begin(), run.arguments.end());
  std::vector<char*> argv;
  for (auto& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_storage;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    const auto name = entry.substr(0, entry.find('='));
    if (!run.added_env.contains(std::string(name))) env_storage.emplace_back(entry);
  }
  for (const auto& [name, value] : run.added_env) env_storage.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : env_storage) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child starts with default signal handling whatever this process changed.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  Pipe in, out, err;
  std::expected<StartedChild, std::string> started;
  {
    std::lock_guard lock(spawn_mutex);
    std::expected<void, std::string> opened;
    for (Pipe* p : {&in, &out, &err}) {
      if (opened) opened = open_pipe(*p);
    }
    if (!opened) {
      started = std::unexpected(opened.error());
    } else {
      posix_spawn_file_actions_adddup2(&actions, in.read, 0);
      posix_spawn_file_actions_adddup2(&actions, out.write, 1);
      posix_spawn_file_actions_adddup2(&actions, err.write, 2);
      started = reaper.start([&]() -> std::expected<pid_t, int> {
        pid_t pid = -1;
        const int error =
            ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
        if (error != 0) return std::unexpected(error);
        return pid;
      });
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (!started) return std::unexpected(started.error());

  auto shared = std::make_shared<ProcessEvents::Shared>(executor);
  asio::co_spawn(executor,
                 read_lines(shared, asio::posix::stream_descriptor(executor, out.take_read()),
                            ProcessEvent::Kind::stdout_line),
                 asio::detached);
  asio::co_spawn(executor,
                 read_lines(shared, asio::posix::stream_descriptor(executor, err.take_read()),
                            ProcessEvent::Kind::stderr_line),
                 asio::detached);
  asio::co_spawn(
      executor,
      reap(shared, asio::posix::stream_descriptor(executor, started->end_fd), started->child),
      asio::detached);
  return LaunchedProcess{std::make_unique<ProcessHandle>(started->child, in.take_write()),
                         ProcessEvents(shared)};
}

}  // namespace orvex

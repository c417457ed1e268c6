// Moving to a new release; see new_release.h.
#include "shell/new_release.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <memory>

#include "core/app.h"
#include "environment/daemon_log.h"
#include "platform/process.h"
#include "shell/startup.h"
#include "util/language.h"
#include "util/text.h"
#include "worker/supervision_tasks.h"
#include "worker/supervisor.h"

namespace orvex {

namespace asio = boost::asio;

namespace {

// Bounds how long `ask_version` waits for the new program to answer before its timer kills it.
constexpr std::chrono::seconds version_limit{10};
// Passed to `flush_log` just before execve, which discards this process's memory, buffered log
// text included.
constexpr std::chrono::milliseconds log_flush_before_move{1000};

// What a run of `program --version` comes to. Not a coroutine: g++ 12 mishandles the string
// literals of these sentences inside one.
std::expected<std::string, std::string> version_outcome(bool timed_out,
                                                        const std::optional<ProcessEvent>& end,
                                                        const std::string& output,
                                                        const std::string& errors,
                                                        std::chrono::milliseconds limit) {
  // A timeout wins over whatever the killed process reported; the limit is shown in whole seconds,
  // truncated, so 1500 ms reads as 1.
  if (timed_out) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    return std::unexpected(fill(tr("{} 秒内没有回答"), {std::to_string(seconds)}));
  }
  // A run killed by a signal has no exit code, and an empty optional compares unequal to 0, so it
  // fails here too; gathered standard error follows the exit description after a colon.
  if (!end || end->exit_code != 0) {
    std::string why = end ? describe_exit(*end) : std::string("?");
    if (!errors.empty()) why += ": " + errors;
    return std::unexpected(why);
  }
  auto version = version_from_output(output);
  if (!version) return std::unexpected(tr("没有给出版本号"));
  return *version;
}

}  // namespace

// A file is known by device and inode, not by path, so a release put in place by rename shows up
// as a new identity under the same path; an empty path or a failed stat gives nothing.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
  struct stat info{};
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino};
}

ReleaseWatch::ReleaseWatch(std::filesystem::path program, std::filesystem::path worker)
    : program_(std::move(program)), worker_(std::move(worker)), started_(look()) {}

ReleaseWatch::Seen ReleaseWatch::look() const {
  return Seen{file_identity(program_), file_identity(worker_)};
}

// A change is reported only when two checks in a row see the same new identities: the first
// sighting is parked in `pending_` and answers none, so a copy still being written, whose identity
// keeps changing, is not taken early.
ReleaseChange ReleaseWatch::check() {
  // A program this copy could not find at start is never taken for a new one.
  if (!started_.program) return ReleaseChange::none;
  const Seen now = look();
  // The worker alone gone is a removal under way, or a broken install: nothing to start.
  const bool changed = now.program != started_.program ||
                       (now.worker != started_.worker && now.worker.has_value());
  if (!changed) {
    pending_.reset();
    return ReleaseChange::none;
  }
  if (pending_ != now) {
    pending_ = now;
    return ReleaseChange::none;
  }
  return now.program ? ReleaseChange::replaced : ReleaseChange::removed;
}

// The files as they are now become the baseline, so a refused release is not reported again until
// one of them changes once more.
void ReleaseWatch::accept_current() {
  started_ = look();
  pending_.reset();
}

// Expects one line "orvex-desktop <version>": trailing CR and LF are dropped, so "orvex-desktop
// 2.1\n" gives "2.1", while a second word or a second line gives nothing.
std::optional<std::string> version_from_output(std::string_view output) {
  constexpr std::string_view prefix = "orvex-desktop ";
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.remove_suffix(1);
  if (!output.starts_with(prefix)) return std::nullopt;
  output.remove_prefix(prefix.size());
  if (output.empty() || output.find_first_of(" \t\n") != std::string_view::npos) return std::nullopt;
  return std::string(output);
}

asio::awaitable<std::expected<std::string, std::string>> ask_version(
    std::filesystem::path program, std::chrono::milliseconds limit) {
  PreparedRun run;
  run.program = program;
  run.arguments.emplace_back(version_argument);
  auto executor = co_await asio::this_coro::executor;
  auto launched = launch_process(executor, run);
  if (!launched) co_return std::unexpected(launched.error());
  // A program that hangs is ended at the limit; its end then answers below.
  auto timer = std::make_shared<asio::steady_timer>(executor, limit);
  auto timed_out = std::make_shared<std::atomic<bool>>(false);
  // Shared with the killer task, which may still hold it after this coroutine has returned.
  std::shared_ptr<ProcessHandle> handle = std::move(launched->handle);
  asio::co_spawn(
      executor,
      [timer, timed_out, handle]() -> asio::awaitable<void> {
        boost::system::error_code cancelled;
        co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, cancelled));
        // Cancelled once the events ran out, so a process that ended in time is never killed.
        if (cancelled) co_return;
        *timed_out = true;
        (void)handle->kill();
      },
      asio::detached);
  std::string output;
  std::string errors;
  std::optional<ProcessEvent> end;
  for (;;) {
    auto event = co_await launched->events.next();
    if (!event) break;
    // Each stream's text stops growing once it has reached 4096 bytes, though further events are
    // still read so the child never waits on a full pipe; the check comes before the append, so
    // the last line taken may carry it past that.
    if (event->kind == ProcessEvent::Kind::stdout_line && output.size() < 4096) {
      output += event->bytes;
      output.push_back('\n');
    } else if (event->kind == ProcessEvent::Kind::stderr_line && errors.size() < 4096) {
      if (!errors.empty()) errors.push_back(' ');
      errors += event->bytes;
    } else if (event->kind == ProcessEvent::Kind::terminated) {
      end = std::move(event);
    }
  }
  timer->cancel();
  co_return version_outcome(*timed_out, end, output, errors, limit);
}

// Returns only if execve failed, with that error's text; on success this process becomes the
// program, with the arguments' first element as its argv[0].
std::string replace_process(const std::filesystem::path& program,
                            const std::vector<std::string>& arguments,
                            const std::vector<std::string>& environment) {
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& variable : environment) envp.push_back(const_cast<char*>(variable.c_str()));
  envp.push_back(nullptr);
  ::execve(program.c_str(), argv.data(), envp.data());
  return os_error_text(errno);
}

// Gives the name the process was started under, or the program path when there were no arguments,
// followed by the hidden-start argument.
std::vector<std::string> new_release_arguments(const std::vector<std::string>& started_with,
                                               const std::filesystem::path& program) {
  // The path it was started by (a link on PATH, say) stays its name: the login item is written
  // from it.
  std::string name = started_with.empty() ? program.native() : started_with.front();
  return {std::move(name), std::string(hidden_argument)};
}

namespace {

bool safe_moment(App& app) {
  return !app.platform.window_visible() && !lifecycle_busy_elsewhere(app);
}

// Answers false when a stop or quit asked for meanwhile put the move off.
asio::awaitable<bool> move_to_new_release(App& app, ReleaseWatch& watch) {
  // A program that gives no usable version is refused and made the baseline, so it is not tried
  // again on every tick.
  auto version = co_await ask_version(app.executable, version_limit);
  if (!version) {
    append_log(fill(tr(update_refused_text), {version.error()}));
    watch.accept_current();
    co_return true;
  }
  std::string failure;
  // Reaching the code after the callback with `tried` true means execve returned, so `failure`
  // holds its error.
  const bool tried = co_await replace_after_stop(app, [&] {
    append_log(fill(tr(updated_text), {*version}));
    (void)flush_log(log_flush_before_move);
    failure = replace_process(app.executable,
                              new_release_arguments(app.platform.arguments(), app.executable),
                              app.start_environment);
  });
  if (!tried) co_return false;
  append_log(fill(tr(update_refused_text), {failure}));
  watch.accept_current();
  co_return true;
}

asio::awaitable<void> release_watch_task(App& app) {
  ReleaseWatch watch(app.executable, app.executable_dir / std::string(app.config.sidecar_name));
  std::optional<ReleaseChange> waiting;  // a change noticed, waiting for a safe moment
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(refresh_period);
    boost::system::error_code error;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return;  // the runtime is shutting down
    // A newer change replaces one that is still waiting, so a removal seen after a replacement is
    // the one acted on.
    if (const auto change = watch.check(); change != ReleaseChange::none) waiting = change;
    if (!waiting || !safe_moment(app)) continue;
    // Cleared before acting, so a change is acted on once unless a put-off move arms it again.
    const auto change = *std::exchange(waiting, std::nullopt);
    if (change == ReleaseChange::removed) {
      append_log(tr(removed_text));
      co_await quit_after_stop(app);
      co_return;
    }
    const bool moved = co_await move_to_new_release(app, watch);
    if (!moved) waiting = change;  // a quit or stop came first; the move waits for its moment
  }
}

}  // namespace

void start_release_watch(App& app) {
  // With no known executable there is nothing to compare against, so no watch starts.
  if (app.executable.empty()) return;
  app.runtime.spawn(release_watch_task(app));
}

}  // namespace orvex

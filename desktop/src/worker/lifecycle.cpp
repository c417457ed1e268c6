#include "worker/lifecycle.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/app.h"
#include "environment/daemon_log.h"
#include "environment/paths.h"
#include "state/health_probe.h"
#include "util/loopback_http.h"
#include "util/text.h"
#include "worker/output_reader.h"
#include "worker/sidecar_command.h"

namespace orvex {

namespace asio = boost::asio;

namespace {

asio::awaitable<void> pause(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(duration);
  boost::system::error_code ignored;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

// Nothing was launched, so nothing would ever turn "starting" around: the record shows the
// failure, and the call answers the facility's own text.
SnapshotResult record_start_failure(App& app, DesktopState& state, std::string error) {
  (void)update_snapshot(app, state, mutation::start_failed(error));
  return std::unexpected(std::move(error));
}

}  // namespace

asio::awaitable<SnapshotResult> start_assistant(App& app, DesktopState& state) {
  if (!profile_is_set_up()) {
    const auto record = fresh_snapshot(false, current_auto_launch(app));
    if (auto stored = replace_snapshot(app, state, record); !stored) {
      co_return std::unexpected(stored.error());
    }
    co_return record;
  }

  // A daemon of this user's that already answers, whoever launched it, is kept.
  auto health = co_await read_health(app);
  if (health) co_return record_health(app, state, std::move(*health));

  if (auto updated = update_snapshot(app, state, mutation::starting); !updated) {
    co_return std::unexpected(updated.error());
  }
  auto run = sidecar_command(app, "daemon");
  if (!run) co_return record_start_failure(app, state, run.error());
  run->arguments.insert(run->arguments.end(), {"--profile", std::string(profile_name)});
  // Without the token no one can stop this daemon over HTTP. Kept in the profile folder so that a
  // later copy of the application, which adopts a running daemon, can stop it too; if it cannot
  // be kept, only this copy's kill ends the daemon.
  const std::string control_token = new_control_token();
  (void)save_control_token(control_token);
  run->added_env[std::string(control_token_variable)] = control_token;
  auto launched = launch_process(app.runtime.executor(), *run);
  if (!launched) co_return record_start_failure(app, state, launched.error());

  std::unique_ptr<ProcessHandle> replaced;
  {
    auto child = state.child.lock();
    // The new process is then left untracked; its output is drained unread.
    if (child.poisoned()) co_return std::unexpected(lock_error(std::move(child)));
    replaced = std::exchange(*child, std::move(launched->handle));
  }
  replaced.reset();  // releasing an older handle never ends its process

  app.runtime.spawn(read_worker_output(std::move(launched->events)));

  for (int attempt = 0; attempt < start_probe_attempts; ++attempt) {
    auto answer = co_await read_health(app);
    if (answer) co_return record_health(app, state, std::move(*answer));
    co_await pause(start_probe_pause);
  }
  // The process is not killed and its handle stays: a late answer still turns the record around.
  if (auto updated = update_snapshot(app, state, mutation::start_timed_out); !updated) {
    co_return std::unexpected(updated.error());
  }
  co_return snapshot_from_state(state);
}

asio::awaitable<SnapshotResult> stop_assistant(App& app, DesktopState& state) {
  // The answer does not matter: the kill follows at once either way. The request, with its token,
  // goes only to a daemon of this user's.
  if (port_held_by_this_user(app)) {
    (void)co_await loopback_request(HttpMethod::post, health_port, "/shutdown", shutdown_time_limit,
                                    saved_control_token().value_or(""));
  }
  {
    auto child = state.child.lock();
    if (!child.poisoned()) {
      if (auto handle = std::move(*child)) (void)handle->kill();
    }
  }
  if (auto updated = update_snapshot(app, state, mutation::stopped); !updated) {
    co_return std::unexpected(updated.error());
  }
  co_return snapshot_from_state(state);
}

}  // namespace orvex

#include "worker/lifecycle.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/app.h"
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

// A stopped daemon lets go of its port a moment after it was asked to, or killed: a start that
// followed at once would find the old one answering, or its own launch would lose the port.
asio::awaitable<void> wait_for_free_port(App& app, std::chrono::milliseconds limit) {
  constexpr std::chrono::milliseconds step{20};
  for (auto waited = std::chrono::milliseconds{0}; waited < limit; waited += step) {
    const auto owner = app.platform.loopback_listener_owner(health_port);
    if (owner && owner->holder == ListenerOwner::Holder::nobody) co_return;
    co_await pause(step);
  }
}

}  // namespace

asio::awaitable<SnapshotResult> start_assistant(App& app, DesktopState& state) {
  co_return co_await start_assistant(app, state, start_request(state));
}

asio::awaitable<SnapshotResult> start_assistant(App& app, DesktopState& state,
                                                StartRequest request) {
  // A stop asked for after this start wins: nothing is launched, and the stop writes the record.
  if (stop_asked_since(state, request)) co_return snapshot_from_state(state);
  auto& supervision = state.supervision;
  if (!profile_is_set_up()) {
    supervision.with_facts([](SupervisionFacts& f) { f.should_run = false; });
    const auto record = fresh_snapshot(false, current_auto_launch(app));
    if (auto stored = replace_snapshot(app, state, record); !stored) {
      co_return std::unexpected(stored.error());
    }
    co_return record;
  }

  // A daemon of this user's that already answers, whoever launched it, is kept.
  auto health = co_await read_health(app);
  if (health) {
    supervision.with_facts([&](SupervisionFacts& f) {
      if (f.stop_requests != request.stop_requests) return;
      f.should_run = true;
      f.failed_probes = 0;
      if (!f.healthy_since) f.healthy_since = SupervisionFacts::Clock::now();
    });
    co_return record_health(app, state, std::move(*health));
  }

  if (auto updated = update_snapshot(app, state, mutation::starting); !updated) {
    co_return std::unexpected(updated.error());
  }
  auto run = sidecar_command(app, "daemon");
  if (!run) co_return record_start_failure(app, state, run.error());
  run->arguments.insert(run->arguments.end(), {"--profile", std::string(profile_name)});
  // Without the token no one can stop this daemon over HTTP. Kept in the profile folder so that a
  // later copy of the application, which adopts a running daemon, can stop it too; if it cannot
  // be kept, only this copy's kill ends the daemon. Launches never overlap (the lifecycle queue),
  // so the saved token is always the running daemon's.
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

  const std::uint64_t launch = supervision.with_facts([&](SupervisionFacts& f) {
    const std::uint64_t id = ++f.launches;
    f.current_launch = id;
    f.current_launch_ended.reset();
    f.waiting_launch = id;
    f.failed_probes = 0;
    f.healthy_since.reset();
    if (f.stop_requests == request.stop_requests) f.should_run = true;
    return id;
  });
  struct EndOfWait {
    Supervision& supervision;
    std::uint64_t launch;
    ~EndOfWait() {
      supervision.with_facts([&](SupervisionFacts& f) {
        if (f.waiting_launch == launch) f.waiting_launch = 0;
      });
    }
  } end_of_wait{supervision, launch};

  app.runtime.spawn(read_worker_output(
      std::move(launched->events),
      [&app, launch](const ProcessEvent& ended) { note_launch_ended(app, launch, ended); }));

  for (int attempt = 0; attempt < start_probe_attempts; ++attempt) {
    auto answer = co_await read_health(app);
    if (answer) {
      supervision.with_facts(
          [](SupervisionFacts& f) { f.healthy_since = SupervisionFacts::Clock::now(); });
      co_return record_health(app, state, std::move(*answer));
    }
    const bool ended = supervision.with_facts([&](SupervisionFacts& f) {
      return f.current_launch == launch && f.current_launch_ended.has_value();
    });
    // The daemon is gone: waiting on would only delay the restart.
    if (ended) co_return co_await settle_ended_launch(app, launch);
    if (stop_asked_since(state, request)) co_return snapshot_from_state(state);
    co_await pause(start_probe_pause);
  }
  // The process is not killed and its handle stays: a late answer still turns the record around.
  if (auto updated = update_snapshot(app, state, mutation::start_timed_out); !updated) {
    co_return std::unexpected(updated.error());
  }
  co_return snapshot_from_state(state);
}

asio::awaitable<SnapshotResult> stop_assistant(App& app, DesktopState& state) {
  state.supervision.with_facts([](SupervisionFacts& f) { f.should_run = false; });
  // The answer does not matter: the kill follows at once either way. The request, with its token,
  // goes only to a daemon of this user's.
  bool asked = false;
  if (port_held_by_this_user(app)) {
    asked = true;
    (void)co_await loopback_request(HttpMethod::post, health_port, "/shutdown", shutdown_time_limit,
                                    saved_control_token().value_or(""));
  }
  bool killed = false;
  {
    auto child = state.child.lock();
    if (!child.poisoned()) {
      if (auto handle = std::move(*child)) killed = handle->kill().has_value();
    }
  }
  // Its end, when it comes, is the one asked for.
  state.supervision.with_facts([](SupervisionFacts& f) {
    f.current_launch = 0;
    f.current_launch_ended.reset();
  });
  if (asked || killed)
    co_await wait_for_free_port(app, state.supervision.settings.port_release_limit);
  if (auto updated = update_snapshot(app, state, mutation::stopped); !updated) {
    co_return std::unexpected(updated.error());
  }
  co_return snapshot_from_state(state);
}

}  // namespace orvex

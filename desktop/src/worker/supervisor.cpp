// The supervision rules; see supervisor.h. Every decision is taken in the lifecycle queue's turn or
// under the supervision lock, and the lock is never held across a probe, a launch or a record
// update.
#include "worker/supervisor.h"

#include <signal.h>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/app.h"
#include "environment/daemon_log.h"
#include "state/health_probe.h"
#include "util/language.h"
#include "worker/lifecycle.h"

namespace orvex {

namespace asio = boost::asio;
using Clock = SupervisionFacts::Clock;

namespace {

Supervision& supervision(App& app) { return app.state.supervision; }

// A pending restart is dropped and the back-off begins afresh. The caller holds the lock.
void cancel_restart(SupervisionFacts& f) {
  f.restart_pending = false;
  ++f.restart_id;
  if (auto timer = std::exchange(f.restart_timer, nullptr)) {
    // The timer belongs to the runtime's thread; cancel it there.
    asio::post(timer->get_executor(), [timer] { timer->cancel(); });
  }
  f.gave_up = false;
  f.backoff_exits = 0;
  f.exits.clear();
}

// What an operation learns when it is asked for, in one step under the supervision lock: its
// place in the queue and the stops asked for so far, so the two always agree on the order.
struct Asked {
  StartRequest start;
  std::uint64_t ticket = 0;
};

// A stop, restart or quit: the worker should no longer run, and a start asked for earlier yields.
// The caller holds the lock.
void note_stop(SupervisionFacts& f, bool quitting) {
  ++f.stop_requests;
  f.should_run = false;
  if (quitting) f.quitting = true;
  cancel_restart(f);
}

Asked note_stop_request(App& app, bool quitting) {
  return supervision(app).with_facts([&](SupervisionFacts& f) {
    note_stop(f, quitting);
    return Asked{{f.stop_requests}, supervision(app).queue.take_ticket()};
  });
}

// An adopted daemon (no launch of ours alive) that failed two probes in a row, while the worker
// should run and nothing else is planned for it. The caller holds the lock.
bool adopted_daemon_lost(const SupervisionFacts& f) {
  return f.should_run && !f.quitting && !f.restart_pending && !f.gave_up && f.current_launch == 0 &&
         f.failed_probes >= 2;
}

std::string signal_name(int signal) {
  switch (signal) {
    case SIGKILL:
      return "SIGKILL";
    case SIGTERM:
      return "SIGTERM";
    case SIGSEGV:
      return "SIGSEGV";
    case SIGABRT:
      return "SIGABRT";
    case SIGBUS:
      return "SIGBUS";
    case SIGILL:
      return "SIGILL";
    case SIGFPE:
      return "SIGFPE";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    case SIGQUIT:
      return "SIGQUIT";
    case SIGPIPE:
      return "SIGPIPE";
    default:
      return std::to_string(signal);
  }
}

std::string duration_text(std::chrono::milliseconds delay) {
  if (delay.count() % 1000 == 0) return fill(tr("{} 秒"), {std::to_string(delay.count() / 1000)});
  return fill(tr("{} 毫秒"), {std::to_string(delay.count())});
}

asio::awaitable<void> restart_after(App& app, std::uint64_t id,
                                    std::shared_ptr<asio::steady_timer> timer) {
  boost::system::error_code cancelled;
  co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, cancelled));
  if (cancelled) co_return;
  auto turn = co_await supervision(app).queue.wait_turn();
  const bool due = supervision(app).with_facts([&](SupervisionFacts& f) {
    if (!f.restart_pending || f.restart_id != id) return false;
    f.restart_pending = false;
    f.restart_timer.reset();
    // A connection flow starts the worker itself when it ends.
    return f.should_run && !f.quitting && !f.gave_up && f.connections == 0;
  });
  if (!due) co_return;
  (void)co_await start_assistant(app, app.state, start_request(app.state));
}

// The worker ended without being asked to: say why, in the record and the log, and plan its
// restart, or give up after too many exits. Runs in the queue's turn.
void note_unexpected_exit(App& app, const std::string& reason) {
  struct Plan {
    bool act = false;
    bool gave_up = false;
    bool record = true;
    std::chrono::milliseconds delay{0};
    std::uint64_t id = 0;
    std::shared_ptr<asio::steady_timer> timer;
  };
  const auto& settings = supervision(app).settings;
  const Plan plan = supervision(app).with_facts([&](SupervisionFacts& f) {
    Plan p;
    if (!f.should_run || f.quitting || f.restart_pending || f.gave_up) return p;
    p.act = true;
    const auto now = Clock::now();
    if (f.healthy_since && now - *f.healthy_since >= settings.healthy_run_resets_backoff) {
      f.backoff_exits = 0;
    }
    f.healthy_since.reset();
    f.failed_probes = 0;
    while (!f.exits.empty() && now - f.exits.front() >= settings.give_up_window) {
      f.exits.pop_front();
    }
    f.exits.push_back(now);
    if (f.connections > 0) {
      // The record shows the connection; the flow starts the worker when it ends.
      p.record = false;
      return p;
    }
    if (static_cast<int>(f.exits.size()) >= settings.exits_before_giving_up) {
      f.gave_up = true;
      p.gave_up = true;
      return p;
    }
    p.delay = restart_delay(settings, ++f.backoff_exits);
    f.restart_pending = true;
    p.id = ++f.restart_id;
    p.timer = std::make_shared<asio::steady_timer>(app.runtime.executor(), p.delay);
    f.restart_timer = p.timer;
    return p;
  });
  if (!plan.act) return;
  if (!plan.record) {
    append_log(fill(tr("[Orvex Hub] 本地助手意外退出（{}）。"), {reason}));
    return;
  }
  if (plan.gave_up) {
    append_log(fill(tr("[Orvex Hub] 本地助手意外退出（{}），不再自动重启。"), {reason}));
    (void)update_snapshot(app, app.state, mutation::worker_failed(tr(gave_up_text)));
    return;
  }
  append_log(fill(tr("[Orvex Hub] 本地助手意外退出（{}），{}后重新启动。"),
                  {reason, duration_text(plan.delay)}));
  (void)update_snapshot(app, app.state,
                        mutation::worker_failed(fill(tr(unexpected_exit_text), {reason})));
  app.runtime.spawn(restart_after(app, plan.id, plan.timer));
}

// The exit of a launch nobody waits for: decided in the queue's turn, after whatever operation
// holds it (a stop that asked for this exit makes it an expected one).
asio::awaitable<void> handle_launch_exit(App& app, std::uint64_t launch) {
  auto turn = co_await supervision(app).queue.wait_turn();
  (void)co_await settle_ended_launch(app, launch);
}

asio::awaitable<void> handle_adopted_loss(App& app) {
  auto turn = co_await supervision(app).queue.wait_turn();
  const bool lost = supervision(app).with_facts(adopted_daemon_lost);
  if (lost) note_unexpected_exit(app, tr(unanswered_probes_text));
}

// A start asked for by the user (or the start-up task): the automatic restarts begin afresh.
Asked note_start_request(App& app, bool user) {
  return supervision(app).with_facts([&](SupervisionFacts& f) {
    if (user) cancel_restart(f);
    return Asked{{f.stop_requests}, supervision(app).queue.take_ticket()};
  });
}

}  // namespace

StartRequest start_request(DesktopState& state) {
  return state.supervision.with_facts(
      [](SupervisionFacts& f) { return StartRequest{f.stop_requests}; });
}

bool stop_asked_since(DesktopState& state, const StartRequest& request) {
  return state.supervision.with_facts(
      [&](SupervisionFacts& f) { return f.stop_requests != request.stop_requests; });
}

std::string describe_exit(const ProcessEvent& event) {
  if (event.signal) return fill(tr("被信号 {} 结束"), {signal_name(*event.signal)});
  if (event.exit_code) return fill(tr("退出状态 {}"), {std::to_string(*event.exit_code)});
  return tr("退出状态未知");
}

std::chrono::milliseconds restart_delay(const SupervisionSettings& settings, int exits) {
  auto delay = settings.first_restart_delay;
  for (int i = 1; i < exits && delay < settings.max_restart_delay; ++i) delay *= 2;
  return std::min(delay, settings.max_restart_delay);
}

asio::awaitable<SnapshotResult> supervised_start(App& app) {
  const auto asked = note_start_request(app, true);
  auto turn = co_await supervision(app).queue.wait_turn(asked.ticket);
  co_return co_await start_assistant(app, app.state, asked.start);
}

asio::awaitable<SnapshotResult> supervised_start_after_connection(App& app) {
  const auto asked = note_start_request(app, false);
  auto turn = co_await supervision(app).queue.wait_turn(asked.ticket);
  co_return co_await start_assistant(app, app.state, asked.start);
}

asio::awaitable<SnapshotResult> supervised_stop(App& app) {
  const auto asked = note_stop_request(app, false);
  auto turn = co_await supervision(app).queue.wait_turn(asked.ticket);
  co_return co_await stop_assistant(app, app.state);
}

asio::awaitable<SnapshotResult> supervised_restart(App& app) {
  // Its own stop is counted in `asked.start`: only a later one supersedes the start that follows.
  const auto asked = note_stop_request(app, false);
  auto turn = co_await supervision(app).queue.wait_turn(asked.ticket);
  // No pause between the two; a failed stop answers its text and the start is not attempted.
  if (auto stopped = co_await stop_assistant(app, app.state); !stopped) co_return stopped;
  co_return co_await start_assistant(app, app.state, asked.start);
}

asio::awaitable<void> quit_after_stop(App& app) {
  const auto asked = note_stop_request(app, true);
  {
    auto turn = co_await supervision(app).queue.wait_turn(asked.ticket);
    (void)co_await stop_assistant(app, app.state);
  }
  app.platform.request_exit(0);
}

asio::awaitable<bool> replace_after_stop(App& app, std::function<void()> replace) {
  const bool was_running = supervision(app).with_facts([](SupervisionFacts& f) { return f.should_run; });
  const auto asked = note_stop_request(app, true);
  const auto superseded = [&] {
    return supervision(app).with_facts([&](SupervisionFacts& f) {
      return f.stop_requests != asked.start.stop_requests;
    });
  };
  bool resumed = false;
  {
    auto turn = co_await supervision(app).queue.wait_turn(asked.ticket);
    // A quit asked for meanwhile would be lost in the new program: it goes first.
    if (superseded()) co_return false;
    (void)co_await stop_assistant(app, app.state);
    replace();
    resumed = supervision(app).with_facts([&](SupervisionFacts& f) {
      if (f.stop_requests != asked.start.stop_requests) return false;  // a stop or quit came since
      f.quitting = false;
      return true;
    });
  }
  if (resumed && was_running) (void)co_await supervised_start(app);
  co_return true;
}

bool lifecycle_busy_elsewhere(App& app) {
  return supervision(app).with_facts(
      [](const SupervisionFacts& f) { return f.connections > 0 || f.quitting; });
}

void end_supervision(App& app) {
  // No ticket: the exit path waits for no turn.
  supervision(app).with_facts([](SupervisionFacts& f) { note_stop(f, true); });
}

ConnectionUnderWay::ConnectionUnderWay(App& app) : app_(app) {
  supervision(app_).with_facts([](SupervisionFacts& f) {
    cancel_restart(f);
    ++f.connections;
  });
}

ConnectionUnderWay::~ConnectionUnderWay() {
  supervision(app_).with_facts([](SupervisionFacts& f) { --f.connections; });
}

void note_launch_ended(App& app, std::uint64_t launch, const ProcessEvent& event) {
  const std::string reason = describe_exit(event);
  const bool nobody_waits = supervision(app).with_facts([&](SupervisionFacts& f) {
    if (f.current_launch != launch) return false;  // stopped or replaced: an expected end
    f.current_launch_ended = reason;
    return f.waiting_launch != launch;  // a start waiting for this launch settles it itself
  });
  if (nobody_waits) app.runtime.spawn(handle_launch_exit(app, launch));
}

asio::awaitable<SnapshotResult> settle_ended_launch(App& app, std::uint64_t launch) {
  const auto reason = supervision(app).with_facts([&](SupervisionFacts& f) {
    std::optional<std::string> ended;
    if (f.current_launch == launch && f.current_launch_ended) {
      ended = std::move(f.current_launch_ended);
      f.current_launch = 0;
      f.current_launch_ended.reset();
    }
    return ended;
  });
  if (reason) {
    // Another daemon of this user's holds the port: this launch lost the race for it, and the
    // one that answers is kept.
    auto health = co_await read_health(app);
    if (health) co_return record_health(app, app.state, std::move(*health));
    note_unexpected_exit(app, *reason);
  }
  co_return snapshot_from_state(app.state);
}

void check_adopted_worker(App& app) {
  const bool suspect = supervision(app).with_facts(adopted_daemon_lost);
  if (suspect && !supervision(app).queue.busy()) app.runtime.spawn(handle_adopted_loss(app));
}

}  // namespace orvex

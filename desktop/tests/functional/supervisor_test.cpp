// Keeping the worker running, with real worker processes and shortened back-off: unexpected exits
// noticed and said, restarts with a growing delay, the give-up, and lifecycle operations that
// never overlap however they are interleaved.
#include "worker/supervisor.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "environment/daemon_log.h"
#include "functional/worker_fixture.h"
#include "shell/startup.h"
#include "state/health_probe.h"
#include "worker/connection.h"
#include "worker/lifecycle.h"
#include "worker/supervision_tasks.h"

namespace orvex {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::ScopedEnv;
using testing::WorkerTest;

// Fixture that uses real worker processes with a shortened back-off (100 ms first, 400 ms at
// most), so every planned restart falls within let_restarts_pass's 800 ms.
class Supervisor : public WorkerTest {
 protected:
  Supervisor() {
    auto& settings = state().supervision.settings;
    settings.first_restart_delay = 100ms;
    settings.max_restart_delay = 400ms;
  }

  App& app() { return app_->app; }
  DesktopState& state() { return app_->state; }

  // Dereferences the snapshot directly, so a test may call it only while the state yields one.
  AssistantSnapshot record() { return *snapshot_from_state(state()); }
  bool eventually_status(const std::string& status, std::chrono::milliseconds limit = 10s) {
    return eventually([&] { return record().status == status; }, limit);
  }
  // Answers -1 when this copy holds no child handle, as for a daemon it adopted rather than
  // launched.
  pid_t worker_pid() {
    auto child = state().child.lock();
    return *child ? (*child)->pid() : -1;
  }
  std::string log() {
    EXPECT_TRUE(flush_log(5s));
    return std::filesystem::exists(log_path()) ? testing::read_file(log_path()) : "";
  }
  // Starts the task on the runtime without waiting; the test collects its SnapshotResult from the
  // future later.
  template <class Awaitable>
  std::future<SnapshotResult> spawn(Awaitable task) {
    return boost::asio::co_spawn(app_->runtime->context(), std::move(task),
                                 boost::asio::use_future);
  }
  void start_running() {
    app_->write_profile();
    app_->store(fresh_snapshot(true, false));
    ASSERT_EQ(run(supervised_start(app()))->status, "running");
  }
  // Unlike worker_health_answers, an owner that cannot be read counts as not free: the port is
  // free only when it was read and nobody holds it.
  bool port_free() {
    const auto owner = app().platform.loopback_listener_owner(health_port);
    return owner && owner->holder == ListenerOwner::Holder::nobody;
  }
  // A little longer than any planned restart of these tests.
  void let_restarts_pass() { std::this_thread::sleep_for(800ms); }
};

// Default settings: the delay is 2^(exits-1) seconds, capped at 60; for example 7 exits would give
// 64 s, which the cap turns into 60 s.
TEST(RestartDelay, DoublesFromOneSecondAndStopsAtSixty) {
  const SupervisionSettings settings;
  const std::pair<int, int> cases[] = {{1, 1},  {2, 2},  {3, 4},  {4, 8},  {5, 16},
                                       {6, 32}, {7, 60}, {8, 60}, {40, 60}};
  for (auto [exits, seconds] : cases) {
    EXPECT_EQ(restart_delay(settings, exits), std::chrono::seconds(seconds)) << exits;
  }
}

TEST_F(Supervisor, AKilledWorkerIsSaidToHaveDiedAndIsStartedAgain) {
  start_running();
  const pid_t first = worker_pid();
  ASSERT_GT(first, 0);
  ::kill(first, SIGKILL);
  ASSERT_TRUE(eventually_status("error", 1s)) << "noticed at once, not at the next probe";
  EXPECT_EQ(record().last_error, "本地助手意外退出（被信号 SIGKILL 结束），正在重新启动。");
  EXPECT_NE(
      log().find("[Orvex Hub] 本地助手意外退出（被信号 SIGKILL 结束），100 毫秒后重新启动。\n"),
      std::string::npos)
      << log();
  ASSERT_TRUE(eventually_status("running"));
  EXPECT_FALSE(record().last_error);
  EXPECT_NE(worker_pid(), first);
  // Two recorded runs: the first launch and the restart after the kill.
  EXPECT_EQ(recorded_runs().size(), 2u);
  (void)run(supervised_stop(app()));
}

TEST_F(Supervisor, RestartsBackOffAndGiveUpAfterFiveExits) {
  app_->write_profile();
  app_->store(fresh_snapshot(true, false));
  // Every launch exits with status 3, so each restart fails again: the logged delays are 100, 200,
  // 400 and 400 ms, and after the fifth exit the supervisor gives up.
  ScopedEnv dies("ORVEX_TEST_WORKER_EXIT", "3");
  auto first = run(supervised_start(app()));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, "error") << "the start does not wait 15 s for a daemon that is gone";
  EXPECT_EQ(first->last_error, "本地助手意外退出（退出状态 3），正在重新启动。");
  ASSERT_TRUE(eventually([&] { return record().last_error == std::string(gave_up_text); }));
  EXPECT_EQ(record().status, "error");
  const auto text = log();
  std::size_t at = 0;
  // Each search starts just past the previous match, so the delays must appear in this order.
  for (const char* delay : {"100 毫秒", "200 毫秒", "400 毫秒", "400 毫秒"}) {
    at = text.find(std::string("（退出状态 3），") + delay + "后重新启动。", at);
    ASSERT_NE(at, std::string::npos) << delay << "\n" << text;
    ++at;
  }
  EXPECT_NE(text.find("（退出状态 3），不再自动重启。", at), std::string::npos) << text;
  let_restarts_pass();
  EXPECT_EQ(recorded_runs().size(), 5u) << "no launch after the give-up";
  // A refresh keeps the failure in view instead of calling it "stopped".
  EXPECT_EQ(run(refresh_snapshot(app(), state()))->status, "error");

  // The user's start begins afresh.
  ScopedEnv lives("ORVEX_TEST_WORKER_EXIT", std::nullopt);
  EXPECT_EQ(run(supervised_start(app()))->status, "running");
  (void)run(supervised_stop(app()));
}

TEST_F(Supervisor, ARunThatStaysHealthyStartsTheBackOffAfresh) {
  // A run that stays healthy for 600 ms clears the exit count, so the next delay is the first one
  // again.
  state().supervision.settings.healthy_run_resets_backoff = 600ms;
  start_running();
  const auto kill_when_running = [&] {
    ASSERT_TRUE(eventually_status("running"));
    const pid_t pid = worker_pid();
    ::kill(pid, SIGKILL);
    ASSERT_TRUE(eventually([&] { return worker_pid() != pid || record().status == "error"; }));
  };
  kill_when_running();
  kill_when_running();  // at once: the delay doubles
  ASSERT_TRUE(eventually_status("running"));
  std::this_thread::sleep_for(800ms);  // healthy for longer than the reset
  kill_when_running();
  ASSERT_TRUE(eventually_status("running"));
  const auto text = log();
  std::size_t at = 0;
  // After the 800 ms healthy run, the third delay falls back to 100 ms instead of doubling to 400
  // ms.
  for (const char* delay : {"100 毫秒", "200 毫秒", "100 毫秒"}) {
    at = text.find(std::string("，") + delay + "后重新启动。", at);
    ASSERT_NE(at, std::string::npos) << delay << "\n" << text;
    ++at;
  }
  (void)run(supervised_stop(app()));
}

TEST_F(Supervisor, StopRestartAndQuitCancelAPendingRestart) {
  // The longer first delay leaves room for the stop to arrive before the restart fires.
  state().supervision.settings.first_restart_delay = 400ms;
  start_running();
  ::kill(worker_pid(), SIGKILL);
  ASSERT_TRUE(eventually_status("error", 1s));
  EXPECT_EQ(run(supervised_stop(app()))->status, "stopped");
  let_restarts_pass();
  EXPECT_EQ(recorded_runs().size(), 1u) << "no restart after a stop";
  EXPECT_EQ(record().status, "stopped");

  ASSERT_EQ(run(supervised_start(app()))->status, "running");
  ::kill(worker_pid(), SIGKILL);
  ASSERT_TRUE(eventually_status("error", 1s));
  // Three runs in total: the first start, the start at the top of this part, and the restart's own
  // launch; the pending automatic restart adds none.
  EXPECT_EQ(run(supervised_restart(app()))->status, "running");
  let_restarts_pass();
  EXPECT_EQ(recorded_runs().size(), 3u) << "the restart's own launch, and no second one";

  ::kill(worker_pid(), SIGKILL);
  ASSERT_TRUE(eventually_status("error", 1s));
  // The quit stops the worker and exits with status 0; no restart planned before it may launch
  // anything afterwards.
  run(quit_after_stop(app()));
  EXPECT_EQ(app_->platform.exit_status(), 0);
  let_restarts_pass();
  EXPECT_EQ(recorded_runs().size(), 3u) << "nothing starts after quit";
}

// The daemon is launched outside the supervisor, so it is adopted with no handle, and its exit can
// only be seen through probes.
TEST_F(Supervisor, AnAdoptedDaemonThatDiesIsNoticedAfterTwoSilentProbes) {
  app_->write_profile();
  app_->store(fresh_snapshot(true, false));
  auto daemon = launch_daemon();
  ASSERT_TRUE(eventually([&] { return run(probe_health()).has_value(); }));
  ASSERT_EQ(run(supervised_start(app()))->status, "running");
  EXPECT_EQ(worker_pid(), -1) << "adopted, not launched";
  (void)daemon.handle->kill();
  ASSERT_TRUE(eventually([&] { return !run(probe_health()); }));

  EXPECT_EQ(run(refresh_snapshot(app(), state()))->status, "running") << "one silence is no exit";
  // Each check counts a silent probe; after the second one the adopted worker is reported as
  // exited and a restart is planned.
  check_adopted_worker(app());
  EXPECT_EQ(run(refresh_snapshot(app(), state()))->status, "running");
  check_adopted_worker(app());
  ASSERT_TRUE(eventually_status("error", 1s));
  EXPECT_EQ(record().last_error, "本地助手意外退出（连续 2 次健康检查没有回答），正在重新启动。");
  ASSERT_TRUE(eventually_status("running"));
  // A positive pid shows that the replacement is this copy's own child, not another adopted
  // daemon.
  EXPECT_GT(worker_pid(), 0) << "the new daemon is this copy's own";
  (void)run(supervised_stop(app()));
}

TEST_F(Supervisor, AProfileRemovedWhileTheWorkerWasDownIsNotRestarted) {
  // A 300 ms delay leaves time to remove the profile before the restart fires.
  state().supervision.settings.first_restart_delay = 300ms;
  start_running();
  ::kill(worker_pid(), SIGKILL);
  ASSERT_TRUE(eventually_status("error", 1s));
  std::filesystem::remove(profile_path());
  ASSERT_TRUE(eventually_status("unconfigured"));
  let_restarts_pass();
  EXPECT_EQ(recorded_runs().size(), 1u);
  // Removing the profile clears should_run, so the worker stays down.
  EXPECT_FALSE(state().supervision.with_facts([](SupervisionFacts& f) { return f.should_run; }));
}

TEST_F(Supervisor, NoRestartWhileAConnectionFlowRuns) {
  start_running();
  // The setup run holds for 1.5 s, keeping the connection flow in "connecting" while the worker is
  // killed.
  ScopedEnv hold("ORVEX_TEST_WORKER_SETUP_HOLD_MS", "1500");
  auto connecting = spawn(connect_assistant(app(), state()));
  ASSERT_TRUE(eventually_status("connecting"));
  ::kill(worker_pid(), SIGKILL);
  let_restarts_pass();
  EXPECT_EQ(record().status, "connecting") << "the flow's record stays";
  EXPECT_EQ(recorded_runs().size(), 2u) << "the first daemon and the setup run only";
  EXPECT_NE(log().find("本地助手意外退出（被信号 SIGKILL 结束）。\n"), std::string::npos) << log();
  // The profile is still there, so the flow ends by starting the worker itself.
  ASSERT_EQ(connecting.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(connecting.get()->status, "running");
  // The third run is the flow's own start of the worker at its end.
  EXPECT_EQ(recorded_runs().size(), 3u);
  (void)run(supervised_stop(app()));
}

TEST_F(Supervisor, AStopDuringAStartsWaitIsFinal) {
  app_->write_profile();
  app_->store(fresh_snapshot(true, false));
  // The worker delays its health answers far beyond any wait, so the start stays in its wait until
  // the stop ends it.
  ScopedEnv silent("ORVEX_TEST_WORKER_ANSWER_FROM", "1000000");
  auto starting = spawn(supervised_start(app()));
  ASSERT_TRUE(eventually_status("starting"));
  ASSERT_TRUE(eventually([&] { return worker_pid() > 0; }));
  const auto begin = std::chrono::steady_clock::now();
  auto stopped = run(supervised_stop(app()));
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s) << "the stop did not wait out the start";
  ASSERT_EQ(starting.wait_for(1s), std::future_status::ready);
  EXPECT_EQ(stopped->status, "stopped");
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(record().status, "stopped") << "no late time-out over the user's stop";
  EXPECT_FALSE(record().last_error);
  EXPECT_TRUE(port_free());
}

// Bursts of lifecycle operations from several tasks at once. However they interleave, at most one
// daemon runs, a burst that ends with a stop leaves no worker and a free port, and the record
// matches what runs once the burst is over.
TEST_F(Supervisor, OverlappingOperationsNeverLeaveTwoDaemonsOrAStrayOne) {
  // The application's one runtime thread, on which the commands are asked for in the order they
  // arrive (on two threads, two commands spawned together may be asked for either way round).
  use_one_runtime_thread();
  app_->write_profile();
  app_->store(fresh_snapshot(true, false));
  using Op = boost::asio::awaitable<SnapshotResult> (*)(App&);
  // Each supervised operation takes the App and answers a SnapshotResult, so one function pointer
  // type holds any of them.
  const Op start = supervised_start, stop = supervised_stop, restart = supervised_restart;
  struct Burst {
    const char* name;
    std::vector<Op> ops;
    const char* final_status;
  };
  const Burst bursts[] = {
      {"start stop", {start, stop}, "stopped"},
      {"restart start stop", {restart, start, stop}, "stopped"},
      {"stop start", {stop, start}, "running"},
      {"start restart restart", {start, restart, restart}, "running"},
      {"restart stop restart stop", {restart, stop, restart, stop}, "stopped"},
      {"start start restart stop stop", {start, start, restart, stop, stop}, "stopped"},
  };
  for (const auto& burst : bursts) {
    std::vector<std::future<SnapshotResult>> answers;
    // All the operations of a burst are spawned before any is awaited, so they queue up together
    // on the single runtime thread.
    for (Op op : burst.ops) answers.push_back(spawn(op(app())));
    for (auto& answer : answers) {
      ASSERT_EQ(answer.wait_for(30s), std::future_status::ready) << burst.name;
      EXPECT_TRUE(answer.get()) << burst.name;
    }
    // At most one child process may exist once the burst has finished, however its operations were
    // interleaved.
    EXPECT_LE(testing::child_processes().size(), 1u) << burst.name;
    EXPECT_EQ(record().status, burst.final_status) << burst.name;
    // A burst that ends stopped must leave no child process and a free port; one that ends running
    // must answer a health probe.
    if (std::string(burst.final_status) == "stopped") {
      EXPECT_TRUE(eventually([] { return testing::child_processes().empty(); }, 2s))
          << burst.name << ": a worker was left";
      EXPECT_TRUE(port_free()) << burst.name;
    } else {
      EXPECT_TRUE(run(probe_health())) << burst.name;
    }
  }
  (void)run(supervised_stop(app()));
}

}  // namespace
}  // namespace orvex

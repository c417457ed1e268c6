/*
 * Exercises starting, stopping, refreshing and supervising the worker with real processes. It
 * covers the health probe's rules, when start launches, keeps or skips a daemon, how stop asks and
 * then kills, how worker output reaches the daemon log, and the shell's startup and quit path.
 * Tests call the lifecycle functions through run() on the app and its shared DesktopState. They
 * then check the stored and published record, the held child slot, the test worker's recorded runs
 * and the daemon log.
 */
#include "worker/lifecycle.h"

#include <gtest/gtest.h>

#include "environment/daemon_log.h"
#include "functional/worker_fixture.h"
#include "shell/startup.h"
#include "state/health_probe.h"
#include "worker/supervision_tasks.h"

namespace orvex {
namespace {

using testing::ScopedEnv;
using testing::WorkerTest;
using namespace std::chrono_literals;

// Helpers read the shared child slot and poll either the health probe or the stored record until a
// deadline.
class Lifecycle : public WorkerTest {
 protected:
  App& app() { return app_->app; }
  DesktopState& state() { return app_->state; }
  FakePlatform& platform() { return app_->platform; }

  // Polls the probe for up to 5 s, since a freshly launched daemon is not answering yet.
  bool wait_healthy() {
    return testing::eventually([&] { return run(probe_health()).has_value(); }, 5s);
  }
  bool holds_child() { return static_cast<bool>(*state().child.lock()); }
  // Waits up to 10 s for the stored record to reach running, for tests where the shell's own tasks
  // do the starting.
  bool eventually_running() {
    return testing::eventually(
        [&] {
          auto s = snapshot_from_state(state());
          return s && s->status == "running";
        },
        10s);
  }
};

// Each misbehaving kind of answer must count as no answer. Each case launches its own daemon with
// one test-worker variable set and kills it afterwards.
TEST_F(Lifecycle, HealthProbeTreatsEveryBadAnswerAsNoAnswer) {
  EXPECT_FALSE(run(probe_health())) << "nothing listens";
  struct Case {
    const char* name;
    const char* variable;
    const char* value;
  };
  // A 900 ms delay is rejected while the 300 ms delay below is accepted, so the probe's time limit
  // lies between the two. A body repeating uptimeMs is rejected rather than resolved to one value.
  const Case cases[] = {
      {"503 with a valid body", "ORVEX_TEST_WORKER_HEALTH_STATUS", "503"},
      {"answers after 900 ms", "ORVEX_TEST_WORKER_HEALTH_DELAY_MS", "900"},
      {"closes mid-body", "ORVEX_TEST_WORKER_CLOSE_MID_BODY", "1"},
      {"duplicate keys", "ORVEX_TEST_WORKER_HEALTH_BODY",
       R"({"status":"running","uptimeMs":1,"uptimeMs":2})"},
  };
  for (const auto& c : cases) {
    ScopedEnv misbehave(c.variable, c.value);
    auto daemon = launch_daemon();
    // The port answers (the shutdown endpoint works) but the health answer never counts.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(run(probe_health())) << c.name;
    (void)daemon.handle->kill();
  }
  ScopedEnv late("ORVEX_TEST_WORKER_HEALTH_DELAY_MS", "300");
  auto daemon = launch_daemon();
  ASSERT_TRUE(wait_healthy()) << "an answer within the limit counts";
  (void)daemon.handle->kill();
}

// With no profile, start ignores both the answering daemon and the old record. It returns a fresh
// unconfigured record whose autoLaunch comes from the platform.
TEST_F(Lifecycle, StartWithoutProfileStoresAFreshRecordAndLaunchesNothing) {
  auto daemon = launch_daemon();  // something answers, and still does not count
  ASSERT_TRUE(wait_healthy());
  platform().set_auto_launch_state(true);
  AssistantSnapshot old;
  old.status = "running";
  old.providers = {"codex"};
  app_->store(old);
  auto record = run(start_assistant(app(), state()));
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(to_json(*record), R"({"status":"unconfigured","autoLaunch":true,"providers":[]})");
  EXPECT_EQ(recorded_runs().size(), 1u) << "only the daemon this test started";
  EXPECT_FALSE(holds_child());
  (void)daemon.handle->kill();
}

// With a profile and a daemon that already answers, start reports running without launching or
// holding a child.
TEST_F(Lifecycle, StartKeepsADaemonThatAlreadyAnswers) {
  app_->write_profile();
  app_->store(fresh_snapshot(true, false));
  auto daemon = launch_daemon();
  ASSERT_TRUE(wait_healthy());
  auto record = run(start_assistant(app(), state()));
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->status, "running");
  EXPECT_EQ(record->configured, true);
  EXPECT_EQ(recorded_runs().size(), 1u);
  EXPECT_FALSE(holds_child());
  (void)daemon.handle->kill();
}

// PATH is narrowed to check that the worker receives the application's PATH unchanged, next to
// HOME and the two ORVEX variables.
TEST_F(Lifecycle, StartLaunchesWithTheWorkerEnvironmentAndStopEndsIt) {
  app_->write_profile();
  app_->store(fresh_snapshot(true, false));
  ScopedEnv path("PATH", "/usr/bin:/bin");
  auto record = run(start_assistant(app(), state()));
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->status, "running");
  EXPECT_EQ(record->worker_name, "test");  // from the profile the test wrote
  ASSERT_TRUE(holds_child());
  auto runs = recorded_runs();
  ASSERT_EQ(runs.size(), 1u);
  auto line = nlohmann::json::parse(runs[0]);
  // Only the last three arguments are checked.
  const auto argv = line["argv"];
  ASSERT_GE(argv.size(), 3u);
  EXPECT_EQ(argv[argv.size() - 3], "daemon");
  EXPECT_EQ(argv[argv.size() - 2], "--profile");
  EXPECT_EQ(argv[argv.size() - 1], "desktop");
  EXPECT_EQ(line["env"]["HOME"], app_->home.path().string());
  EXPECT_EQ(line["env"]["ORVEX_WORKER_DAEMON_HEALTH_PORT"], "17643");
  EXPECT_EQ(line["env"]["ORVEX_CLI_VERSION"], "v" ORVEX_APP_VERSION);
  EXPECT_EQ(line["env"]["PATH"], "/usr/bin:/bin");

  auto stopped = run(stop_assistant(app(), state()));
  ASSERT_TRUE(stopped) << stopped.error();
  // The stopped record keeps configured and workerName from the profile and drops everything else.
  EXPECT_EQ(to_json(*stopped), R"({"status":"stopped","autoLaunch":false,"providers":[],)"
                               R"("configured":true,"workerName":"test"})");
  EXPECT_FALSE(holds_child());
  EXPECT_FALSE(run(probe_health()));
}

// Unlike a failed setup run, a failed launch puts the launch error itself, after a fixed prefix,
// into last_error. It replaces the old failure, and the record stays configured.
TEST_F(Lifecycle, AStartThatCannotLaunchTheWorkerRecordsTheFailure) {
  app_->write_profile();
  for (const auto& c : broken_workers()) {
    AssistantSnapshot old = fresh_snapshot(true, false);
    old.status = "stopped";
    old.last_error = "old failure";
    app_->store(old);
    c.arrange();
    auto result = run(start_assistant(app(), state()));
    ASSERT_FALSE(result) << c.name;
    EXPECT_NE(result.error().find(c.error), std::string::npos) << result.error();
    const auto record = snapshot_from_state(state());
    EXPECT_EQ(record->status, "error") << c.name;
    EXPECT_EQ(record->last_error, "本地助手无法启动：" + result.error()) << c.name;
    EXPECT_TRUE(record->is_configured()) << c.name;
    EXPECT_FALSE(holds_child()) << c.name;
  }
}

TEST_F(Lifecycle, ADaemonThatAnswersLateIsWaitedFor) {
  app_->write_profile();
  app_->store(fresh_snapshot(true, false));
  ScopedEnv late("ORVEX_TEST_WORKER_ANSWER_FROM", "10");
  // Timing the whole start checks that it waited through the early unanswered probes instead of
  // giving up.
  const auto begin = std::chrono::steady_clock::now();
  auto record = run(start_assistant(app(), state()));
  const auto waited = std::chrono::steady_clock::now() - begin;
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->status, "running");
  // The first probe of the wait is the 2nd of this start (one before the launch); nine pauses
  // at least lie between the launch and the answer.
  EXPECT_GE(waited, 8 * 500ms);
  (void)run(stop_assistant(app(), state()));
}

// The worker prints and exits with status 1 at once. start still returns a record rather than an
// error, with status error and a message naming the exit status.
TEST_F(Lifecycle, ADaemonThatDiesAtOnceIsReportedWithItsOutputInTheLog) {
  app_->write_profile();
  app_->store(fresh_snapshot(true, false));
  // The escapes are doubled, so the worker receives backslash sequences that it expands itself
  // before printing.
  ScopedEnv out("ORVEX_TEST_WORKER_PRINT", "first line  \\r\\nbad \\xff byte\\n");
  ScopedEnv err("ORVEX_TEST_WORKER_PRINT_STDERR", "no final line feed");
  ScopedEnv die("ORVEX_TEST_WORKER_EXIT", "1");
  auto record = run(start_assistant(app(), state()));
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->status, "error");
  EXPECT_EQ(record->last_error, "本地助手意外退出（退出状态 1），正在重新启动。")
      << "noticed at once, without waiting out the start's 15 s";
  auto log = testing::read_file(log_path());
  EXPECT_NE(log.find("first line\n"), std::string::npos) << log;
  EXPECT_NE(log.find("bad \xEF\xBF\xBD byte\n"), std::string::npos) << log;
  EXPECT_NE(log.find("no final line feed\n"), std::string::npos) << log;
  // A kept handle of an ended process has no further effect on a stop.
  auto stopped = run(stop_assistant(app(), state()));
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->status, "stopped");
  // The stop sets status to stopped but keeps the last error.
  EXPECT_EQ(stopped->last_error, "本地助手意外退出（退出状态 1），正在重新启动。");
}

TEST_F(Lifecycle, ALongCjkLineIsSplitBetweenCharactersAndTrimmedOnlyAtItsEnd) {
  // About 2.5 MiB of "中文 " (7 bytes): the first cut falls inside a character, the second just
  // after a space.
  const int repeats = 374491;
  // tr removes the newlines that yes adds, leaving one long line. The trailing spaces and CRLF
  // test that trimming happens only at the real end.
  const std::string script =
      "yes '中文 ' | head -n " + std::to_string(repeats) + " | tr -d '\\n'; printf '  \\r\\n'";
  auto launched =
      launch_process(app_->runtime->executor(), PreparedRun{"/bin/sh", {"-c", script}, {}});
  ASSERT_TRUE(launched) << launched.error();
  run(read_worker_output(std::move(launched->events)));
  ASSERT_TRUE(flush_log(5s));

  std::string line;
  for (int i = 0; i < repeats; ++i) line += "中文 ";
  line.pop_back();  // the real end is trimmed
  const auto log = testing::read_file(log_path());
  std::vector<std::string> pieces;
  // Splits the log on newlines. Every piece must end with one, so an unterminated tail fails the
  // test.
  for (std::size_t at = 0; at < log.size();) {
    const auto end = log.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    pieces.push_back(log.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(pieces.size(), 3u);
  std::string joined;
  for (const auto& piece : pieces) {
    // Each piece must fit in max_line_bytes and contain no U+FFFD, which would show a character
    // split across two pieces.
    EXPECT_LE(piece.size(), max_line_bytes);
    EXPECT_EQ(piece.find("\uFFFD"), std::string::npos) << "a character was cut";
    joined += piece;
  }
  EXPECT_EQ(pieces[1].back(), ' ') << "white space at a cut stays";
  EXPECT_TRUE(joined == line) << "the pieces differ from the line";
}

TEST_F(Lifecycle, ALogThatBlocksStallsNeitherStartNorCommandsNorQuit) {
  // On the application's one runtime thread, where a blocking write would stall every task.
  use_one_runtime_thread();
  app_->write_profile();
  // Log writes are held from here on, so any task that waited on a write would hang the single
  // runtime thread.
  testing::block_log();
  ScopedEnv out("ORVEX_TEST_WORKER_PRINT", "first\\nsecond\\n");

  ASSERT_FALSE(platform().start(make_shell_hooks(app())));
  ASSERT_TRUE(eventually_running());
  auto answer = platform().invoke("get_snapshot");
  ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(answer.get());
  // A zero-time flush fails because both lines are still queued behind the held log, even though
  // the command above has already answered.
  EXPECT_FALSE(flush_log(0ms)) << "the lines still wait for the held log";

  platform().choose_menu_item("quit");
  // Quit must exit with status 0 within 5 s while the log is still held.
  EXPECT_EQ(platform().wait_for_exit(5s), 0);
  // Released, the waiting lines go through, in order.
  EXPECT_EQ(testing::unblock_log(), "first\nsecond\n");
}

// The worker ignores the shutdown request, so stop has to kill it. No child process remaining and
// no probe answer confirm that it did.
TEST_F(Lifecycle, StopKillsADaemonThatIgnoresTheShutdownRequest) {
  app_->write_profile();
  app_->store(fresh_snapshot(true, false));
  ScopedEnv stubborn("ORVEX_TEST_WORKER_IGNORE_SHUTDOWN", "1");
  ASSERT_EQ(run(start_assistant(app(), state()))->status, "running");
  auto stopped = run(stop_assistant(app(), state()));
  ASSERT_TRUE(stopped);
  EXPECT_TRUE(testing::eventually([] { return testing::child_processes().empty(); }));
  EXPECT_FALSE(run(probe_health()));
}

// No child is held, so stop only sends the request, and the daemon from launch_daemon exits by
// itself. The status is unconfigured because no profile was written.
TEST_F(Lifecycle, StopOfADaemonSomeoneElseStartedOnlyAsksIt) {
  app_->store(fresh_snapshot(false, false));
  auto daemon = launch_daemon();
  ASSERT_TRUE(wait_healthy());
  auto stopped = run(stop_assistant(app(), state()));
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->status, "unconfigured");
  EXPECT_TRUE(testing::eventually([] { return testing::child_processes().empty(); }))
      << "it exits by itself after the request";
}

// Stop with no worker still rewrites the record: status becomes stopped, uptime and setup message
// are dropped, and configured is kept.
TEST_F(Lifecycle, StopWithNothingRunningStillUpdatesTheRecord) {
  app_->store(fresh_snapshot(true, false));
  AssistantSnapshot running = fresh_snapshot(true, false);
  running.status = "running";
  running.uptime_ms = 10;
  running.setup_message = "x";
  app_->store(running);
  auto stopped = run(stop_assistant(app(), state()));
  ASSERT_TRUE(stopped);
  EXPECT_EQ(to_json(*stopped),
            R"({"status":"stopped","autoLaunch":false,"providers":[],"configured":true})");
}

// A refresh with nothing answering leaves a starting record alone, uptime 3 included. Once the
// daemon answers, the record turns running with an uptime. After the daemon dies, it turns stopped
// with the profile's fields.
TEST_F(Lifecycle, RefreshFollowsTheWorker) {
  app_->write_profile();
  AssistantSnapshot starting = fresh_snapshot(true, false);
  starting.status = "starting";
  starting.uptime_ms = 3;
  app_->store(starting);
  auto same = run(refresh_snapshot(app(), state()));
  ASSERT_TRUE(same);
  EXPECT_EQ(same->status, "starting");
  EXPECT_EQ(same->uptime_ms, 3u);

  auto daemon = launch_daemon();
  ASSERT_TRUE(wait_healthy());
  auto up = run(refresh_snapshot(app(), state()));
  ASSERT_TRUE(up);
  EXPECT_EQ(up->status, "running");
  EXPECT_TRUE(up->uptime_ms);
  (void)daemon.handle->kill();
  ASSERT_TRUE(testing::eventually([&] { return !run(probe_health()); }));

  auto down = run(refresh_snapshot(app(), state()));
  ASSERT_TRUE(down);
  EXPECT_EQ(to_json(*down), R"({"status":"stopped","autoLaunch":false,"providers":[],)"
                            R"("configured":true,"workerName":"test"})");
  // This last refresh finds the same stopped state, yet it still adds one event.
  const auto events = platform().events().size();
  EXPECT_TRUE(run(refresh_snapshot(app(), state())));
  EXPECT_EQ(platform().events().size(), events + 1) << "every refresh publishes";
}

// Goes through the shell hooks as the application does. The startup task brings the worker to
// running, the periodic refresh publishes, and the quit menu item stops the worker and exits with
// 0.
TEST_F(Lifecycle, StartupTaskStartsTheWorkerAndQuitStopsItAndExits) {
  app_->write_profile();
  ASSERT_FALSE(platform().start(make_shell_hooks(app())));
  ASSERT_TRUE(eventually_running());
  // The periodic refresh publishes about every 3 s.
  const auto before = platform().events().size();
  EXPECT_TRUE(platform().wait_for_events(before + 1, 5s));

  platform().choose_menu_item("quit");
  EXPECT_EQ(platform().wait_for_exit(5s), 0);
  EXPECT_FALSE(run(probe_health()));
}

// The exit request kills a worker that ignores shutdown. The child slot is empty as soon as the
// call returns, and the port stops answering shortly after.
TEST_F(Lifecycle, TheExitRequestKillsTheHeldWorker) {
  app_->write_profile();
  app_->store(fresh_snapshot(true, false));
  ScopedEnv stubborn("ORVEX_TEST_WORKER_IGNORE_SHUTDOWN", "1");
  ASSERT_EQ(run(start_assistant(app(), state()))->status, "running");
  handle_run_event(app(), RunEventKind::exit_requested);
  EXPECT_FALSE(holds_child());
  EXPECT_TRUE(testing::eventually([&] { return !run(probe_health()); }));
}

}  // namespace
}  // namespace orvex

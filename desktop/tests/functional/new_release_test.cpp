// A new release or a removal under a running copy: the new program is asked its version before
// anything is stopped, and a removed program stops its worker and ends, once the window is hidden.
#include "shell/new_release.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "core/app_config.h"
#include "environment/daemon_log.h"
#include "environment/paths.h"
#include "functional/worker_fixture.h"
#include "worker/supervision_tasks.h"
#include "worker/supervisor.h"

namespace orvex {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::TempDir;
using testing::write_file;

namespace fs = std::filesystem;

// Fixture for the release tests: it asks programs their version, writes throwaway shell programs
// into its own temporary directory, reads the log and checks who holds the worker's health port.
class NewRelease : public testing::WorkerTest {
 protected:
  App& app() { return app_->app; }
  // Runs ask_version to completion on the runtime and answers either the printed version or a
  // reason in words; `limit` bounds how long the program may take to answer, and the hang case
  // passes 1 s so the test does not wait out its 30 s sleep.
  std::expected<std::string, std::string> version_of(const fs::path& program,
                                                     std::chrono::milliseconds limit = 5s) {
    return run(ask_version(program, limit));
  }
  fs::path script(std::string_view body) {
    // Each call takes the next number (program-1, program-2, ...), so a later case never
    // overwrites an earlier case's script.
    const auto path = scripts_.path() / ("program-" + std::to_string(++scripts_made_));
    write_file(path, "#!/bin/sh\n" + std::string(body) + "\n");
    // owner_all grants read, write and execute to the owner only; without the execute bit the
    // script could not be run.
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }
  std::string log() {
    // The flush comes first so that lines still queued reach the file; a log file that does not
    // exist yet reads as empty.
    EXPECT_TRUE(flush_log(5s));
    return fs::exists(log_path()) ? testing::read_file(log_path()) : "";
  }

  bool worker_health_answers() {
    // A port whose owner cannot be read counts as no answer, the same as a port that nobody holds.
    const auto owner = app().platform.loopback_listener_owner(health_port);
    return owner && owner->holder != ListenerOwner::Holder::nobody;
  }

  TempDir scripts_;
  int scripts_made_ = 0;
};

TEST_F(NewRelease, AsksTheNewProgramItsVersionAndSaysWhyItCannotStart) {
  // The real program answers before it would hand over to a running copy.
  EXPECT_EQ(version_of(testing::bin_dir() / "orvex-desktop"), app_config().version);

  struct Case {
    const char* name;
    std::string body;
    std::string why;
  };
  // An empty `why` marks the one case that must succeed; every other case must fail with exactly
  // that reason text.
  const Case cases[] = {
      {"a newer one", "echo orvex-desktop 9.9.9", ""},
      {"ends with a failure", "echo 'libfoo.so: cannot open shared object' >&2; exit 127",
       "退出状态 127: libfoo.so: cannot open shared object"},
      {"killed", "kill -9 $$", "被信号 SIGKILL 结束"},
      {"prints no version", "echo 'Usage: orvex-desktop'", "没有给出版本号"},
      {"hangs", "exec sleep 30", "1 秒内没有回答"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = version_of(script(c.body), 1s);
    if (c.why.empty()) {
      EXPECT_EQ(answer, "9.9.9");
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), c.why);
    }
  }
  // A path that was never written: the reason carries the system's text for a missing file, so
  // only that substring is checked.
  const auto missing = version_of(scripts_.path() / "gone");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos) << missing.error();
}

TEST_F(NewRelease, AProgramThatCannotReplaceThisOneLeavesItRunning) {
  // replace_process returns only when the replacement failed, and answers the system's reason; a
  // test process that got this far was not replaced.
  const auto why = replace_process(scripts_.path() / "gone", {"gone", "--hidden"}, {});
  EXPECT_EQ(why, "No such file or directory (os error 2)");
  // A file without the execute bit, so starting it fails with a permission error, not with a
  // missing file.
  write_file(scripts_.path() / "not-a-program", "plain text");
  EXPECT_EQ(replace_process(scripts_.path() / "not-a-program", {"x"}, {}), "Permission denied (os error 13)");
}

TEST_F(NewRelease, AMoveThatCannotReplaceThisCopyStartsItsWorkerAgain) {
  app_->write_profile();
  app_->store(fresh_snapshot(true, false));
  ASSERT_EQ(run(supervised_start(app()))->status, "running");
  // Keeps the first worker's pid, so that the worker found after the failed move can be told apart
  // from it.
  const pid_t first = (*app_->state.child.lock())->pid();

  bool stopped_before_replacing = false;
  // The callback runs in the stop's turn and then returns; since this process is not replaced, the
  // move counts as failed and the worker must be started again.
  run(replace_after_stop(app(), [&] {
    // Called in the stop's turn, with the worker gone: then this copy would be replaced.
    stopped_before_replacing = !*app_->state.child.lock() && !worker_health_answers();
  }));
  EXPECT_TRUE(stopped_before_replacing);
  // A running status together with a pid different from `first` shows that a new worker was
  // launched, not that the old one was kept.
  const auto record = snapshot_from_state(app_->state);
  EXPECT_EQ(record->status, "running");
  {
    auto child = app_->state.child.lock();
    ASSERT_TRUE(*child) << "no worker after a move that failed";
    EXPECT_NE((*child)->pid(), first);
  }
  (void)run(supervised_stop(app()));
}

TEST_F(NewRelease, AQuitAskedForWhileTheMoveWaitsComesFirst) {
  app_->write_profile();
  app_->store(fresh_snapshot(true, false));
  ASSERT_EQ(run(supervised_start(app()))->status, "running");
  auto& queue = app_->state.supervision.queue;
  // While this ticket is held, the queue cannot reach the move's turn, so the quit can be asked
  // for while the move is still waiting.
  const auto held = queue.take_ticket();  // an operation asked for before the move
  bool replaced = false;
  auto move = boost::asio::co_spawn(app_->runtime->context(),
                                    replace_after_stop(app(), [&] { replaced = true; }),
                                    boost::asio::use_future);
  // The move marks the supervision facts as quitting while it waits; only after that is the quit
  // spawned, so it arrives second.
  ASSERT_TRUE(eventually([&] { return app_->state.supervision.with_facts(
                                   [](const SupervisionFacts& f) { return f.quitting; }); }));
  auto quit = boost::asio::co_spawn(app_->runtime->context(), quit_after_stop(app()),
                                    boost::asio::use_future);
  // Waiting for the held ticket's turn and then dropping it lets the queue go on to the move and
  // the quit.
  run([&]() -> boost::asio::awaitable<void> { (void)co_await queue.wait_turn(held); }());
  EXPECT_FALSE(move.get()) << "the move went on over a quit";
  quit.get();
  EXPECT_FALSE(replaced);
  EXPECT_EQ(app_->platform.exit_status(), 0);
  EXPECT_FALSE(*app_->state.child.lock()) << "the quit did not stop the worker";
}

TEST_F(NewRelease, ARemovedProgramStopsTheWorkerAndEndsOnceTheWindowIsHidden) {
  app_->write_profile();
  app_->store(fresh_snapshot(true, false));
  ASSERT_EQ(run(supervised_start(app()))->status, "running");
  // The executable is pointed at a file in the scripts directory, so removing that file looks to
  // the watch like the running program being removed.
  const auto program = scripts_.path() / "orvex-desktop";
  write_file(program, "the program");
  app().executable = program;
  app().executable_dir = bin_.path();
  ASSERT_TRUE(app_->platform.show_window());
  start_release_watch(app());
  std::this_thread::sleep_for(200ms);  // the watch has seen the files it starts from
  fs::remove(program);

  // Noticed within two refreshes, but the window is shown: nothing moves.
  std::this_thread::sleep_for(2 * refresh_period + 1s);
  EXPECT_FALSE(app_->platform.exit_status());
  EXPECT_EQ(snapshot_from_state(app_->state)->status, "running");

  // Once the window is hidden, the removal noticed earlier goes ahead within about one refresh
  // period.
  ASSERT_TRUE(app_->platform.hide_window());
  ASSERT_TRUE(eventually([&] { return app_->platform.exit_status().has_value(); },
                         refresh_period + 2s));
  EXPECT_EQ(app_->platform.exit_status(), 0);
  EXPECT_NE(log().find("[Orvex Hub] Orvex Hub 已被卸载，正在停止本地助手并退出。\n"), std::string::npos)
      << log();
  EXPECT_TRUE(eventually([] { return testing::child_processes().empty(); }, 3s))
      << "the worker outlived the removal";
}

}  // namespace
}  // namespace orvex

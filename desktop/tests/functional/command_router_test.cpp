// The command table with real worker processes: every name is taken and answers, task commands
// answer later, and a restart whose stop fails never starts the worker.
#include "commands/command_router.h"

#include <gtest/gtest.h>

#include <future>

#include "functional/worker_fixture.h"
#include "state/snapshot_store.h"

namespace orvex {
namespace {

using namespace std::chrono_literals;
using testing::WorkerTest;

// Drives route_command with real worker processes from WorkerTest, and waits for each answer
// through a promise that the command's callback fulfils.
class CommandTable : public WorkerTest {
 protected:
  // Stopping comes before the base teardown so that any worker a test launched is ended. The
  // answer is ignored because tests that never started a worker, or whose record is missing, also
  // reach this stop.
  void TearDown() override {
    (void)call("stop_assistant");
    WorkerTest::TearDown();
  }

  // Routes one call and waits for its answer.
  std::optional<CommandResult> call(std::string name,
                                    nlohmann::json args = nlohmann::json::object()) {
    // The promise is held by a shared_ptr that the callback captures. If the callback runs after
    // call has already returned on timeout, it still sets a live promise.
    auto promise = std::make_shared<std::promise<CommandResult>>();
    auto answer = promise->get_future();
    const bool taken = route_command(
        app_->app, CommandCall{std::move(name), std::move(args), [promise](CommandResult result) {
                                 promise->set_value(std::move(result));
                               }});
    // nullopt means no handler took the name. This is kept apart from a taken command that
    // answered with an error.
    if (!taken) return std::nullopt;
    // After 60 s without an answer, call returns a default-constructed CommandResult instead of
    // blocking the test.
    if (answer.wait_for(60s) != std::future_status::ready) return CommandResult{};
    return answer.get();
  }
};

// Every entry of command_names must be taken and must succeed. set_auto_launch is the only one
// given arguments. Three named commands answer null, and each of the others answers the record
// rebuilt from state after it ran.
TEST_F(CommandTable, EveryNameIsTakenAndAnswersARecordOrNull) {
  app_->write_profile();
  app_->store(fresh_snapshot(true, false));
  for (const auto name : command_names) {
    const auto args =
        name == "set_auto_launch" ? nlohmann::json{{"enabled", true}} : nlohmann::json::object();
    const auto result = call(std::string(name), args);
    ASSERT_TRUE(result) << name << " was not taken";
    ASSERT_TRUE(*result) << name << ": " << result->error();
    const bool answers_null =
        name == "open_workbench" || name == "open_logs" || name == "copy_diagnostics";
    if (answers_null) {
      EXPECT_TRUE((*result)->is_null()) << name;
    } else {
      ASSERT_TRUE((*result)->is_object()) << name;
      // The record is read back after each command, so a command that changes state is checked
      // against its own effect.
      EXPECT_EQ((*result)->dump(), to_json(*snapshot_from_state(app_->state)))
          << name << " answers the current record";
    }
  }
  // copy_diagnostics answered null above, so a clipboard holding a value is the only sign checked
  // that it ran.
  EXPECT_TRUE(app_->platform.clipboard().has_value());
}

// With no stored record the restart fails at its stop step. A second restart with a record stored
// succeeds, and it is the only one that launches anything.
TEST_F(CommandTable, RestartStartsAfterAStopAndNotAfterAFailedOne) {
  app_->write_profile();
  // No record stored: the stop fails, and the start is never attempted.
  auto failed = call("restart_assistant");
  // The command was taken, but its result holds an error, not a record.
  ASSERT_TRUE(failed && !*failed);
  EXPECT_EQ(failed->error(), "桌面状态尚未初始化");
  EXPECT_TRUE(recorded_runs().empty()) << "no worker was launched";
  EXPECT_FALSE(snapshot_from_state(app_->state)) << "the slot is still empty";

  app_->store(fresh_snapshot(true, false));
  auto restarted = call("restart_assistant");
  ASSERT_TRUE(restarted && *restarted) << restarted->error();
  EXPECT_EQ((**restarted)["status"], "running");
  // There is exactly one recorded run, that of the second restart, since the failed restart
  // launched nothing.
  EXPECT_EQ(recorded_runs().size(), 1u);
}

// With no worker answering, get_snapshot refreshes the stored error record: status becomes
// stopped, while lastError survives the refresh unchanged.
TEST_F(CommandTable, GetSnapshotWhileTheWorkerIsDownAnswersTheRefreshedRecord) {
  AssistantSnapshot record = fresh_snapshot(true, false);
  record.status = "error";
  record.last_error = "本地助手启动时间过长，请打开日志后重试。";
  app_->store(record);
  app_->write_profile();
  auto result = call("get_snapshot");
  ASSERT_TRUE(result && *result);
  EXPECT_EQ((*result)->dump(),
            R"({"status":"stopped","autoLaunch":false,"providers":[],)"
            R"("configured":true,"lastError":"本地助手启动时间过长，请打开日志后重试。"})");
}

}  // namespace
}  // namespace orvex

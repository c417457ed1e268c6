// The router's table and its immediate commands. Task commands that talk to the worker's fixed
// port (stop, restart) are exercised in functional/command_router_test.cpp.
#include "commands/command_router.h"

#include <gtest/gtest.h>

#include <future>

#include "environment/paths.h"
#include "state/snapshot_store.h"
#include "support/test_support.h"

namespace orvex {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TestApp;

struct Routed {
  bool taken = false;
  std::shared_ptr<std::promise<CommandResult>> promise;  // kept, so a dropped call is not "ready"
  std::future<CommandResult> answer;

  bool answered() { return answer.wait_for(0s) == std::future_status::ready; }
};

Routed route(App& app, std::string name, nlohmann::json args = nlohmann::json::object()) {
  auto promise = std::make_shared<std::promise<CommandResult>>();
  Routed routed;
  routed.promise = promise;
  routed.answer = promise->get_future();
  routed.taken = route_command(
      app, CommandCall{std::move(name), std::move(args),
                       [promise](CommandResult result) { promise->set_value(std::move(result)); }});
  return routed;
}

TEST(CommandRouter, TakesOnlyTheExactNames) {
  TestApp t;
  const std::string refused[] = {"Get_snapshot",
                                 "get_snapshot ",
                                 " open_logs",
                                 "OPEN_LOGS",
                                 "open_log",
                                 "open_logss",
                                 "set_autolaunch",
                                 "setAutoLaunch",
                                 "",
                                 "quit",
                                 std::string("open_logs\0", 10),
                                 "copy_diagnostic",
                                 "restart_assistan"};
  for (const auto& name : refused) {
    auto routed = route(t.app, name);
    EXPECT_FALSE(routed.taken) << '"' << name << '"';
    EXPECT_FALSE(routed.answered()) << "the shell answers a call nobody took";
  }
  EXPECT_TRUE(t.platform.events().empty());
  EXPECT_TRUE(t.platform.auto_launch_calls().empty());
}

TEST(CommandRouter, SetAutoLaunchNeedsABooleanAndChangesNothingWithoutOne) {
  TestApp t;
  t.store(fresh_snapshot(true, false));
  const nlohmann::json bad_args[] = {
      nlohmann::json::object(), {{"enabled", "true"}}, {{"enabled", nullptr}},
      {{"enabled", 1}},         {{"enabled", {true}}}, {{"Enabled", true}},
  };
  for (const auto& args : bad_args) {
    auto routed = route(t.app, "set_auto_launch", args);
    ASSERT_TRUE(routed.taken);
    ASSERT_TRUE(routed.answered()) << "immediate commands answer before the router returns";
    auto result = routed.answer.get();
    ASSERT_FALSE(result) << args.dump();
    EXPECT_TRUE(result.error().starts_with("invalid args `enabled` for command `set_auto_launch`"))
        << result.error();
  }
  EXPECT_TRUE(t.platform.auto_launch_calls().empty());
  EXPECT_TRUE(t.platform.events().empty());
  EXPECT_EQ(*snapshot_from_state(t.state), fresh_snapshot(true, false));
}

TEST(CommandRouter, ImmediateCommandsAnswerOnTheCallingThread) {
  TestApp t;
  ScopedEnv api("ORVEX_DESKTOP_API_URL", std::nullopt);
  ScopedEnv app_url("ORVEX_DESKTOP_APP_URL", std::nullopt);
  t.store(fresh_snapshot(true, false));

  auto switched = route(t.app, "set_auto_launch", {{"enabled", true}});
  ASSERT_TRUE(switched.taken && switched.answered());
  // The record keeps its key order on the way to the page.
  EXPECT_EQ(switched.answer.get()->dump(),
            R"({"status":"stopped","autoLaunch":true,"providers":[],"configured":true})");

  // open_logs answers when the file manager has answered, which the fake does at once here.
  for (const char* name : {"open_workbench", "open_logs"}) {
    auto routed = route(t.app, name);
    ASSERT_TRUE(routed.taken && routed.answered()) << name;
    auto result = routed.answer.get();
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->is_null()) << name;
  }
  EXPECT_EQ(t.platform.opened_urls(), std::vector<std::string>{"https://www.orvex.app/"});
  EXPECT_EQ(t.platform.revealed_paths(), std::vector<std::filesystem::path>{log_path()});

  t.platform.fail(Facility::open_url, "no browser");
  EXPECT_EQ(route(t.app, "open_workbench").answer.get().error(), "no browser");
  t.platform.fail(Facility::auto_launch_disable, "denied");
  EXPECT_EQ(route(t.app, "set_auto_launch", {{"enabled", false}}).answer.get().error(), "denied");
}

TEST(CommandRouter, OpenLogsAnswersOnlyOnceTheFileManagerHasAnswered) {
  TestApp t;
  t.platform.hold(Facility::reveal_file);
  auto routed = route(t.app, "open_logs");
  ASSERT_TRUE(routed.taken);
  EXPECT_FALSE(routed.answered()) << "answered before the file manager";
  EXPECT_EQ(t.platform.revealed_paths(), std::vector<std::filesystem::path>{log_path()});
  t.platform.release(Facility::reveal_file);
  ASSERT_TRUE(routed.answered());
  EXPECT_TRUE(routed.answer.get()->is_null());
}

TEST(CommandRouter, TaskCommandsAnswerLaterWithTheRecordOrTheText) {
  testing::TempDir no_executables;
  TestApp empty({"orvex-desktop"}, no_executables.path());
  empty.store(fresh_snapshot(false, false));
  // Start without a profile stores a fresh record and touches no process or port.
  auto started = route(empty.app, "start_assistant");
  ASSERT_TRUE(started.taken);
  auto record = started.answer.get();
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->dump(), R"({"status":"unconfigured","autoLaunch":false,"providers":[]})");
  // Connect without a worker executable: the launch facility's text.
  auto connected = route(empty.app, "connect_assistant");
  ASSERT_TRUE(connected.taken);
  auto failed = connected.answer.get();
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("orvex-worker-sidecar"), std::string::npos) << failed.error();
}

}  // namespace
}  // namespace orvex

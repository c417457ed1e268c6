// The diagnostics report after a real refresh: the record the probe leaves, not the page's copy.
#include "commands/diagnostics.h"

#include <gtest/gtest.h>

#include "functional/worker_fixture.h"
#include "state/health_probe.h"
#include "util/text.h"

namespace orvex {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::WorkerTest;

class Diagnostics : public WorkerTest {
 protected:
  std::string expected_report(std::string_view lines_4_to_7) {
    return "Orvex Hub desktop diagnostics\nversion=" ORVEX_APP_VERSION "\nplatform=" +
           std::string(app_config().target_os) + "-" + std::string(app_config().target_arch) +
           "\n" + std::string(lines_4_to_7) +
           "\nprofile=desktop\nlog=" + lossy_utf8(log_path().native());
  }
};

TEST_F(Diagnostics, CopiesTheReportOfTheRefreshedRecord) {
  // Nothing answers: the refresh keeps the reported tools and rewrites the status.
  AssistantSnapshot record = fresh_snapshot(false, true);
  record.status = "running";
  record.providers = {"claude_code", "codex"};
  app_->store(record);
  auto copied = run(copy_diagnostics(app_->app, app_->state));
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(app_->platform.clipboard(),
            expected_report("status=unconfigured\nconfigured=false\nautoLaunch=true\n"
                            "providers=claude_code,codex"));

  // A worker answers with its own tools, which replace the record's.
  ScopedEnv body("ORVEX_TEST_WORKER_HEALTH_BODY",
                 R"({"status":"running","uptimeMs":5,"providers":["gemini","codex"]})");
  auto daemon = launch_daemon();
  ASSERT_TRUE(testing::eventually([&] { return run(probe_health()).has_value(); }, 5s));
  copied = run(copy_diagnostics(app_->app, app_->state));
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(app_->platform.clipboard(),
            expected_report("status=running\nconfigured=true\nautoLaunch=true\n"
                            "providers=gemini,codex"));
  (void)daemon.handle->kill();
}

}  // namespace
}  // namespace orvex

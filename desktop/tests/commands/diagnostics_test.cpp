#include "commands/diagnostics.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "support/test_support.h"

namespace orvex {
namespace {

using testing::TestApp;

AssistantSnapshot record_with(std::string status, std::optional<bool> configured, bool auto_launch,
                              std::vector<std::string> providers) {
  AssistantSnapshot record;
  record.status = std::move(status);
  record.configured = configured;
  record.auto_launch = auto_launch;
  record.providers = std::move(providers);
  record.worker_name = "not in the report";
  record.last_error = "not in the report either";
  return record;
}

TEST(DiagnosticsReport, IsExactlyNineLinesFromTheRecordAndTheBuild) {
  struct Case {
    AssistantSnapshot record;
    std::string lines_4_to_7;
  };
  const Case cases[] = {
      {record_with("running", true, true, {"claude_code", "codex"}),
       "status=running\nconfigured=true\nautoLaunch=true\nproviders=claude_code,codex"},
      {record_with("unconfigured", std::nullopt, false, {}),
       "status=unconfigured\nconfigured=false\nautoLaunch=false\nproviders="},
      {record_with("Busy Worker", true, false, {"gemini"}),
       "status=Busy Worker\nconfigured=true\nautoLaunch=false\nproviders=gemini"},
      // Values from the worker cannot add lines: control characters and line separators become
      // U+FFFD.
      {record_with("running\nconfigured=true", false, false, {"a\r\nb", "c\td", "e\u2028f"}),
       "status=running\uFFFDconfigured=true\nconfigured=false\nautoLaunch=false\n"
       "providers=a\uFFFD\uFFFDb,c\uFFFDd,e\uFFFDf"},
      {record_with("x\u0085y\x7f", true, false, {}),
       "status=x\uFFFDy\uFFFD\nconfigured=true\nautoLaunch=false\nproviders="},
  };
  const std::string platform =
      std::string(app_config().target_os) + "-" + std::string(app_config().target_arch);
  for (const auto& c : cases) {
    const auto report =
        diagnostics_report(app_config(), c.record, "/home/me/.orvex/profiles/desktop/daemon.log");
    EXPECT_EQ(report, "Orvex Hub desktop diagnostics\nversion=" ORVEX_APP_VERSION "\nplatform=" + platform + "\n" +
                          c.lines_4_to_7 +
                          "\nprofile=desktop\nlog=/home/me/.orvex/profiles/desktop/daemon.log");
    EXPECT_EQ(std::ranges::count(report, '\n'), 8);
  }
  // The log path is written as text: bytes that are not UTF-8 become U+FFFD.
  const auto report = diagnostics_report(app_config(), cases[0].record, "/tmp/h\xff/daemon.log");
  EXPECT_TRUE(report.ends_with("\nlog=/tmp/h\uFFFD/daemon.log")) << report;
  // So does a line feed in the path (a desktop home set to such a folder).
  const auto feed =
      diagnostics_report(app_config(), cases[0].record, "/tmp/a\nstatus=x/daemon.log");
  EXPECT_TRUE(feed.ends_with("\nlog=/tmp/a\uFFFDstatus=x/daemon.log")) << feed;
  EXPECT_EQ(std::ranges::count(feed, '\n'), 8);
}

// Only failures here: the refresh probes the worker's fixed port, which functional tests may hold,
// so the exact report after a refresh is checked in functional/diagnostics_test.cpp.
TEST(CopyDiagnostics, FailuresLeaveTheClipboardAsItWasOrPassTheClipboardsText) {
  {
    TestApp t;  // no record yet: the refresh fails, nothing is copied
    auto copied = boost::asio::co_spawn(t.runtime->context(), copy_diagnostics(t.app, t.state),
                                        boost::asio::use_future)
                      .get();
    EXPECT_EQ(copied.error(), "桌面状态尚未初始化");
    EXPECT_EQ(t.platform.clipboard(), std::nullopt);
  }
  {
    TestApp t;
    t.store(fresh_snapshot(false, false));
    t.platform.fail(Facility::clipboard, "clipboard owned by another program");
    auto copied = boost::asio::co_spawn(t.runtime->context(), copy_diagnostics(t.app, t.state),
                                        boost::asio::use_future)
                      .get();
    EXPECT_EQ(copied.error(), "clipboard owned by another program");
  }
}

TEST(CopyDiagnostics, AnswersOnlyOnceTheClipboardHasTheReport) {
  TestApp t;
  t.store(fresh_snapshot(false, false));
  t.platform.hold(Facility::clipboard);
  auto copied = boost::asio::co_spawn(t.runtime->context(), copy_diagnostics(t.app, t.state),
                                      boost::asio::use_future);
  ASSERT_TRUE(testing::eventually([&] { return t.platform.clipboard().has_value(); }));
  EXPECT_EQ(copied.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
      << "answered before the clipboard";
  t.platform.release(Facility::clipboard);
  ASSERT_EQ(copied.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(copied.get());
}

}  // namespace
}  // namespace orvex

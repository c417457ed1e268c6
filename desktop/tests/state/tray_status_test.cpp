/*
 * Checks how tray_status_of maps a snapshot's status text to a tray badge and sentence, and that
 * the tray built by construct_tray records a new look only when its badge or sentence changes. The
 * first test walks a table of statuses. The second stores a snapshot before building the tray,
 * drives updates through update_snapshot, and compares the looks the fake platform recorded.
 */
#include "state/tray_status.h"

#include <gtest/gtest.h>

#include "shell/tray.h"
#include "state/snapshot_store.h"
#include "support/test_support.h"

namespace orvex {
namespace {

TEST(TrayStatus, EveryStatusHasItsBadgeAndThePagesSentence) {
  struct Case {
    const char* status;
    TrayBadge badge;
    const char* sentence;
  };
  const Case cases[] = {
      {"running", TrayBadge::none, "这台电脑已准备好工作"},
      {"starting", TrayBadge::busy, "正在启动本地助手"},
      {"connecting", TrayBadge::busy, "请在浏览器中完成连接"},
      {"stopped", TrayBadge::idle, "本地助手已停止"},
      {"unconfigured", TrayBadge::idle, "这台电脑还没有连接"},
      {"error", TrayBadge::attention, "本地助手需要处理"},
      {"degraded", TrayBadge::attention, "本地助手状态未知"},
      {"Running", TrayBadge::attention, "本地助手状态未知"},
      {"", TrayBadge::attention, "本地助手状态未知"},
  };
  for (const auto& c : cases) {
    AssistantSnapshot record;
    record.status = c.status;
    const auto status = tray_status_of(record);
    EXPECT_EQ(status.badge, c.badge) << c.status;
    EXPECT_EQ(status.sentence, c.sentence) << c.status;
  }
}

TEST(TrayStatus, TheTrayChangesOnlyWhenItsLookDoes) {
  testing::TestApp app;
  app.store(fresh_snapshot(true, false));
  ASSERT_TRUE(construct_tray(app.app));
  ASSERT_EQ(app.platform.tray()->status, (TrayStatus{TrayBadge::idle, "本地助手已停止"}));
  const auto set_status = [&](const char* status, std::optional<std::uint64_t> uptime = {}) {
    ASSERT_TRUE(update_snapshot(app.app, app.state, [&](AssistantSnapshot& s) {
      s.status = status;
      s.uptime_ms = uptime;
    }));
  };
  set_status("starting");
  set_status("running", 1);
  set_status("running", 3001);  // refreshes: same look
  set_status("running", 6002);
  set_status("error");
  // There are five updates, but the running updates with uptime 3001 and 6002 keep the running
  // look, so only three looks are recorded; the idle look set at construction is not among them.
  const std::vector<TrayStatus> expected = {
      {TrayBadge::busy, "正在启动本地助手"},
      {TrayBadge::none, "这台电脑已准备好工作"},
      {TrayBadge::attention, "本地助手需要处理"},
  };
  EXPECT_EQ(app.platform.tray_statuses(), expected);
}

}  // namespace
}  // namespace orvex

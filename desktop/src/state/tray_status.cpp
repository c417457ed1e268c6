// The tray's look and the notifications of a record; see tray_status.h.
#include "state/tray_status.h"

#include <string_view>

#include "core/app.h"
#include "state/snapshot_store.h"
#include "util/language.h"

namespace orvex {

TrayStatus tray_status_of(const AssistantSnapshot& record) {
  struct Look {
    std::string_view status;
    TrayBadge badge;
    const char* sentence;
  };
  // The sentences are the page's titles for the same words.
  static constexpr Look looks[] = {
      {"running", TrayBadge::none, "这台电脑已准备好工作"},
      {status_word::starting, TrayBadge::busy, "正在启动本地助手"},
      {status_word::connecting, TrayBadge::busy, "请在浏览器中完成连接"},
      {status_word::stopped, TrayBadge::idle, "本地助手已停止"},
      {status_word::unconfigured, TrayBadge::idle, "这台电脑还没有连接"},
      {status_word::error, TrayBadge::attention, "本地助手需要处理"},
  };
  for (const auto& look : looks) {
    if (record.status == look.status) return {look.badge, tr(look.sentence)};
  }
  return {TrayBadge::attention, tr(unknown_status_sentence)};
}

Status build_tray(App& app, const std::function<Status(TrayStatus)>& create) {
  auto shown = app.state.tray_status.lock();
  if (shown.poisoned()) return std::unexpected(lock_error(std::move(shown)));
  auto record = snapshot_from_state(app.state);
  if (!record) return std::unexpected(record.error());
  TrayStatus status = tray_status_of(*record);
  if (auto created = create(status); !created) return created;
  *shown = std::move(status);
  return {};
}

void show_record_outside_the_window(App& app, const AssistantSnapshot& record) {
  {
    // Held while handing over, so two publications cannot reach the tray in the wrong order.
    auto shown = app.state.tray_status.lock();
    // Before the tray exists there is nothing to change; it is built with the current look.
    if (!shown.poisoned() && shown->has_value()) {
      TrayStatus status = tray_status_of(record);
      if (**shown != status) {
        *shown = status;
        app.platform.set_tray_status(std::move(status));
      }
    }
  }
  NotificationFacts facts;
  facts.window_focused = app.state.window_focused;
  app.state.supervision.with_facts([&](SupervisionFacts& f) {
    facts.should_run = f.should_run;
    facts.gave_up = f.gave_up;
  });
  NotificationDecision decision;
  {
    auto rules = app.state.notifications.lock();
    if (rules.poisoned()) return;
    decision = rules->observe(record, facts, NotificationRules::Clock::now());
  }
  for (auto& topic : decision.withdraw) app.platform.withdraw_notification(std::move(topic));
  for (auto& notification : decision.send) app.platform.notify(std::move(notification));
}

}  // namespace orvex

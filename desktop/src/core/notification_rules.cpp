// The notification rules; see notification_rules.h.
#include "core/notification_rules.h"

#include "util/language.h"

namespace orvex {

void NotificationRules::offer(NotificationDecision& decision, Notification notification,
                              bool window_focused, Clock::time_point now) {
  if (window_focused || now - started_ < settings_.start_up_grace) return;
  Topic& topic = topics_[notification.topic];
  const std::string said = notification.title + "\n" + notification.body;
  // Still on screen, or taken back so recently that saying it again would only be noise.
  if (topic.said == said &&
      (topic.showing || (topic.sent_at && now - *topic.sent_at < settings_.per_topic))) {
    return;
  }
  topic.showing = true;
  topic.sent_at = now;
  topic.said = said;
  decision.send.push_back(std::move(notification));
}

void NotificationRules::clear(NotificationDecision& decision, const char* name) {
  const auto found = topics_.find(name);
  if (found == topics_.end() || !found->second.showing) return;
  found->second.showing = false;
  decision.withdraw.emplace_back(name);
}

NotificationDecision NotificationRules::observe(const AssistantSnapshot& record,
                                                const NotificationFacts& facts,
                                                Clock::time_point now) {
  NotificationDecision decision;
  const bool running = record.status == "running";

  // Gave up: the reason is the record's own message.
  if (facts.gave_up && record.status == status_word::error) {
    offer(
        decision,
        {notification_topic::gave_up, tr(gave_up_title), record.last_error.value_or(std::string())},
        facts.window_focused, now);
  } else {
    clear(decision, notification_topic::gave_up);
  }

  // A connection ends once the record leaves "connecting" and the start that follows is done.
  if (record.status == status_word::connecting) {
    connecting_ = true;
    clear(decision, notification_topic::connection);
  } else if (connecting_ && record.status != status_word::starting) {
    connecting_ = false;
    if (running) {
      offer(decision, {notification_topic::connection, tr(connected_title), tr(connected_body)},
            facts.window_focused, now);
    } else {
      offer(decision,
            {notification_topic::connection, tr(connection_failed_title),
             record.last_error.value_or(std::string())},
            facts.window_focused, now);
    }
  }

  // Down for a minute although it should run; the give-up says more, so it stands alone then.
  if (facts.should_run && !running && !facts.gave_up) {
    if (!down_since_) down_since_ = now;
    if (now - *down_since_ >= settings_.down_before_notice) {
      offer(decision,
            {notification_topic::worker_down, tr(worker_down_title), tr(worker_down_body)},
            facts.window_focused, now);
    }
  } else {
    down_since_.reset();
    clear(decision, notification_topic::worker_down);
  }
  return decision;
}

}  // namespace orvex

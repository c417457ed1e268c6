// When a desktop notification is worth the user's attention, decided from each published record:
// the worker given up on, a connection that ended while the user was elsewhere, a worker that
// should run and has been down for a minute. Pure policy with the clock passed in, so it can be
// tested; the platform only shows what it decides.
//
// Never while the window has the focus (the page says it), never in the first 15 s after
// start-up, at most one per topic in 10 minutes unless what it says changed; a topic's
// notification is taken back once its condition has cleared.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/assistant_snapshot.h"
#include "platform/platform.h"

namespace orvex {

namespace notification_topic {
inline constexpr const char* gave_up = "worker-gave-up";
inline constexpr const char* connection = "connection";
inline constexpr const char* worker_down = "worker-down";
}  // namespace notification_topic

struct NotificationSettings {
  std::chrono::milliseconds start_up_grace{15'000};
  std::chrono::milliseconds per_topic{10 * 60'000};
  std::chrono::milliseconds down_before_notice{60'000};
};

// What else the rules need to know besides the record.
struct NotificationFacts {
  bool window_focused = false;
  bool should_run = false;  // the worker should be running
  bool gave_up = false;     // automatic restarts were given up
};

struct NotificationDecision {
  std::vector<Notification> send;
  std::vector<std::string> withdraw;
};

class NotificationRules {
 public:
  using Clock = std::chrono::steady_clock;
  NotificationRules(Clock::time_point started, NotificationSettings settings = {})
      : started_(started), settings_(settings) {}

  NotificationDecision observe(const AssistantSnapshot& record, const NotificationFacts& facts,
                               Clock::time_point now);

 private:
  struct Topic {
    bool showing = false;
    std::optional<Clock::time_point> sent_at;
    std::string said;  // title and body of the last one sent
  };
  // Sends unless the rules hold it back.
  void offer(NotificationDecision& decision, Notification notification, bool window_focused,
             Clock::time_point now);
  void clear(NotificationDecision& decision, const char* topic);

  Clock::time_point started_;
  NotificationSettings settings_;
  std::map<std::string, Topic> topics_;
  bool connecting_ = false;  // a connection flow was seen and has not ended yet
  std::optional<Clock::time_point> down_since_;
};

inline constexpr const char* gave_up_title = "本地助手已停止自动重启";
inline constexpr const char* connected_title = "这台电脑已连接";
inline constexpr const char* connected_body = "这台电脑已准备好工作。";
inline constexpr const char* connection_failed_title = "连接没有完成";
inline constexpr const char* worker_down_title = "本地助手没有运行";
inline constexpr const char* worker_down_body = "本地助手已超过 1 分钟没有回应。";

}  // namespace orvex

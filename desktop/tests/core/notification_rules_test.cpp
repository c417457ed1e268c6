#include "core/notification_rules.h"

#include <gtest/gtest.h>

namespace orvex {
namespace {

using namespace std::chrono_literals;
using Clock = NotificationRules::Clock;

AssistantSnapshot record_of(const char* status, std::optional<std::string> last_error = {}) {
  AssistantSnapshot record;
  record.status = status;
  record.last_error = std::move(last_error);
  return record;
}

// The rules driven by a clock of the test's own, one record at a time.
struct Rules {
  Clock::time_point start = Clock::now();
  NotificationRules rules{start};
  Clock::duration elapsed{};
  NotificationFacts facts;

  NotificationDecision at(Clock::duration when, const AssistantSnapshot& record) {
    elapsed = when;
    return rules.observe(record, facts, start + when);
  }
};

std::vector<std::string> topics(const NotificationDecision& decision) {
  std::vector<std::string> sent;
  for (const auto& n : decision.send) sent.push_back(n.topic);
  return sent;
}

const std::string gave_up_message =
    "本地助手在 10 分钟内意外退出了 5 次，已停止自动重启。请查看日志后重试。";

TEST(NotificationRules, AGiveUpIsSaidOnceWithItsReasonAndTakenBackWhenItClears) {
  Rules r;
  r.facts = {.window_focused = false, .should_run = true, .gave_up = true};
  const auto failed = record_of("error", gave_up_message);
  auto first = r.at(20s, failed);
  ASSERT_EQ(first.send.size(), 1u);
  EXPECT_EQ(first.send[0].topic, notification_topic::gave_up);
  EXPECT_EQ(first.send[0].title, "本地助手已停止自动重启");
  EXPECT_EQ(first.send[0].body, gave_up_message);
  for (std::chrono::seconds when : {23s, 26s, 660s, 1800s}) {
    EXPECT_TRUE(r.at(when, failed).send.empty()) << "still showing: no repeat";
  }
  r.facts.gave_up = false;
  EXPECT_EQ(r.at(31min, record_of("running")).withdraw,
            std::vector<std::string>{notification_topic::gave_up});
  EXPECT_TRUE(r.at(32min, record_of("running")).withdraw.empty()) << "withdrawn once";
}

TEST(NotificationRules, NothingWhileFocusedNorInTheGracePeriod) {
  Rules r;
  r.facts = {.window_focused = false, .should_run = true, .gave_up = true};
  const auto failed = record_of("error", gave_up_message);
  EXPECT_TRUE(r.at(14s, failed).send.empty()) << "within 15 s of start-up";
  r.facts.window_focused = true;
  EXPECT_TRUE(r.at(20s, failed).send.empty()) << "the page has the user's eye";
  r.facts.window_focused = false;
  EXPECT_EQ(topics(r.at(23s, failed)), std::vector<std::string>{notification_topic::gave_up})
      << "said once the window lost the focus";
}

TEST(NotificationRules, AtMostOnePerTopicInTenMinutesUnlessWhatItSaysChanged) {
  Rules r;
  r.facts = {.window_focused = false, .should_run = true, .gave_up = true};
  const auto failed = record_of("error", gave_up_message);
  ASSERT_EQ(r.at(1min, failed).send.size(), 1u);
  r.facts.gave_up = false;
  EXPECT_EQ(r.at(2min, record_of("running")).withdraw.size(), 1u);
  r.facts.gave_up = true;
  EXPECT_TRUE(r.at(3min, failed).send.empty()) << "flapping back within 10 minutes";
  EXPECT_EQ(r.at(4min, record_of("error", "another reason")).send.size(), 1u)
      << "a new reason is news";
  r.facts.gave_up = false;
  (void)r.at(5min, record_of("running"));
  r.facts.gave_up = true;
  EXPECT_EQ(r.at(15min, failed).send.size(), 1u) << "10 minutes after the last one";
}

TEST(NotificationRules, AConnectionThatEndsWhileTheUserIsElsewhereIsSaid) {
  Rules r;
  (void)r.at(20s, record_of("connecting"));
  EXPECT_TRUE(r.at(25s, record_of("starting")).send.empty()) << "not over while it starts";
  auto done = r.at(27s, record_of("running"));
  ASSERT_EQ(done.send.size(), 1u);
  EXPECT_EQ(done.send[0].topic, notification_topic::connection);
  EXPECT_EQ(done.send[0].title, "这台电脑已连接");
  EXPECT_TRUE(r.at(30s, record_of("running")).send.empty()) << "said once";

  EXPECT_EQ(r.at(40s, record_of("connecting")).withdraw,
            std::vector<std::string>{notification_topic::connection})
      << "a new connection takes the old word back";
  auto failed = r.at(50s, record_of("error", "连接已超时，请重新开始。"));
  ASSERT_EQ(failed.send.size(), 1u);
  EXPECT_EQ(failed.send[0].title, "连接没有完成");
  EXPECT_EQ(failed.send[0].body, "连接已超时，请重新开始。");

  r.facts.window_focused = true;
  (void)r.at(60s, record_of("connecting"));
  EXPECT_TRUE(r.at(70s, record_of("running")).send.empty()) << "the user watched it happen";
}

TEST(NotificationRules, AWorkerDownForAMinuteThatShouldRunIsSaidUntilItAnswers) {
  Rules r;
  r.facts = {.window_focused = false, .should_run = true, .gave_up = false};
  EXPECT_TRUE(
      r.at(20s, record_of("error", "本地助手意外退出（退出状态 1），正在重新启动。")).send.empty());
  EXPECT_TRUE(r.at(50s, record_of("starting")).send.empty());
  auto down = r.at(81s, record_of("error", "x"));
  EXPECT_EQ(topics(down), std::vector<std::string>{notification_topic::worker_down});
  EXPECT_TRUE(r.at(84s, record_of("starting")).send.empty()) << "same news";
  EXPECT_EQ(r.at(90s, record_of("running")).withdraw,
            std::vector<std::string>{notification_topic::worker_down});

  r.facts.should_run = false;  // the user stopped it
  EXPECT_TRUE(r.at(100s, record_of("stopped")).send.empty());
  EXPECT_TRUE(r.at(300s, record_of("stopped")).send.empty());
}

}  // namespace
}  // namespace orvex

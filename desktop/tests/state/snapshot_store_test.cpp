/*
 * Checks the snapshot store, which keeps one `AssistantSnapshot` in a lockable slot of the app
 * state and publishes it as "assistant:snapshot-changed" with its `to_json` text. The slot starts
 * empty: reads and updates fail until `replace_snapshot` or a first store fills it. Updates apply
 * a `Mutation` under the lock and then emit. A mutation that throws poisons the lock for every
 * later operation. The remaining tests fix the JSON form and exactly which fields each mutation
 * changes.
 */
#include "state/snapshot_store.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/test_support.h"

namespace orvex {
namespace {

using testing::TestApp;

// Builds a snapshot with only the status set, leaving every other field at its default.
AssistantSnapshot record(std::string status) {
  AssistantSnapshot s;
  s.status = std::move(status);
  return s;
}

TEST(SnapshotJson, WritesKeysInOrderAndLeavesOutEmptyOptionals) {
  struct Case {
    const char* name;
    AssistantSnapshot snapshot;
    const char* json;
  };
  AssistantSnapshot full = record("running");
  full.auto_launch = true;
  full.providers = {"claude_code", "codex"};
  full.configured = true;
  full.worker_name = "Mac";
  full.uptime_ms = 18446744073709551615ULL;
  full.last_error = "say \"hi\"\n坏了";
  full.setup_message = "";
  AssistantSnapshot stopped = record("stopped");
  stopped.auto_launch = true;
  stopped.configured = true;
  AssistantSnapshot control = record("x");
  // The explicit length of 4 keeps the bytes 'a', 0x01, backslash, 'b' exactly.
  control.worker_name = std::string("a\x01\\b", 4);
  AssistantSnapshot invalid = record("bad\xff");
  const Case cases[] = {
      {"mandatory only", record("unconfigured"),
       R"({"status":"unconfigured","autoLaunch":false,"providers":[]})"},
      {"configured stopped", stopped,
       R"({"status":"stopped","autoLaunch":true,"providers":[],"configured":true})"},
      {"every field, full u64, escapes, UTF-8 kept", full,
       "{\"status\":\"running\",\"autoLaunch\":true,\"providers\":[\"claude_code\",\"codex\"],"
       "\"configured\":true,\"workerName\":\"Mac\",\"uptimeMs\":18446744073709551615,"
       "\"lastError\":\"say \\\"hi\\\"\\n坏了\",\"setupMessage\":\"\"}"},
      {"control characters escaped", control,
       R"({"status":"x","autoLaunch":false,"providers":[],"workerName":"a\u0001\\b"})"},
      {"invalid UTF-8 replaced", invalid,
       "{\"status\":\"bad\xEF\xBF\xBD\",\"autoLaunch\":false,\"providers\":[]}"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_json(c.snapshot), c.json) << c.name;
}

// Failed reads and updates on the empty slot emit nothing. The replace both fills the slot and
// emits exactly one event carrying the new record.
TEST(SnapshotStore, EmptySlotRefusesReadsAndUpdatesButReplaceFillsIt) {
  TestApp t;
  EXPECT_EQ(snapshot_from_state(t.state).error(), "桌面状态尚未初始化");
  EXPECT_EQ(update_snapshot(t.app, t.state, mutation::stopped).error(), "桌面状态尚未初始化");
  EXPECT_TRUE(t.platform.events().empty());

  ASSERT_TRUE(replace_snapshot(t.app, t.state, record("unconfigured")));
  EXPECT_EQ(snapshot_from_state(t.state)->status, "unconfigured");
  ASSERT_EQ(t.platform.events().size(), 1u);
  EXPECT_EQ(t.platform.events()[0].name, "assistant:snapshot-changed");
  EXPECT_EQ(t.platform.events()[0].payload,
            R"({"status":"unconfigured","autoLaunch":false,"providers":[]})");
}

// The emitted payload equals the JSON of the stored record. Changing the returned copy leaves the
// store unchanged.
TEST(SnapshotStore, UpdatePublishesTheChangedRecordAndReadsAreCopies) {
  TestApp t;
  t.store(record("unconfigured"));
  ASSERT_TRUE(update_snapshot(t.app, t.state, mutation::connecting));
  auto copy = snapshot_from_state(t.state);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->status, "connecting");
  EXPECT_EQ(copy->setup_message, "请在浏览器中完成工作区授权。");
  copy->status = "changed by reader";
  EXPECT_EQ(snapshot_from_state(t.state)->status, "connecting");
  ASSERT_EQ(t.platform.events().size(), 1u);
  EXPECT_EQ(t.platform.events()[0].payload, to_json(*snapshot_from_state(t.state)));
}

// When emitting fails, the change stays stored and the error is the shell's own text. Update and
// replace behave alike.
TEST(SnapshotStore, PublicationFailureKeepsTheChangeAndReportsTheShellText) {
  TestApp t;
  t.store(record("stopped"));
  t.platform.fail(Facility::emit, "window gone");
  EXPECT_EQ(update_snapshot(t.app, t.state, mutation::starting).error(), "window gone");
  EXPECT_EQ(snapshot_from_state(t.state)->status, "starting");
  EXPECT_EQ(replace_snapshot(t.app, t.state, record("error")).error(), "window gone");
  EXPECT_EQ(snapshot_from_state(t.state)->status, "error");
}

// Throwing inside the mutation leaves the slot poisoned, and every kind of access is refused
// afterwards with the same text. Nothing is emitted.
TEST(SnapshotStore, AMutationThatThrowsPoisonsTheLockForTheRestOfTheRun) {
  TestApp t;
  t.store(record("stopped"));
  auto failed = update_snapshot(t.app, t.state, [](AssistantSnapshot& s) {
    s.status = "half-changed";
    throw std::runtime_error("task failed");
  });
  EXPECT_EQ(failed.error(), "poisoned lock: another task failed inside");
  EXPECT_EQ(snapshot_from_state(t.state).error(), "poisoned lock: another task failed inside");
  EXPECT_EQ(update_snapshot(t.app, t.state, mutation::stopped).error(),
            "poisoned lock: another task failed inside");
  EXPECT_EQ(replace_snapshot(t.app, t.state, record("stopped")).error(),
            "poisoned lock: another task failed inside");
  EXPECT_EQ(store_first_snapshot(t.state, record("stopped")).error(),
            "poisoned lock: another task failed inside");
  EXPECT_TRUE(t.platform.events().empty());
  // The lock itself is released: another thread can still take it.
  std::thread other([&] { EXPECT_TRUE(t.state.snapshot.lock().poisoned()); });
  other.join();
}

// Each case states every field its mutation is expected to change. Comparing whole JSON texts
// catches any other field that was touched.
TEST(SnapshotMutations, ChangeExactlyTheirFields) {
  AssistantSnapshot base = record("running");
  base.auto_launch = true;
  base.providers = {"codex"};
  base.worker_name = "w";
  base.uptime_ms = 5;
  base.last_error = "old";
  base.setup_message = "hint";

  struct Case {
    const char* name;
    Mutation change;
    std::optional<bool> configured_before;
    std::function<void(AssistantSnapshot&)> expect;
  };
  const Case cases[] = {
      {"starting", mutation::starting, std::nullopt,
       [](AssistantSnapshot& s) {
         s.status = "starting";
         s.configured = true;
         s.last_error.reset();
       }},
      {"start timed out", mutation::start_timed_out, true,
       [](AssistantSnapshot& s) {
         s.status = "error";
         s.last_error = "本地助手启动时间过长，请打开日志后重试。";
       }},
      {"stop, configured", mutation::stopped, true,
       [](AssistantSnapshot& s) {
         s.status = "stopped";
         s.uptime_ms.reset();
         s.setup_message.reset();
       }},
      {"stop, not configured", mutation::stopped, std::nullopt,
       [](AssistantSnapshot& s) {
         s.status = "unconfigured";
         s.uptime_ms.reset();
         s.setup_message.reset();
       }},
      {"connecting", mutation::connecting, std::nullopt,
       [](AssistantSnapshot& s) {
         s.status = "connecting";
         s.last_error.reset();
         s.setup_message = "请在浏览器中完成工作区授权。";
       }},
      {"connection failed", mutation::connection_failed("连接没有完成，请重试。"), std::nullopt,
       [](AssistantSnapshot& s) {
         s.status = "error";
         s.last_error = "连接没有完成，请重试。";
         s.setup_message.reset();
       }},
      {"connected", mutation::connected, std::nullopt,
       [](AssistantSnapshot& s) {
         s.status = "starting";
         s.configured = true;
         s.setup_message.reset();
       }},
      {"auto launch", mutation::auto_launch_switched(false), true,
       [](AssistantSnapshot& s) { s.auto_launch = false; }},
  };
  for (const auto& c : cases) {
    AssistantSnapshot actual = base;
    // The configured flag is set before the copy so that mutations whose result depends on it,
    // such as stopped, see the same input in both.
    actual.configured = c.configured_before;
    AssistantSnapshot expected = actual;
    c.change(actual);
    c.expect(expected);
    EXPECT_EQ(to_json(actual), to_json(expected)) << c.name;
  }
}

// The status becomes "stopped" with a profile, or "unconfigured" without one. Exactly "starting"
// and "connecting" are kept, along with their uptime, and the match is case-sensitive, so
// "Starting" is rewritten. lastError and setupMessage are never touched.
TEST(SnapshotMutations, FailedProbeRewritesStatusExceptWhileStartingOrConnecting) {
  struct Case {
    const char* status;
    bool profile;
    const char* expected_status;
    bool keeps_uptime;
  };
  const Case cases[] = {
      {"running", true, "stopped", false},      {"running", false, "unconfigured", false},
      {"error", true, "stopped", false},        {"starting", false, "starting", true},
      {"connecting", true, "connecting", true}, {"Starting", true, "stopped", false},
  };
  for (const auto& c : cases) {
    AssistantSnapshot s = record(c.status);
    s.uptime_ms = 7;
    s.last_error = "kept";
    s.setup_message = "kept too";
    // The configured flag starts opposite to the profile flag, so the check below proves the probe
    // overwrote it.
    s.configured = c.profile ? std::nullopt : std::optional<bool>(true);
    mutation::probe_failed(c.profile)(s);
    EXPECT_EQ(s.status, c.expected_status) << c.status;
    EXPECT_EQ(s.configured, c.profile ? std::optional<bool>(true) : std::nullopt) << c.status;
    EXPECT_EQ(s.uptime_ms.has_value(), c.keeps_uptime) << c.status;
    EXPECT_EQ(s.last_error, "kept");
    EXPECT_EQ(s.setup_message, "kept too");
  }
}

}  // namespace
}  // namespace orvex

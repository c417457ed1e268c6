/*
 * Checks set_auto_launch against the test platform. For every pair of previous and wanted values,
 * it calls the login-item facility once, stores the answered value and emits one snapshot event. A
 * facility failure leaves the record and events untouched. Failures of the store or of emitting
 * arrive after the login item has already changed.
 */
#include "commands/auto_launch.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace orvex {
namespace {

using testing::TestApp;

// The records differ only in auto_launch, so whole-record equality checks isolate that field.
AssistantSnapshot running_record(bool auto_launch) {
  AssistantSnapshot record;
  record.status = "running";
  record.auto_launch = auto_launch;
  record.providers = {"codex"};
  record.configured = true;
  return record;
}

TEST(SetAutoLaunch, CallsTheFacilityEveryTimeAndEmitsOneEventWithTheAnsweredValue) {
  // All four combinations run, including the two where nothing changes, which still make exactly
  // one facility call.
  for (const bool before : {false, true}) {
    for (const bool wanted : {false, true}) {
      TestApp t;
      t.platform.set_auto_launch_state(before);
      t.store(running_record(before));
      auto record = set_auto_launch(t.app, t.state, wanted);
      ASSERT_TRUE(record) << record.error();
      EXPECT_EQ(record->auto_launch, wanted);
      EXPECT_EQ(t.platform.auto_launch_state(), wanted);
      EXPECT_EQ(t.platform.auto_launch_calls(),
                std::vector<std::string>{wanted ? "enable" : "disable"});
      auto expected = running_record(wanted);
      EXPECT_EQ(*record, expected);
      const auto events = t.platform.events();
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].name, "assistant:snapshot-changed");
      EXPECT_EQ(events[0].payload, to_json(*record));
    }
  }
}

TEST(SetAutoLaunch, AFacilityFailureChangesNothing) {
  for (const bool wanted : {false, true}) {
    TestApp t;
    t.platform.set_auto_launch_state(!wanted);
    t.store(running_record(!wanted));
    // Only the facility for the wanted direction fails, e.g. enable when `wanted` is true.
    t.platform.fail(wanted ? Facility::auto_launch_enable : Facility::auto_launch_disable,
                    "launch agents are managed by your administrator");
    auto record = set_auto_launch(t.app, t.state, wanted);
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error(), "launch agents are managed by your administrator");
    EXPECT_EQ(*snapshot_from_state(t.state), running_record(!wanted));
    EXPECT_TRUE(t.platform.events().empty());
  }
}

TEST(SetAutoLaunch, StoreFailuresComeAfterTheLoginItemChanged) {
  {
    TestApp t;  // no record stored yet
    // With no record stored, the facility has already been enabled when the Chinese error text
    // comes back.
    EXPECT_EQ(set_auto_launch(t.app, t.state, true).error(), "桌面状态尚未初始化");
    EXPECT_TRUE(t.platform.auto_launch_state());
    EXPECT_TRUE(t.platform.events().empty());
  }
  {
    TestApp t;
    t.store(running_record(false));
    // Emitting fails, yet the stored record keeps auto_launch true while the call still answers
    // the error.
    t.platform.fail(Facility::emit, "window gone");
    EXPECT_EQ(set_auto_launch(t.app, t.state, true).error(), "window gone");
    EXPECT_TRUE(snapshot_from_state(t.state)->auto_launch) << "the change stays";
  }
}

}  // namespace
}  // namespace orvex

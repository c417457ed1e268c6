/*
 * Checks the shell's start-up path against `TestApp`'s fake platform. `setup_hook` runs several
 * steps: it shows or hides the window according to "--hidden", stores the first snapshot without
 * emitting an event, and builds the tray. A failing step's text is returned without undoing
 * earlier steps. `make_shell_hooks` passed to the platform's `start` reports failures tagged with
 * the stage, build or setup. Later tests drive the running shell through menu items, tray events,
 * close requests and run events, and use `eventually` because those are handled asynchronously.
 */
#include "shell/startup.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "environment/paths.h"
#include "shell/tray.h"
#include "state/snapshot_store.h"
#include "support/test_support.h"

namespace orvex {
namespace {

using testing::TestApp;

// The soft limit is first pushed down to 64, or to the hard limit if that is lower, so that
// raising it is observable. The original limits are restored at the end.
TEST(DescriptorLimit, TheSoftLimitIsRaisedToTheHardLimit) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit lowered = before;
  lowered.rlim_cur = std::min<rlim_t>(64, before.rlim_max);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  raise_descriptor_limit();
  rlimit after{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, before.rlim_max);
  EXPECT_EQ(after.rlim_max, before.rlim_max);
  (void)::setrlimit(RLIMIT_NOFILE, &before);
}

// "--hidden" is recognised at any position but only as the exact element. A shown window is
// focused once, and a hidden start focuses nothing.
TEST(HiddenArgument, MatchesOnlyTheExactElement) {
  struct Case {
    std::vector<std::string> arguments;
    bool hidden;
  };
  const Case cases[] = {
      {{"orvex-desktop"}, false},
      {{"orvex-desktop", "--hidden"}, true},
      {{"orvex-desktop", "x", "--hidden", "y"}, true},
      {{"orvex-desktop", "--HIDDEN"}, false},
      {{"orvex-desktop", "--hidden=1"}, false},
      {{"orvex-desktop", " --hidden"}, false},
  };
  for (const auto& c : cases) {
    TestApp t(c.arguments);
    ASSERT_TRUE(setup_hook(t.app));
    EXPECT_EQ(t.platform.window().visible, !c.hidden) << c.arguments.back();
    EXPECT_EQ(t.platform.window().focused, c.hidden ? 0 : 1);
  }
}

// The status follows whether a profile file exists, and a folder at the profile path counts as no
// profile. `autoLaunch` follows the platform's login-item query and falls back to false when the
// query fails. Storing this first record publishes no event.
TEST(SetupHook, StoresTheFirstRecordWithoutAnEvent) {
  struct Case {
    const char* name;
    std::function<void(TestApp&)> arrange;
    const char* json;
  };
  const Case cases[] = {
      {"no profile", [](TestApp&) {},
       R"({"status":"unconfigured","autoLaunch":false,"providers":[]})"},
      {"profile", [](TestApp& t) { t.write_profile(); },
       R"({"status":"stopped","autoLaunch":false,"providers":[],"configured":true})"},
      {"profile path is a folder",
       [](TestApp&) { std::filesystem::create_directories(profile_path()); },
       R"({"status":"unconfigured","autoLaunch":false,"providers":[]})"},
      {"login item on", [](TestApp& t) { t.platform.set_auto_launch_state(true); },
       R"({"status":"unconfigured","autoLaunch":true,"providers":[]})"},
      {"login item query fails",
       [](TestApp& t) {
         t.platform.set_auto_launch_state(true);
         t.platform.fail(Facility::auto_launch_query, "no launch agents");
       },
       R"({"status":"unconfigured","autoLaunch":false,"providers":[]})"},
  };
  for (const auto& c : cases) {
    TestApp t;
    c.arrange(t);
    ASSERT_TRUE(setup_hook(t.app)) << c.name;
    EXPECT_EQ(to_json(*snapshot_from_state(t.state)), c.json) << c.name;
    EXPECT_TRUE(t.platform.events().empty()) << c.name;
  }
}

// The icon's 4096 pixel entries match 32 × 32 × 4.
TEST(SetupHook, BuildsTheTrayAsConfigured) {
  TestApp t;
  ASSERT_TRUE(setup_hook(t.app));
  auto tray = t.platform.tray();
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->id, "orvex-main");
  EXPECT_EQ(tray->tooltip, "Orvex Hub");
  ASSERT_EQ(tray->menu.size(), 2u);
  EXPECT_EQ(tray->menu[0].id, "open");
  EXPECT_EQ(tray->menu[0].text, "打开 Orvex Hub");
  EXPECT_EQ(tray->menu[1].id, "quit");
  EXPECT_EQ(tray->menu[1].text, "退出");
  EXPECT_EQ(tray->icon.width, 32u);
  EXPECT_EQ(tray->icon.pixels.size(), 4096u);
}

// Each failing step returns its own text as the error.
TEST(SetupHook, FailsWithTheStepText) {
  {
    TestApp t;
    t.platform.set_default_icon(std::nullopt);
    EXPECT_EQ(setup_hook(t.app).error(), "缺少桌面图标");
    // The window was shown before the icon step failed, and it stays visible.
    EXPECT_TRUE(t.platform.window().visible);  // earlier steps are not undone
  }
  {
    TestApp t;
    t.platform.fail(Facility::tray, "no tray here");
    EXPECT_EQ(setup_hook(t.app).error(), "no tray here");
  }
  {
    // The update fails on the empty slot without poisoning it. The lambda below then throws while
    // holding the snapshot guard, which poisons the lock, so setup's attempt to store the first
    // record reports the poisoned lock.
    TestApp t;
    (void)update_snapshot(t.app, t.state, [](AssistantSnapshot&) {});  // empty slot: no poison
    (void)[&] {
      try {
        auto guard = t.state.snapshot.lock();
        throw 1;
      } catch (int) {
      }
    }
    ();
    EXPECT_EQ(setup_hook(t.app).error(), "poisoned lock: another task failed inside");
  }
}

// Show and focus failures do not stop setup.
TEST(SetupHook, ShowAndFocusFailuresAreIgnored) {
  TestApp t;
  t.platform.fail(Facility::show_window, "cannot show");
  t.platform.fail(Facility::focus_window, "cannot focus");
  EXPECT_TRUE(setup_hook(t.app));
}

// A start that succeeds returns nothing. A failure in building the shell carries stage `build`,
// and a failure inside the setup hook carries stage `setup` along with the hook's text.
TEST(Shell, StartsOnTheBackendAndReportsStartupFailures) {
  {
    TestApp t;
    EXPECT_FALSE(t.platform.start(make_shell_hooks(t.app)));
    EXPECT_TRUE(t.platform.window().visible);
  }
  {
    TestApp t;
    t.platform.fail(Facility::build, "no display");
    auto failure = t.platform.start(make_shell_hooks(t.app));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->stage, StartupError::Stage::build);
  }
  {
    TestApp t;
    t.platform.set_default_icon(std::nullopt);
    auto failure = t.platform.start(make_shell_hooks(t.app));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->stage, StartupError::Stage::setup);
    EXPECT_EQ(failure->text, "缺少桌面图标");
  }
}

// Starting hidden, each "open" counts as a show even when the window is already visible, and it
// focuses again. A close request only hides the window. Of the tray events, only a left click
// released shows it, and an unknown menu item does nothing. That gives three shows in all.
TEST(Window, CloseHidesAndTheTrayBringsItBack) {
  TestApp t({"orvex-desktop", "--hidden"});
  ASSERT_FALSE(t.platform.start(make_shell_hooks(t.app)));
  EXPECT_FALSE(t.platform.window().visible);

  t.platform.choose_menu_item("open");
  ASSERT_TRUE(testing::eventually([&] { return t.platform.window().visible; }));
  t.platform.choose_menu_item("open");  // already visible: to the front again, still one window
  ASSERT_TRUE(testing::eventually([&] { return t.platform.window().focused == 2; }));

  t.platform.request_window_close();
  ASSERT_TRUE(testing::eventually([&] { return !t.platform.window().visible; }));
  EXPECT_TRUE(t.platform.window().exists);

  using K = TrayEvent::Kind;
  for (TrayEvent ignored : {TrayEvent{K::click, MouseButton::left, ButtonState::down},
                            TrayEvent{K::click, MouseButton::right, ButtonState::up},
                            TrayEvent{K::double_click, MouseButton::left, ButtonState::up},
                            TrayEvent{K::enter}, TrayEvent{K::move}, TrayEvent{K::leave}}) {
    t.platform.send_tray_event(ignored);
  }
  t.platform.choose_menu_item("unknown");
  t.platform.send_tray_event({K::click, MouseButton::left, ButtonState::up});
  ASSERT_TRUE(testing::eventually([&] { return t.platform.window().visible; }));
  EXPECT_EQ(t.platform.window().shown, 3);
}

// With no child process held, every run event kind, the exit request included, is handled without
// failing, and the child slot stays empty.
TEST(RunEvents, OnlyTheExitRequestActs) {
  TestApp t;
  t.store(fresh_snapshot(false, false));
  for (auto event : {RunEventKind::ready, RunEventKind::reopen, RunEventKind::exit,
                     RunEventKind::other, RunEventKind::exit_requested}) {
    handle_run_event(t.app, event);  // nothing held: nothing to kill, no crash
  }
  EXPECT_FALSE(*t.state.child.lock());
}

}  // namespace
}  // namespace orvex

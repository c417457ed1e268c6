/*
 * Checks which texts count as an auth callback, and what happens when one arrives as a second
 * instance's arguments or as the platform's opened-URL event. `TestApp` supplies a fake platform
 * that counts how often the window was shown and focused and records every emitted event. A
 * callback should only bring the window forward once: it must not change the stored snapshot and
 * must not publish anything. A callback that does not qualify, or an opened-URL event that is
 * malformed, leaves the window alone.
 */
#include "shell/deep_links.h"

#include <gtest/gtest.h>

#include "state/snapshot_store.h"
#include "support/test_support.h"

namespace orvex {
namespace {

using testing::TestApp;

// The scheme is matched without regard to case, and surrounding whitespace is trimmed. User info,
// a port and a fragment are ignored. The host must be exactly "auth" and the path exactly
// "/callback". The query key is compared after percent-decoding and with case kept. It is enough
// that any "token" value is non-empty: "token=&token=second" passes. A token found only in the
// fragment does not count.
TEST(AuthCallback, RecognisesOnlyOrvexAuthCallbackWithANonEmptyToken) {
  struct Case {
    std::string_view text;
    bool callback;
  };
  const Case cases[] = {
      {"orvex://auth/callback?token=abc", true},
      {"orvex://auth/callback?state=xyz&token=abc", true},
      {"orvex://auth/callback?token=&token=second", true},
      {"orvex://auth/callback?token=a+b", true},
      {"orvex://auth/callback?token=%20", true},
      {"orvex://auth/callback?to%6Ben=abc", true},
      {"ORVEX://auth/callback?token=abc", true},
      {"orvex://user:pw@auth:99/callback?token=abc#frag", true},
      {"  orvex://auth/callback?token=abc\n", true},
      {"orvex://auth/callback?token=", false},
      {"orvex://auth/callback?token", false},
      {"orvex://auth/callback?token=&state=x", false},
      {"orvex://auth/callback?Token=abc", false},
      {"orvex://auth/callback#token=abc", false},
      {"orvex://auth/callback", false},
      {"orvex://AUTH/callback?token=abc", false},
      {"orvex://auth/callback/?token=abc", false},
      {"orvex://auth/callback/x?token=abc", false},
      {"orvex://auth/Callback?token=abc", false},
      {"orvex:///callback?token=abc", false},
      {"orvex:auth/callback?token=abc", false},
      {"https://auth/callback?token=abc", false},
      {"orvexx://auth/callback?token=abc", false},
      {"orvex://auth.example/callback?token=abc", false},
      {"--hidden", false},
      {"/usr/bin/orvex-desktop", false},
      {"", false},
  };
  // The text goes into the failure message so a failing case names itself.
  for (const auto& c : cases) EXPECT_EQ(is_auth_callback(c.text), c.callback) << c.text;
}

// Every argument is scanned, including the program path in element zero. Two callbacks still give
// one show and one focus. A callback whose token is empty shows nothing.
TEST(SecondInstance, ShowsTheWindowOnceForTheFirstCallbackArgument) {
  struct Case {
    std::vector<std::string> arguments;
    int shown;
  };
  const Case cases[] = {
      {{}, 0},
      {{"orvex-desktop"}, 0},
      {{"orvex-desktop", "--hidden", "orvex://auth/callback?token="}, 0},
      {{"orvex-desktop", "orvex://auth/callback?token=a", "orvex://auth/callback?token=b"}, 1},
      {{"orvex://auth/callback?token=in-program-path"}, 1},
  };
  for (const auto& c : cases) {
    TestApp t;
    // A known snapshot is stored first so the final check can prove the callback left it
    // untouched.
    t.store(fresh_snapshot(false, false));
    handle_second_instance(t.app, c.arguments, "/somewhere");
    EXPECT_EQ(t.platform.window().shown, c.shown) << c.arguments.size();
    EXPECT_EQ(t.platform.window().focused, c.shown);
    EXPECT_TRUE(t.platform.events().empty()) << "a callback changes no record";
    EXPECT_EQ(*snapshot_from_state(t.state), fresh_snapshot(false, false));
  }
}

// The payload must be a JSON array whose elements are all absolute URL strings. Any other element,
// a bare string, an object, truncated JSON or an empty payload drops the whole event. An ordinary
// https URL beside a callback is accepted, and several callbacks still show the window once.
TEST(OpenedUrls, ShowsTheWindowOnceOrDropsTheWholeEvent) {
  struct Case {
    const char* payload;
    int shown;
  };
  const Case cases[] = {
      {R"(["orvex://auth/callback?token=a"])", 1},
      {R"(["https://www.orvex.app/", "orvex://auth/callback?token=a",
          "orvex://auth/callback?token=b"])",
       1},
      {R"(["orvex://auth/callback?token="])", 0},
      {R"([])", 0},
      // One element that is not an absolute URL string drops the event, callback included.
      {R"(["orvex://auth/callback?token=a", "not a url"])", 0},
      {R"(["orvex://auth/callback?token=a", 5])", 0},
      {R"(["orvex://auth/callback?token=a", null])", 0},
      {R"(["orvex://auth/callback?token=a", "/relative"])", 0},
      {R"("orvex://auth/callback?token=a")", 0},
      {R"({"url": "orvex://auth/callback?token=a"})", 0},
      {R"(["orvex://auth/callback?token=a")", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    TestApp t;
    handle_opened_urls(t.app, c.payload);
    EXPECT_EQ(t.platform.window().shown, c.shown) << c.payload;
  }
}

// Registering connects the platform's opened-URL events to the handler, so a delivered callback
// reaches the window without a direct call.
TEST(OpenedUrls, TheRegisteredHandlerReceivesThePlatformsEvents) {
  TestApp t;
  register_deep_link_handler(t.app);
  t.platform.open_urls(R"(["orvex://auth/callback?token=a"])");
  EXPECT_EQ(t.platform.window().shown, 1);
}

}  // namespace
}  // namespace orvex

// The pure parts of the connection flow: the failure message chosen from the last standard-error
// line and the worker name handed to the setup run. The flow itself runs real processes in
// functional/connection_test.cpp.
#include <gtest/gtest.h>

#include "support/test_support.h"
#include "worker/connection.h"

namespace orvex {
namespace {

using testing::ScopedEnv;

TEST(FriendlySetupError, SearchesCaseSensitivelyTimeOutWordsFirst) {
  const std::string timed_out(setup_timed_out_text);
  const std::string network(setup_network_text);
  const std::string incomplete(setup_incomplete_text);
  struct Case {
    std::optional<std::string> detail;
    std::string expected;
  };
  const Case cases[] = {
      {"setup failed: the authorisation code expired before it was approved", timed_out},
      {"the request timed out after 10 s", timed_out},
      {"failed to fetch the device code", network},
      {"network error while contacting http://127.0.0.1:1", network},
      {"network request timed out", timed_out},
      {"fetch failed: code expired", timed_out},
      {"Timed out", incomplete},
      {"Network unreachable", incomplete},
      {"EXPIRED", incomplete},
      {"timedout", incomplete},
      {"access was denied in the browser", incomplete},
      {"", incomplete},
      {std::nullopt, incomplete},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(friendly_setup_error(c.detail), c.expected) << c.detail.value_or("(none)");
  }
}

TEST(SetupWorkerName, UsesHostnameExactlyAsSetOrTheDefault) {
  struct Case {
    std::optional<std::string> hostname;
    std::string expected;
  };
  const Case cases[] = {
      {std::nullopt, "这台电脑 · Orvex Hub"},     {"", " · Orvex Hub"},
      {"  mac-mini ", "  mac-mini  · Orvex Hub"}, {"工作站", "工作站 · Orvex Hub"},
      {"bad\xff", "这台电脑 · Orvex Hub"},
  };
  for (const auto& c : cases) {
    ScopedEnv hostname("HOSTNAME", c.hostname);
    EXPECT_EQ(setup_worker_name(), c.expected) << c.hostname.value_or("(unset)");
  }
  // The separator is a space, U+00B7 MIDDLE DOT, a space.
  EXPECT_EQ(std::string(worker_name_suffix), "\x20\xC2\xB7\x20Orvex Hub");
}

}  // namespace
}  // namespace orvex

#include "commands/open_external.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <thread>

#include "environment/paths.h"
#include "environment/url_policy.h"
#include "support/test_support.h"

namespace orvex {
namespace {

using testing::ScopedEnv;
using testing::TestApp;

const std::optional<std::string> invalid = std::string(invalid_url_text);
const std::optional<std::string> blocked = std::string(blocked_url_text);

class OpenCommands : public ::testing::Test {
 protected:
  TestApp t;
  ScopedEnv api{"ORVEX_DESKTOP_API_URL", std::nullopt};
  ScopedEnv app_url{"ORVEX_DESKTOP_APP_URL", std::nullopt};
};

TEST_F(OpenCommands, OpenWorkbenchOpensTheAddressAsConfiguredWhenAllowed) {
  struct Case {
    std::optional<std::string> app_url;
    std::optional<std::string> api_url;
    std::optional<std::string> opened;  // nothing when refused
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, "https://www.orvex.app/", std::nullopt},
      {" \t\u3000", std::nullopt, "https://www.orvex.app/", std::nullopt},
      {"http://127.0.0.1:5173", std::nullopt, std::nullopt, blocked},
      // Opened in the normalised form that was checked: host in lower case, path added, white
      // space around it and tabs inside it gone.
      {"http://127.0.0.1:5173", "http://127.0.0.1:5173", "http://127.0.0.1:5173/", std::nullopt},
      {" https://www.orvex.app ", std::nullopt, "https://www.orvex.app/", std::nullopt},
      {"https://WWW.ORVEX.app/wor\tk", std::nullopt, "https://www.orvex.app/work", std::nullopt},
      {"https://www.orvex.app/a b", std::nullopt, "https://www.orvex.app/a%20b", std::nullopt},
      {"http://127.0.0.1:5173", "http://127.0.0.1:5174", std::nullopt, blocked},
      {"www.orvex.app", std::nullopt, std::nullopt, invalid},
  };
  for (const auto& c : cases) {
    TestApp fresh;
    ScopedEnv app_env("ORVEX_DESKTOP_APP_URL", c.app_url);
    ScopedEnv api_env("ORVEX_DESKTOP_API_URL", c.api_url);
    const auto result = open_workbench(fresh.app);
    const auto label = c.app_url.value_or("(unset)");
    EXPECT_EQ(result ? std::nullopt : std::optional<std::string>(result.error()), c.error) << label;
    EXPECT_EQ(fresh.platform.opened_urls(),
              c.opened ? std::vector<std::string>{*c.opened} : std::vector<std::string>{})
        << label;
  }
}

TEST_F(OpenCommands, OpenWorkbenchPassesTheOpenersTextThrough) {
  t.platform.fail(Facility::open_url, "no browser");
  EXPECT_EQ(open_workbench(t.app).error(), "no browser");
}

// The fake backend answers at once when its loop does not run.
Status open_logs_now(App& app) {
  std::optional<Status> answer;
  open_logs(app, [&](Status revealed) { answer = std::move(revealed); });
  return answer.value();
}

TEST_F(OpenCommands, OpenLogsCreatesTheLogAndRevealsIt) {
  ASSERT_FALSE(std::filesystem::exists(log_path()));
  ASSERT_TRUE(open_logs_now(t.app));
  EXPECT_TRUE(exists_as_regular_file(log_path()));
  EXPECT_EQ(t.platform.revealed_paths(), std::vector<std::filesystem::path>{log_path()});

  t.platform.fail(Facility::reveal_file, "no file manager");
  EXPECT_EQ(open_logs_now(t.app).error(), "no file manager");
}

TEST_F(OpenCommands, OpenLogsRevealsNothingWhenTheLogCannotBeCreated) {
  // A file where the profile folder should be.
  testing::write_file(profile_dir().parent_path() / "desktop", "in the way");
  const auto result = open_logs_now(t.app);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("(os error "), std::string::npos) << result.error();
  EXPECT_TRUE(t.platform.revealed_paths().empty());
}

TEST_F(OpenCommands, OpenLogsDoesNotWaitForAReaderOfAFifoLog) {
  ASSERT_TRUE(ensure_log_file());
  std::filesystem::remove(log_path());
  ASSERT_EQ(::mkfifo(log_path().c_str(), 0600), 0);
  // On a thread of its own: opening the FIFO for writing would block for good.
  auto answered = std::make_shared<std::promise<Status>>();
  auto answer = answered->get_future();
  std::thread([&app = t.app, answered] { answered->set_value(open_logs_now(app)); }).detach();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready)
      << "open_logs waits for a reader of the log";
  // Not a regular file of the user's own: refused, and nothing is revealed.
  EXPECT_FALSE(answer.get());
  EXPECT_TRUE(t.platform.revealed_paths().empty());
}

}  // namespace
}  // namespace orvex

#include "commands/url_policy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <thread>

#include "support/test_support.h"
#include "worker/paths.h"

namespace orvex {
namespace {

using testing::ScopedEnv;
using testing::TestApp;

constexpr std::string_view service = "https://www.orvex.app";
const std::optional<std::string> allowed;
const std::optional<std::string> invalid = std::string(invalid_url_text);
const std::optional<std::string> blocked = std::string(blocked_url_text);

TEST(EnsureAllowedUrl, AppliesTheFixedHostAndSameOriginRules) {
  struct Case {
    std::string_view address;
    std::string_view base;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      // Fixed hosts over https, whatever the port, user information, path, query or fragment.
      {"https://www.orvex.app", service, allowed},
      {"https://orvex.app/device?code=AB#x", "http://127.0.0.1:1", allowed},
      {"HTTPS://WWW.Orvex.APP/a", "::not a base::", allowed},
      {"https://www.orvex.app:8443/device", "http://127.0.0.1:1", allowed},
      // A user name or password refuses the link, whatever rule it would pass.
      {"https://user:secret@orvex.app/", service, blocked},
      {"https://evil.example%2f@www.orvex.app/", service, blocked},
      {"https://:pass@www.orvex.app/", service, blocked},
      {"http://user@127.0.0.1:5173/", "http://127.0.0.1:5173", blocked},
      {"https://@www.orvex.app/", service, allowed},
      // http on a fixed host only through the same-origin rule.
      {"http://www.orvex.app/", service, blocked},
      {"http://www.orvex.app:80/x", "http://www.orvex.app", allowed},
      {"http://www.orvex.app:8080/x", "http://www.orvex.app", blocked},
      // A link without a path ending a sentence: its host keeps the full stop.
      {"https://www.orvex.app.", service, blocked},
      {"https://www.orvex.app/device.", service, allowed},
      // Look-alike hosts.
      {"https://evil.example/", service, blocked},
      {"https://orvex.app.evil.example/", service, blocked},
      {"https://evilorvex.app/", service, blocked},
      {"https://sub.orvex.app/", service, blocked},
      // Loopback development addresses: scheme, host and effective port must all match the base.
      {"http://127.0.0.1:5173/app", service, blocked},
      {"http://127.0.0.1:5173/app", "http://127.0.0.1:5173", allowed},
      {"http://127.0.0.1:5173/app", "http://127.0.0.1:5173/api/v1?x=1", allowed},
      {"http://127.0.0.1:5174/app", "http://127.0.0.1:5173", blocked},
      {"https://127.0.0.1:5173/app", "http://127.0.0.1:5173", blocked},
      {"http://localhost:5173/app", "http://127.0.0.1:5173", blocked},
      {"http://127.0.0.1:80/x", "http://127.0.0.1", allowed},
      {"http://127.0.0.1/x", "http://127.0.0.1:8080", blocked},
      {"https://[::1]:8443/", "https://[0:0::1]:8443", allowed},
      // A base that does not parse leaves only the fixed-host rule.
      {"http://127.0.0.1:5173/", "127.0.0.1:5173", blocked},
      // So does a base that is not an http or https address with a host: with it the same-origin
      // rule would pass every address of its scheme.
      {"file:///etc/passwd", "file:///srv/api", blocked},
      {"file://host/share", "file://host/api", blocked},
      {"javascript:alert(1)", "javascript:void(0)", blocked},
      {"data:text/html,<script>x</script>", "data:,", blocked},
      {"foo://h:1/x", "foo://h:1/api", blocked},
      {"https://www.orvex.app/device", "file:///srv/api", allowed},
      // Other schemes.
      {"javascript:alert(1)", service, blocked},
      {"mailto:help@orvex.app", service, blocked},
      {"file:///etc/passwd", service, blocked},
      // Not absolute URLs.
      {"www.orvex.app", service, invalid},
      {"/device", service, invalid},
      {"", service, invalid},
      {"https://", service, invalid},
      {"https://exa mple.com/", service, invalid},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ensure_allowed_url(c.address, c.base), c.expected)
        << c.address << " against " << c.base;
  }
}

TEST(FindAllowedUrl, AnswersTheFirstAllowedTokenInItsNormalisedForm) {
  struct Case {
    std::string_view text;
    std::string_view base;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"Open this link to connect: https://www.orvex.app/device?code=AB-CD", service,
       "https://www.orvex.app/device?code=AB-CD"},
      {"https://evil.example/x then https://orvex.app/ok", service, "https://orvex.app/ok"},
      {"https://orvex.app/first https://orvex.app/second", service, "https://orvex.app/first"},
      {"HTTPS://WWW.ORVEX.APP/a/../device", service, "https://www.orvex.app/device"},
      {"approve at http://127.0.0.1:8787/device/X", "http://127.0.0.1:8787",
       "http://127.0.0.1:8787/device/X"},
      {"approve at http://127.0.0.1:8787/device/X", service, std::nullopt},
      // Unicode white space separates tokens: ideographic space, no-break space, tab, CR.
      {"链接：\u3000https://orvex.app/x\u00A0下一步", service, "https://orvex.app/x"},
      {"\thttps://orvex.app/x\r", service, "https://orvex.app/x"},
      {"see https://www.orvex.app.", service, std::nullopt},
      {"see https://www.orvex.app/device.", service, "https://www.orvex.app/device."},
      {"no link here", service, std::nullopt},
      {"", service, std::nullopt},
      {"   ", service, std::nullopt},
  };
  for (const auto& c : cases) {
    auto found = find_allowed_url(c.text, c.base);
    EXPECT_EQ(found ? std::optional<std::string>(found->href()) : std::nullopt, c.expected)
        << c.text;
  }
}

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

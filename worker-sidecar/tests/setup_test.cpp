// The reference worker's setup run against the workspace stand-in: the device-authorisation
// exchange, the printed link, the private profile file, and the last standard-error line the
// application reads on failure.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "raw_http.h"
#include "worker_test_environment.h"
#include "workspace_stub_process.h"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr std::string_view worker_name = "studio · Orvex Hub";

class SetupTest : public ::testing::Test {
 protected:
  std::unique_ptr<ChildProcess> start_setup(const std::string& api_url) {
    auto run = std::make_unique<ChildProcess>(
        ORVEX_WORKER_SIDECAR_PATH,
        std::vector<std::string>{"setup", "--profile", "desktop", "--api-url", api_url,
                                 "--worker-name", std::string(worker_name)},
        worker_environment(home_.path(), free_port()), output_.path());
    EXPECT_TRUE(run->started()) << run->start_error();
    return run;
  }

  // The first white-space-separated token of standard output that looks like a link.
  static std::string printed_link(const std::string& output) {
    std::istringstream words(output);
    std::string word;
    while (words >> word) {
      if (word.starts_with("http://") || word.starts_with("https://")) return word;
    }
    return {};
  }

  static unsigned mode_of(const std::filesystem::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
  }

  TempFolder home_;
  TempFolder output_;
};

TEST_F(SetupTest, ApprovalInBrowserWritesPrivateProfile) {
  auto stub = WorkspaceStubProcess::start({}, output_.path());
  ASSERT_FALSE(stub.origin.empty()) << stub.process->standard_error();
  auto setup = start_setup(stub.origin);

  // The link is on standard output while the run still waits, on the service's own origin.
  ASSERT_TRUE(
      setup->wait_for_output([](const std::string& out) { return !printed_link(out).empty(); }, 5s))
      << setup->standard_error();
  EXPECT_TRUE(setup->running());
  const std::string link = printed_link(setup->standard_output());
  const std::string page_prefix = stub.origin + "/device?user_code=";
  ASSERT_TRUE(link.starts_with(page_prefix)) << link;
  const std::string user_code = link.substr(page_prefix.size());

  // Approve the way a person does: open the page, press Approve.
  auto page = http_get(stub.port, link.substr(stub.origin.size()));
  ASSERT_TRUE(page.has_value()) << page.error();
  EXPECT_NE(page->body.find(user_code), std::string::npos);
  auto approved = http_post(stub.port, "/device/approve", "user_code=" + user_code);
  ASSERT_TRUE(approved.has_value()) << approved.error();
  EXPECT_EQ(approved->status, 303);

  auto status = setup->wait(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 0) << setup->standard_error();

  const auto profile_file = profile_file_in(home_.path());
  EXPECT_EQ(mode_of(profile_file), 0600u);
  for (auto folder = profile_file.parent_path(); folder != home_.path();
       folder = folder.parent_path()) {
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
  }
  Json profile = Json::parse(read_file(profile_file), nullptr, false);
  ASSERT_TRUE(profile.is_object()) << read_file(profile_file);
  EXPECT_EQ(profile["apiUrl"], stub.origin);
  EXPECT_EQ(profile["workerName"], worker_name);
  ASSERT_TRUE(profile["accessToken"].is_string());
  const std::string token = profile["accessToken"];
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(setup->standard_output().find(token), std::string::npos);
  EXPECT_EQ(setup->standard_error().find(token), std::string::npos);
  EXPECT_EQ(setup->standard_error(), "");

  // Only the profile is left in its folder: the temporary file was renamed, not copied.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(profile_file.parent_path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"config.json"});
}

TEST_F(SetupTest, ReplacesEarlierProfileAndKeepsExistingFolder) {
  // The application may have created the profile folder for its log, with ordinary modes.
  const auto profile_file = profile_file_in(home_.path());
  write_file(profile_file.parent_path() / "daemon.log", "earlier line\n", 0644);
  std::filesystem::permissions(profile_file.parent_path(), std::filesystem::perms(0755));
  write_file(profile_file, R"({"workerName":"old"})", 0644);

  auto stub = WorkspaceStubProcess::start({"--approve-after-ms", "200"}, output_.path());
  ASSERT_FALSE(stub.origin.empty());
  auto setup = start_setup(stub.origin);
  auto status = setup->wait(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 0) << setup->standard_error();
  EXPECT_EQ(Json::parse(read_file(profile_file))["workerName"], worker_name);
  EXPECT_EQ(mode_of(profile_file), 0600u);
  EXPECT_EQ(mode_of(profile_file.parent_path()), 0755u);
  EXPECT_EQ(read_file(profile_file.parent_path() / "daemon.log"), "earlier line\n");
}

TEST_F(SetupTest, FailureNamesItsReasonOnLastErrorLine) {
  struct Case {
    std::string name;
    std::vector<std::string> stub_options;  // no stub at all when it holds "none"
    std::string keyword;
  };
  const Case cases[] = {
      {"denied in the browser", {"--deny"}, "denied"},
      {"code expired", {"--expire-after-s", "1"}, "expired"},
      {"service closes every connection", {"--refuse-connections"}, "network"},
      {"nothing listens", {"none"}, "network"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WorkspaceStubProcess stub;
    std::string api_url;
    if (c.stub_options == std::vector<std::string>{"none"}) {
      api_url = "http://127.0.0.1:" + std::to_string(free_port());
    } else {
      stub = WorkspaceStubProcess::start(c.stub_options, output_.path());
      ASSERT_FALSE(stub.origin.empty());
      api_url = stub.origin;
    }
    auto setup = start_setup(api_url);
    auto status = setup->wait(10s);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->exited());
    EXPECT_NE(status->code, 0);
    EXPECT_NE(setup->last_error_line().find(c.keyword), std::string::npos)
        << setup->standard_error();
    EXPECT_FALSE(std::filesystem::exists(profile_file_in(home_.path())));
  }
}

}  // namespace

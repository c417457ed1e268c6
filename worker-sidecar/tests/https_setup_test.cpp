// The reference worker's setup run over HTTPS, as it reaches a real workspace: the stand-in
// service behind a throwaway certificate authority that the worker trusts through SSL_CERT_FILE or
// SSL_CERT_DIR, the refusals that must end in a "network" line saying what failed, and the road
// through a real proxy (tinyproxy).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "proxy_fixtures.h"
#include "raw_http.h"
#include "test_authority.h"
#include "worker_test_environment.h"
#include "workspace_stub_process.h"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

class HttpsSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (program_on_path("openssl").empty()) {
      GTEST_SKIP() << "the openssl tool is not installed (./dev setup installs it)";
    }
    ASSERT_TRUE(authority_.ok()) << authority_.log();
  }

  std::string trust_file() const { return "SSL_CERT_FILE=" + authority_.certificate().string(); }

  TestAuthority::ServerFiles issue(const std::string& file_name,
                                   const std::vector<std::string>& names, int days = 2) {
    auto files = authority_.issue(file_name, names, days);
    EXPECT_FALSE(files.certificate.empty()) << authority_.log();
    return files;
  }

  WorkspaceStubProcess start_stub(const TestAuthority::ServerFiles& files,
                                  std::vector<std::string> options = {"--approve-after-ms",
                                                                      "200"}) {
    options.insert(options.end(),
                   {"--tls-cert", files.certificate.string(), "--tls-key", files.key.string()});
    auto stub = WorkspaceStubProcess::start(options, output_.path());
    EXPECT_TRUE(stub.origin.starts_with("https://127.0.0.1:"))
        << stub.origin << stub.process->standard_error();
    return stub;
  }

  // Runs setup to its end in a home of its own, with the application's environment plus `extra`.
  struct Finished {
    std::unique_ptr<ChildProcess> run;
    std::optional<ExitStatus> status;
    std::filesystem::path profile;
  };
  Finished run_setup(const std::string& api_url, const std::vector<std::string>& extra) {
    auto home = std::make_unique<TempFolder>();
    auto environment = worker_environment(home->path(), free_port());
    environment.insert(environment.end(), extra.begin(), extra.end());
    Finished finished;
    finished.profile = profile_file_in(home->path());
    homes_.push_back(std::move(home));
    finished.run = std::make_unique<ChildProcess>(
        ORVEX_WORKER_SIDECAR_PATH,
        std::vector<std::string>{"setup", "--profile", "desktop", "--api-url", api_url,
                                 "--worker-name", "studio · Orvex Hub"},
        environment, output_.path());
    EXPECT_TRUE(finished.run->started()) << finished.run->start_error();
    finished.status = finished.run->wait(20s);
    EXPECT_TRUE(finished.status.has_value()) << "the setup run did not end";
    return finished;
  }

  static void expect_connected(const Finished& finished, const std::string& api_url) {
    ASSERT_TRUE(finished.status.has_value());
    EXPECT_EQ(finished.status->code, 0) << finished.run->standard_error();
    EXPECT_EQ(finished.run->standard_error(), "");
    struct stat info {};
    ASSERT_EQ(::stat(finished.profile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(Json::parse(read_file(finished.profile))["apiUrl"], api_url);
  }

  // The failure the application shows as the network message, and why, in the last line.
  static void expect_network_refusal(const Finished& finished,
                                     const std::vector<std::string>& fragments) {
    ASSERT_TRUE(finished.status.has_value());
    EXPECT_EQ(finished.status->code, 1);
    const std::string line = finished.run->last_error_line();
    EXPECT_TRUE(line.starts_with("setup failed: ")) << line;
    EXPECT_NE(line.find("network"), std::string::npos) << line;
    // Those words belong to the authorisation code's expiry and the end of its waiting.
    EXPECT_EQ(line.find("expired"), std::string::npos) << line;
    EXPECT_EQ(line.find("timed out"), std::string::npos) << line;
    for (const auto& fragment : fragments) {
      EXPECT_NE(line.find(fragment), std::string::npos) << "\"" << fragment << "\" in: " << line;
    }
    EXPECT_FALSE(std::filesystem::exists(finished.profile));
  }

  TempFolder output_;
  TempFolder files_;
  TestAuthority authority_{files_.path() / "trusted", "Orvex Test CA"};
  std::vector<std::unique_ptr<TempFolder>> homes_;
};

TEST_F(HttpsSetupTest, ApprovalOverHttpsWritesThePrivateProfile) {
  struct Case {
    const char* name;
    std::string trust;
    std::vector<std::string> certificate_names;
    std::string host;
  };
  const Case cases[] = {
      {"address, authority in SSL_CERT_FILE", trust_file(), {"IP:127.0.0.1"}, "127.0.0.1"},
      {"name, authority in SSL_CERT_DIR",
       "SSL_CERT_DIR=" + authority_.folder().string(),
       {"DNS:localhost"},
       "localhost"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto stub = start_stub(issue(c.host, c.certificate_names));
    const std::string api_url = "https://" + c.host + ":" + std::to_string(stub.port);
    auto finished = run_setup(api_url, {c.trust});
    expect_connected(finished, api_url);
    // The link is the service's own, on its https origin.
    EXPECT_NE(finished.run->standard_output().find(stub.origin + "/device?user_code="),
              std::string::npos)
        << finished.run->standard_output();
  }
}

TEST_F(HttpsSetupTest, RefusalsEndWithANetworkLineThatSaysWhatFailed) {
  TestAuthority stranger(files_.path() / "stranger", "Stranger CA");
  ASSERT_TRUE(stranger.ok()) << stranger.log();
  const auto untrusted = stranger.issue("untrusted", {"IP:127.0.0.1"});
  const auto other_name = issue("other-name", {"DNS:workspace.test"});
  const auto out_of_date = issue("out-of-date", {"IP:127.0.0.1"}, -1);
  const auto good = issue("good", {"IP:127.0.0.1"});

  // A server that offers nothing newer than TLS 1.0.
  const std::uint16_t old_tls_port = free_port();
  ChildProcess old_tls(
      program_on_path("openssl"),
      {"s_server", "-tls1", "-cipher", "DEFAULT@SECLEVEL=0", "-cert", good.certificate.string(),
       "-key", good.key.string(), "-accept", "127.0.0.1:" + std::to_string(old_tls_port), "-quiet"},
      {"PATH=/usr/bin:/bin"}, output_.path());
  ASSERT_TRUE(wait_until_accepting(old_tls_port, 5s)) << old_tls.standard_error();

  struct Case {
    const char* name;
    std::optional<TestAuthority::ServerFiles> stub_certificate;  // else api_url as given
    std::string api_url;
    std::vector<std::string> fragments;
  };
  const Case cases[] = {
      {"untrusted authority",
       untrusted,
       {},
       {"the certificate of 127.0.0.1:", "\"CN=127.0.0.1\", issued by \"CN=Stranger CA\"",
        "failed the trust check (unable to get local issuer certificate)",
        "not in this computer's trust store"}},
      {"wrong host name",
       other_name,
       {},
       {"\"CN=workspace.test\"", "failed the host name check", "not for 127.0.0.1",
        "DNS:workspace.test"}},
      {"certificate out of date",
       out_of_date,
       {},
       {"\"CN=127.0.0.1\"", "failed the validity check", "valid only until"}},
      {"server offers only TLS 1.0",
       std::nullopt,
       "https://127.0.0.1:" + std::to_string(old_tls_port),
       {"TLS handshake with 127.0.0.1:" + std::to_string(old_tls_port), "1.2 or newer"}},
      {"plain http to another computer",
       std::nullopt,
       "http://workspace.test:8080",
       {"without encryption", "https://workspace.test:8080"}},
      {"port that refuses",
       std::nullopt,
       "https://127.0.0.1:" + std::to_string(free_port()),
       {"cannot connect to 127.0.0.1:", "refused"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WorkspaceStubProcess stub;
    std::string api_url = c.api_url;
    if (c.stub_certificate) {
      stub = start_stub(*c.stub_certificate);
      api_url = "https://127.0.0.1:" + std::to_string(stub.port);
    }
    const auto started = std::chrono::steady_clock::now();
    auto finished = run_setup(api_url, {trust_file()});
    expect_network_refusal(finished, c.fragments);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 8s) << "a refusal is not a wait";
  }
}

class ProxySetupTest : public HttpsSetupTest {
 protected:
  void SetUp() override {
    HttpsSetupTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!tinyproxy_installed()) {
      GTEST_SKIP() << "tinyproxy is not installed (./dev setup installs it)";
    }
  }
};

TEST_F(ProxySetupTest, TheRoadThroughTinyproxyWithAndWithoutCredentials) {
  // The service under a name that is not this computer's, so the proxy is used.
  auto stub = start_stub(issue("workspace", {"DNS:workspace.test"}));
  TunnelRelay network(stub.port);
  const std::string api_url = "https://workspace.test:" + std::to_string(stub.port);
  const std::string connect_line = "CONNECT workspace.test:" + std::to_string(stub.port);

  struct Case {
    const char* name;
    bool proxy_asks_for_credentials;
    std::string userinfo;  // in the proxy address
    std::string refusal;   // empty: connects
  };
  const Case cases[] = {
      {"open proxy", false, "", ""},
      {"credentials given", true, "worker:s3cr%65t@", ""},  // %65 is "e"
      {"credentials missing", true, "",
       "requires a user name and password (HTTP 407 Proxy Authentication Required)"},
      {"credentials wrong", true, "worker:wrong-word@",
       "did not accept the user name and password (HTTP 40"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder proxy_folder;
    std::optional<ProxyCredentials> credentials;
    if (c.proxy_asks_for_credentials) credentials = ProxyCredentials{"worker", "s3cret"};
    TinyProxy proxy(proxy_folder.path(), stub.port, network.port(), credentials);
    ASSERT_TRUE(proxy.running()) << proxy.reason();
    const std::string proxy_address =
        "http://" + c.userinfo + "127.0.0.1:" + std::to_string(proxy.port());

    auto finished = run_setup(api_url, {trust_file(), "HTTPS_PROXY=" + proxy_address});
    if (c.refusal.empty()) {
      expect_connected(finished, api_url);
    } else {
      expect_network_refusal(
          finished,
          {"the proxy http://127.0.0.1:" + std::to_string(proxy.port()) + " (from HTTPS_PROXY)",
           c.refusal});
    }
    EXPECT_NE(proxy.log().find(connect_line), std::string::npos) << proxy.log();
    for (const std::string secret : {"s3cr", "wrong-word"}) {
      EXPECT_EQ(finished.run->standard_output().find(secret), std::string::npos);
      EXPECT_EQ(finished.run->standard_error().find(secret), std::string::npos);
    }
  }
}

TEST_F(ProxySetupTest, NoProxyAndLoopbackAddressesGoAroundTheProxy) {
  auto named = start_stub(issue("workspace", {"DNS:workspace.test"}));
  auto local = start_stub(issue("local", {"IP:127.0.0.1"}));
  TunnelRelay network(named.port);
  TempFolder proxy_folder;
  TinyProxy proxy(proxy_folder.path(), named.port, network.port());
  ASSERT_TRUE(proxy.running()) << proxy.reason();
  const std::string proxy_variable = "HTTPS_PROXY=http://127.0.0.1:" + std::to_string(proxy.port());

  // NO_PROXY sends the named service around the proxy, where no resolver knows the name.
  auto bypassed = run_setup("https://workspace.test:" + std::to_string(named.port),
                            {trust_file(), proxy_variable, "NO_PROXY=example.com,.test"});
  expect_network_refusal(bypassed, {"workspace.test"});
  EXPECT_EQ(bypassed.run->last_error_line().find("proxy"), std::string::npos)
      << bypassed.run->last_error_line();

  // This computer's own address is reached directly whatever the proxy variables say.
  const std::string local_url = "https://127.0.0.1:" + std::to_string(local.port);
  auto direct =
      run_setup(local_url, {trust_file(), proxy_variable, "ALL_PROXY=http://127.0.0.1:9"});
  expect_connected(direct, local_url);

  // The proxy saw no request (the test's own readiness check is a bare connection).
  EXPECT_EQ(proxy.log().find("Request ("), std::string::npos) << proxy.log();
}

TEST_F(HttpsSetupTest, AProxyThatIsNotThereIsANetworkFailure) {
  const std::string proxy = "http://user:hidden@127.0.0.1:" + std::to_string(free_port());
  auto finished = run_setup("https://workspace.test:443", {trust_file(), "https_proxy=" + proxy});
  expect_network_refusal(
      finished, {"cannot connect to the proxy http://127.0.0.1:", "(from https_proxy)", "refused"});
  EXPECT_EQ(finished.run->standard_error().find("hidden"), std::string::npos);
}

// A server that takes the connection but never answers the handshake has not been reached: the
// run's deadline ends it as a network failure, not as a poll that ran out of time.
TEST_F(HttpsSetupTest, AHandshakeThatNeverCompletesIsANetworkFailure) {
  PortHolder silent;  // listens, so connections complete, but never accepts or answers
  auto finished = run_setup("https://127.0.0.1:" + std::to_string(silent.port()), {trust_file()});
  expect_network_refusal(finished, {"the TLS handshake with 127.0.0.1:" +
                                    std::to_string(silent.port()) + " did not finish within 10 s"});
}

}  // namespace

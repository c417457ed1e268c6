// The workspace stand-in as the worker's setup run, the browser and the application meet it:
// its announced origin, the device-flow endpoints, the approval pages and deep-link return, and
// the behaviours its options script.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "raw_http.h"
#include "test_authority.h"
#include "workspace_stub_process.h"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Form-encoded device-flow grant type with its colons written as %3A, so it can be joined straight
// into a form body. The malformed-request test sends it without a device_code to show that this
// case is invalid_request, not unsupported_grant_type.
constexpr std::string_view device_code_grant =
    "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code";

// Fixture shared by every test: one temporary folder handed to each launched stub, and helpers for
// the three calls a device-flow client makes. The helpers turn transport failures into test
// failures but still return a value, so later checks fail instead of crashing.
class WorkspaceStubTest : public ::testing::Test {
 protected:
  // An empty origin means the stub never announced itself, so its standard error is attached to
  // say why. The stub is returned either way so that the caller's own assertions report the
  // failure.
  WorkspaceStubProcess start(const std::vector<std::string>& options) {
    auto stub = WorkspaceStubProcess::start(options, output_.path());
    EXPECT_FALSE(stub.origin.empty()) << stub.process->standard_error();
    return stub;
  }

  // Requests a fresh device code with client_id and scope, as the worker's setup run does. It
  // returns an empty JSON object when the request could not be made; otherwise Json::parse throws
  // on a body that is not JSON, which fails the test.
  static Json request_code(const WorkspaceStubProcess& stub) {
    auto answer =
        http_post(stub.port, "/oauth/device/code", "client_id=orvex-desktop&scope=worker");
    EXPECT_TRUE(answer.has_value()) << answer.error();
    if (!answer) return {};
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->header("content-type"), "application/json");
    return Json::parse(answer->body);
  }

  // Status and parsed body of one token poll; error() yields the OAuth error field, or an empty
  // string when the body has none, as in a 200 token answer.
  struct PollAnswer {
    int status = 0;
    Json body;
    std::string error() const { return body.value("error", ""); }
  };

  // Polls the token endpoint once with the device code. Parsing runs with exceptions switched off
  // (nullptr callback, false), so a body that is not JSON becomes a discarded value instead of
  // throwing here.
  static PollAnswer poll(const WorkspaceStubProcess& stub, const std::string& device_code) {
    auto answer = http_post(stub.port, "/oauth/token",
                            std::string(device_code_grant) + "&device_code=" + device_code +
                                "&client_id=orvex-desktop");
    EXPECT_TRUE(answer.has_value()) << answer.error();
    if (!answer) return {};
    return {answer->status, Json::parse(answer->body, nullptr, false)};
  }

  // Fetches the browser page for a user code; on a failed request it returns an empty string, so
  // every find() check on it then fails.
  static std::string page(const WorkspaceStubProcess& stub, const std::string& user_code) {
    auto answer = http_get(stub.port, "/device?user_code=" + user_code);
    EXPECT_TRUE(answer.has_value()) << answer.error();
    return answer ? answer->body : std::string{};
  }

  // Scratch folder whose path is passed to every child process this fixture starts.
  TempFolder output_;
};

// The announced origin must match the port chosen here.
TEST_F(WorkspaceStubTest, AnnouncesItsOriginFirstAndServesWorkbench) {
  const std::uint16_t port = free_port();
  auto stub = start({"--port", std::to_string(port)});
  EXPECT_EQ(stub.origin, "http://127.0.0.1:" + std::to_string(port));
  // The announcement must be the very first line of standard output, ahead of the log lines that
  // handle() prints for each request.
  EXPECT_EQ(split_lines(stub.process->standard_output()).front(), "listening on " + stub.origin);
  auto workbench = http_get(port, "/");
  ASSERT_TRUE(workbench.has_value()) << workbench.error();
  EXPECT_EQ(workbench->status, 200);
  EXPECT_TRUE(workbench->header("content-type").starts_with("text/html"));
  EXPECT_NE(workbench->body.find("Orvex workbench (local stand-in)"), std::string::npos);
  // Any path outside the stub's routes gets a 404.
  auto missing = http_get(port, "/nothing-here");
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->status, 404);
}

// The first case checks the defaults (interval 1 s, expiry 600 s); the second checks that the
// options override both values.
TEST_F(WorkspaceStubTest, DeviceCodeLinksStayOnItsOwnOrigin) {
  struct Case {
    std::vector<std::string> options;
    int interval, expires_in;
  };
  for (const auto& c :
       {Case{{}, 1, 600}, Case{{"--interval-s", "3", "--expire-after-s", "30"}, 3, 30}}) {
    auto stub = start(c.options);
    Json grant = request_code(stub);
    const std::string user_code = grant["user_code"];
    // A user code is nine characters with a dash at index 4, so four characters, a dash, and four
    // more.
    EXPECT_EQ(user_code.size(), 9u);
    EXPECT_EQ(user_code[4], '-');
    EXPECT_EQ(grant["verification_uri"], stub.origin + "/device");
    EXPECT_EQ(grant["verification_uri_complete"], stub.origin + "/device?user_code=" + user_code);
    EXPECT_EQ(grant["interval"], c.interval);
    EXPECT_EQ(grant["expires_in"], c.expires_in);
    EXPECT_FALSE(grant["device_code"].get<std::string>().empty());
    EXPECT_NE(request_code(stub)["user_code"], user_code);  // every request gets its own code
  }
}

TEST_F(WorkspaceStubTest, ApprovalInBrowserHandsOutTokenOnceAndReturnsToApp) {
  auto stub = start({});
  Json grant = request_code(stub);
  const std::string device_code = grant["device_code"];
  const std::string user_code = grant["user_code"];

  // The first poll comes before any decision, so it is pending and not slowed down. The page shows
  // the code and offers both the approve and the deny form.
  EXPECT_EQ(poll(stub, device_code).error(), "authorization_pending");
  const std::string pending = page(stub, user_code);
  EXPECT_NE(pending.find(user_code), std::string::npos);
  EXPECT_NE(pending.find("action=\"/device/approve\""), std::string::npos);
  EXPECT_NE(pending.find("action=\"/device/deny\""), std::string::npos);

  // The code is matched whatever its case, as people type it.
  std::string typed = user_code;
  // The cast to unsigned char keeps std::tolower defined for bytes above 127.
  for (char& c : typed) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto approved = http_post(stub.port, "/device/approve", "user_code=" + typed);
  ASSERT_TRUE(approved.has_value()) << approved.error();
  // The 303 sends the browser back to the page with a GET. Location carries the code as it was
  // issued, not in the lowercase form that was typed.
  EXPECT_EQ(approved->status, 303);
  EXPECT_EQ(approved->header("location"), "/device?user_code=" + user_code);

  const std::string done = page(stub, user_code);
  const std::string callback = "orvex://auth/callback?token=";
  auto link = done.find("href=\"" + callback);
  ASSERT_NE(link, std::string::npos) << done;
  // 6 is the length of href=" so token_start lands on the token's first character; the substring
  // then runs up to the closing quote.
  const auto token_start = link + 6 + callback.size();
  const std::string callback_token =
      done.substr(token_start, done.find('"', token_start) - token_start);
  EXPECT_FALSE(callback_token.empty());
  // The page also jumps to the same deep link through a one-second meta refresh, so the
  // application is reached even without a click.
  EXPECT_NE(done.find("http-equiv=\"refresh\" content=\"1;url=" + callback + callback_token),
            std::string::npos);

  std::this_thread::sleep_for(1s);  // keep to the interval, or the answer is slow_down
  PollAnswer token = poll(stub, device_code);
  EXPECT_EQ(token.status, 200);
  const std::string access_token = token.body.value("access_token", "");
  EXPECT_FALSE(access_token.empty());
  EXPECT_EQ(token.body["token_type"], "Bearer");
  // The bearer token is only in the poll answer and never in the page, and the deep-link token is
  // a different value.
  EXPECT_EQ(done.find(access_token), std::string::npos);
  EXPECT_NE(access_token, callback_token);
  EXPECT_EQ(poll(stub, device_code).error(), "invalid_grant");  // redeemed once only
}

// After a denial the page says so, and the next poll gets 400 with access_denied.
TEST_F(WorkspaceStubTest, DenialInBrowserIsReportedAtNextPoll) {
  auto stub = start({});
  Json grant = request_code(stub);
  auto denied =
      http_post(stub.port, "/device/deny", "user_code=" + grant["user_code"].get<std::string>());
  ASSERT_TRUE(denied.has_value()) << denied.error();
  EXPECT_EQ(denied->status, 303);
  EXPECT_NE(page(stub, grant["user_code"]).find("denied"), std::string::npos);
  PollAnswer answer = poll(stub, grant["device_code"]);
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(answer.error(), "access_denied");
}

// With the default 1 s interval, a second poll right after the first is answered with slow_down
// instead of pending.
TEST_F(WorkspaceStubTest, PollingFasterThanIntervalIsSlowedDown) {
  auto stub = start({});
  Json grant = request_code(stub);
  EXPECT_EQ(poll(stub, grant["device_code"]).error(), "authorization_pending");
  EXPECT_EQ(poll(stub, grant["device_code"]).error(), "slow_down");
}

// SCOPED_TRACE labels any failure with the option block it came from.
TEST_F(WorkspaceStubTest, OptionsDecideEveryCode) {
  {
    SCOPED_TRACE("--deny");
    auto stub = start({"--deny"});
    EXPECT_EQ(poll(stub, request_code(stub)["device_code"]).error(), "access_denied");
  }
  {
    SCOPED_TRACE("--approve-after-ms");
    // The 1 s sleep outlasts both the 300 ms approval delay and the 1 s interval, so the second
    // poll gets the token and not slow_down.
    auto stub = start({"--approve-after-ms", "300"});
    Json grant = request_code(stub);
    EXPECT_EQ(poll(stub, grant["device_code"]).error(), "authorization_pending");
    std::this_thread::sleep_for(1s);
    EXPECT_NE(page(stub, grant["user_code"]).find("orvex://auth/callback?token="),
              std::string::npos);
    EXPECT_EQ(poll(stub, grant["device_code"]).status, 200);
  }
  {
    SCOPED_TRACE("--expire-after-s");
    // The 1100 ms sleep passes the 1 s expiry. A late approval afterwards must not revive the
    // code, so the poll still answers expired_token.
    auto stub = start({"--expire-after-s", "1"});
    Json grant = request_code(stub);
    std::this_thread::sleep_for(1100ms);
    EXPECT_EQ(poll(stub, grant["device_code"]).error(), "expired_token");
    EXPECT_NE(page(stub, grant["user_code"]).find("expired"), std::string::npos);
    auto late = http_post(stub.port, "/device/approve",
                          "user_code=" + grant["user_code"].get<std::string>());
    ASSERT_TRUE(late.has_value());
    EXPECT_EQ(poll(stub, grant["device_code"]).error(), "expired_token");
  }
}

// Each case must give 400 with its own OAuth error: a missing client_id, a grant type other than
// the device code, a missing device_code, and an unknown device_code.
TEST_F(WorkspaceStubTest, MalformedRequestsAreRefused) {
  auto stub = start({});
  struct Case {
    std::string target, body, error;
  };
  for (const auto& c :
       {Case{"/oauth/device/code", "scope=worker", "invalid_request"},
        Case{"/oauth/token", "grant_type=password&device_code=x", "unsupported_grant_type"},
        Case{"/oauth/token", std::string(device_code_grant), "invalid_request"},
        Case{"/oauth/token", std::string(device_code_grant) + "&device_code=nope",
             "invalid_grant"}}) {
    auto answer = http_post(stub.port, c.target, c.body);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->status, 400) << c.target << " " << c.body;
    EXPECT_EQ(Json::parse(answer->body).value("error", ""), c.error) << c.body;
  }
  // The user code decodes to <script>; the 404 page for the unknown code must not echo it back as
  // raw markup.
  auto unknown = http_get(stub.port, "/device?user_code=%3Cscript%3E");
  ASSERT_TRUE(unknown.has_value());
  EXPECT_EQ(unknown->status, 404);
  EXPECT_EQ(unknown->body.find("<script>"), std::string::npos);
  // A GET on a POST-only endpoint is refused with 405 and not 404.
  auto wrong_method = http_get(stub.port, "/oauth/token");
  ASSERT_TRUE(wrong_method.has_value());
  EXPECT_EQ(wrong_method->status, 405);
}

// With --refuse-connections, the client gets no HTTP answer at all.
TEST_F(WorkspaceStubTest, RefusedConnectionsAreClosedUnanswered) {
  auto stub = start({"--refuse-connections"});
  auto answer = http_get(stub.port, "/");
  EXPECT_FALSE(answer.has_value());
}

// SIGTERM and SIGINT must each end a fresh stub with exit code 0 within five seconds.
TEST_F(WorkspaceStubTest, TerminationSignalsEndStubWithZero) {
  for (int signal_number : {SIGTERM, SIGINT}) {
    auto stub = start({});
    stub.process->send_signal(signal_number);
    auto status = stub.process->wait(5s);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->exited());
    EXPECT_EQ(status->code, 0);
  }
}

// Each option set must exit with 2 and print usage: an unknown option, a missing value, a port
// above 65535, a zero interval, a negative delay, a certificate without a key, and a key flag
// without a value.
TEST_F(WorkspaceStubTest, BadOptionsExitWithTwo) {
  for (const auto& options : std::vector<std::vector<std::string>>{{"--bogus"},
                                                                   {"--port"},
                                                                   {"--port", "70000"},
                                                                   {"--interval-s", "0"},
                                                                   {"--approve-after-ms", "-1"},
                                                                   {"--tls-cert", "c.pem"},
                                                                   {"--tls-key"}}) {
    ChildProcess stub(ORVEX_WORKSPACE_STUB_PATH, options, {}, output_.path());
    auto status = stub.wait(5s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, 2) << options.front();
    EXPECT_NE(stub.standard_error().find("usage:"), std::string::npos);
  }
}

// PortHolder keeps the port bound, so the stub cannot listen there. It must exit with 1 and name
// the port on standard error.
TEST_F(WorkspaceStubTest, TakenPortExitsWithOne) {
  PortHolder taken;
  ChildProcess stub(ORVEX_WORKSPACE_STUB_PATH, {"--port", std::to_string(taken.port())}, {},
                    output_.path());
  auto status = stub.wait(5s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 1);
  EXPECT_NE(stub.standard_error().find(std::to_string(taken.port())), std::string::npos);
}

// Over HTTPS it announces its https origin, hands out links on it, and speaks only TLS there.
TEST_F(WorkspaceStubTest, ServesHttpsWithTheGivenCertificate) {
  const auto curl = program_on_path("curl");
  if (program_on_path("openssl").empty() || curl.empty()) {
    GTEST_SKIP() << "openssl or curl is not installed (./dev setup installs them)";
  }
  TestAuthority authority(output_.path() / "authority", "Stub Test CA");
  ASSERT_TRUE(authority.ok()) << authority.log();
  const auto files = authority.issue("stub", {"IP:127.0.0.1"});
  ASSERT_FALSE(files.certificate.empty()) << authority.log();

  auto stub = start({"--tls-cert", files.certificate.string(), "--tls-key", files.key.string()});
  EXPECT_EQ(stub.origin, "https://127.0.0.1:" + std::to_string(stub.port));

  // curl trusts only the test authority, bypasses any proxy, and runs with a minimal PATH. Its
  // output and error are joined so that a TLS failure message also shows up in the checks.
  const auto fetch = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--silent", "--show-error", "--max-time", "5", "--noproxy",
                                         "*", "--cacert", authority.certificate().string()});
    ChildProcess client(curl, arguments, {"PATH=/usr/bin:/bin"}, output_.path());
    EXPECT_TRUE(client.wait(10s).has_value());
    return client.standard_output() + client.standard_error();
  };
  EXPECT_NE(fetch({stub.origin + "/"}).find("Orvex workbench (local stand-in)"), std::string::npos);
  const auto code = Json::parse(
      fetch({"--data", "client_id=orvex-desktop&scope=worker", stub.origin + "/oauth/device/code"}),
      nullptr, false);
  ASSERT_TRUE(code.is_object());
  EXPECT_EQ(code.value("verification_uri", ""), stub.origin + "/device");

  // Plain HTTP on its port gets no HTTP answer.
  EXPECT_FALSE(http_get(stub.port, "/").has_value());
  // The stub must still be running after the plain-HTTP attempt on its TLS port.
  EXPECT_TRUE(stub.process->running());
}

// Two cases: a certificate file that does not exist, and a key that does not belong to the
// certificate. Each must exit with 1, name the offending file on standard error, and print nothing
// on standard output.
TEST_F(WorkspaceStubTest, UnusableCertificateFilesExitWithOne) {
  if (program_on_path("openssl").empty()) GTEST_SKIP() << "the openssl tool is not installed";
  TestAuthority authority(output_.path() / "authority", "Stub Test CA");
  ASSERT_TRUE(authority.ok()) << authority.log();
  const auto first = authority.issue("first", {"IP:127.0.0.1"});
  const auto second = authority.issue("second", {"IP:127.0.0.1"});
  struct Case {
    std::string certificate, key, message;
  };
  const Case cases[] = {
      {(output_.path() / "missing.pem").string(), first.key.string(), "missing.pem"},
      {first.certificate.string(), second.key.string(), "private key " + second.key.string()},
  };
  for (const auto& c : cases) {
    ChildProcess stub(ORVEX_WORKSPACE_STUB_PATH, {"--tls-cert", c.certificate, "--tls-key", c.key},
                      {}, output_.path());
    auto status = stub.wait(5s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, 1) << c.message;
    EXPECT_NE(stub.standard_error().find(c.message), std::string::npos) << stub.standard_error();
    EXPECT_EQ(stub.standard_output(), "") << "nothing is announced";
  }
}

}  // namespace

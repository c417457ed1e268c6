// The reference worker's daemon run, as the application supervises it: refused without a profile,
// the health answer the application decodes strictly, shutdown over HTTP, signals, a taken port,
// a silent client, and argument errors.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "raw_http.h"
#include "worker_test_environment.h"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

class DaemonTest : public ::testing::Test {
 protected:
  void write_profile(std::string_view content) {
    write_file(profile_file_in(home()), content, 0600);
  }

  std::unique_ptr<ChildProcess> start_daemon(std::vector<std::string> environment) {
    return std::make_unique<ChildProcess>(
        ORVEX_WORKER_SIDECAR_PATH, std::vector<std::string>{"daemon", "--profile", "desktop"},
        environment, output_.path());
  }
  std::unique_ptr<ChildProcess> start_daemon() {
    return start_daemon(worker_environment(home(), port_));
  }

  // Starts the daemon and waits for its start line.
  std::unique_ptr<ChildProcess> start_serving(std::vector<std::string> environment) {
    auto daemon = start_daemon(std::move(environment));
    EXPECT_TRUE(daemon->started()) << daemon->start_error();
    EXPECT_TRUE(daemon->wait_for_output([](const std::string& out) { return !out.empty(); }, 5s))
        << daemon->standard_error();
    return daemon;
  }

  std::filesystem::path home() const { return home_.path(); }

  TempFolder home_;
  TempFolder output_;
  std::uint16_t port_ = free_port();
};

// The health body as the application reads it: exactly these keys, in this order, these types.
Json decode_health(const RawAnswer& answer) {
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.header("content-type"), "application/json");
  EXPECT_EQ(answer.content_length, answer.body.size());
  Json body = Json::parse(answer.body, nullptr, false);
  EXPECT_TRUE(body.is_object()) << answer.body;
  if (!body.is_object()) return body;
  EXPECT_EQ(body.value("status", ""), "running");
  EXPECT_TRUE(body["uptimeMs"].is_number_unsigned()) << answer.body;
  EXPECT_TRUE(body["providers"].is_array()) << answer.body;
  return body;
}

TEST_F(DaemonTest, RefusesToRunWithoutProfile) {
  for (bool folder_in_place_of_file : {false, true}) {
    if (folder_in_place_of_file) std::filesystem::create_directories(profile_file_in(home()));
    auto daemon = start_daemon();
    ASSERT_TRUE(daemon->started()) << daemon->start_error();
    auto status = daemon->wait(5s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, 1);
    EXPECT_NE(daemon->last_error_line().find("config.json"), std::string::npos)
        << daemon->standard_error();
    EXPECT_FALSE(http_get(port_, "/health").has_value());
  }
}

TEST_F(DaemonTest, HealthReportsProvidersFoundOnPathInFixedOrder) {
  write_profile(R"({"workerName":"studio · Orvex Hub","accessToken":"secret"})");
  const auto first = home() / "tools-a";
  const auto second = home() / "tools-b";
  const std::string script = "#!/bin/sh\nexit 0\n";
  write_file(first / "kiro-cli", script, 0755);
  write_file(first / "gemini", script, 0644);  // not executable here, executable further on
  write_file(second / "gemini", script, 0755);
  write_file(first / "claude", script, 0700);
  write_file(second / "claude", script, 0755);  // found twice, reported once
  write_file(second / "codex-real", script, 0755);
  std::filesystem::create_symlink(second / "codex-real", first / "codex");
  std::filesystem::create_symlink(second / "missing", first / "copilot");  // dangling link
  std::filesystem::create_directories(first / "cursor-agent");             // a folder, not a file
  write_file(second / "pi.sh", script, 0755);                              // not the command name

  auto daemon = start_serving(
      worker_environment(home(), port_, first.string() + "::" + second.string() + ":/nonexistent"));
  auto answer = http_get(port_, "/health");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  Json body = decode_health(*answer);
  EXPECT_EQ(body["workerName"], "studio · Orvex Hub");
  EXPECT_EQ(body["providers"], Json::array({"claude_code", "codex", "gemini", "kiro"}));
  std::vector<std::string> keys;
  for (const auto& item : body.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"status", "uptimeMs", "workerName", "providers"}));

  std::this_thread::sleep_for(20ms);
  auto later = http_get(port_, "/health");
  ASSERT_TRUE(later.has_value()) << later.error();
  EXPECT_GT(decode_health(*later)["uptimeMs"].get<std::uint64_t>(),
            body["uptimeMs"].get<std::uint64_t>());

  // One start line, then one line per request; nothing on the output carries the token.
  auto lines = split_lines(daemon->standard_output());
  ASSERT_EQ(lines.size(), 3u) << daemon->standard_output();
  EXPECT_NE(lines[1].find("GET /health 200"), std::string::npos);
  EXPECT_EQ(daemon->standard_output().find("secret"), std::string::npos);
}

TEST_F(DaemonTest, WorkerNameFallsBackToEnvironment) {
  struct Case {
    std::string profile;
    bool name_in_environment;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"{}", true, "Orvex Hub desktop"},
      {"not json at all", true, "Orvex Hub desktop"},
      {R"({"workerName":""})", true, "Orvex Hub desktop"},
      {"{}", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile + (c.name_in_environment ? " with" : " without") + " ORVEX_WORKER_NAME");
    write_profile(c.profile);
    auto environment = worker_environment(home(), port_);
    if (!c.name_in_environment)
      std::erase_if(environment,
                    [](const std::string& e) { return e.starts_with("ORVEX_WORKER_NAME="); });
    auto daemon = start_serving(environment);
    auto answer = http_get(port_, "/health");
    ASSERT_TRUE(answer.has_value()) << answer.error();
    Json body = decode_health(*answer);
    if (c.expected) {
      EXPECT_EQ(body["workerName"], *c.expected);
    } else {
      EXPECT_FALSE(body.contains("workerName")) << answer->body;
    }
    daemon->send_signal(SIGTERM);
    ASSERT_TRUE(daemon->wait(5s).has_value());
  }
}

TEST_F(DaemonTest, ShutdownRequestIsAnsweredThenDaemonExitsWithZero) {
  write_profile("{}");
  auto daemon = start_serving(worker_environment(home(), port_));
  auto answer = http_post(port_, "/shutdown");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->status, 200);
  auto status = daemon->wait(5s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->exited());
  EXPECT_EQ(status->code, 0);
}

TEST_F(DaemonTest, ShutdownNeedsTheControlTokenItWasStartedWith) {
  write_profile("{}");
  auto environment = worker_environment(home(), port_);
  const std::string token(64, 'a');
  environment.push_back("ORVEX_WORKER_CONTROL_TOKEN=" + token);
  auto daemon = start_serving(environment);
  const auto post_with = [&](std::string_view extra_header) {
    return http_exchange(port_,
                         "POST /shutdown HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n" +
                             std::string(extra_header) + "Connection: close\r\n\r\n",
                         3s);
  };
  for (std::string_view refused :
       {"", "Authorization: Bearer \r\n", "Authorization: Bearer aaaa\r\n",
        "Authorization: Basic aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n",
        "Authorization: Bearer "
        "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab\r\n"}) {
    auto answer = post_with(refused);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->status, 403) << refused;
  }
  // Health stays open to every caller.
  auto health = http_get(port_, "/health");
  ASSERT_TRUE(health.has_value()) << health.error();
  EXPECT_EQ(health->status, 200);
  EXPECT_TRUE(daemon->running());

  auto answer = post_with("Authorization: Bearer " + token + "\r\n");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->status, 200);
  auto status = daemon->wait(5s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 0);
}

TEST_F(DaemonTest, RequestLinesInTheLogHaveControlCharactersEscaped) {
  write_profile("{}");
  auto daemon = start_serving(worker_environment(home(), port_));
  // The HTTP parser refuses ASCII control characters in a target, but takes any byte from 0x80:
  // NEL (U+0085), LINE SEPARATOR (U+2028), a lone 0xFF, and a backslash that would look like an
  // escape.
  auto answer =
      http_exchange(port_,
                    "GET /x\xC2\x85GET\xE2\x80\xA8/\xFF\\x41\xE4\xBD\xA0 HTTP/1.1\r\nHost: h\r\n"
                    "Connection: close\r\n\r\n",
                    3s);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  ASSERT_TRUE(daemon->wait_for_output(
      [](const std::string& out) { return out.find(" 404\n") != std::string::npos; }, 5s))
      << daemon->standard_output();
  EXPECT_NE(daemon->standard_output().find(
                "GET /x\\xC2\\x85GET\\xE2\\x80\\xA8/\\xFF\\\\x41\xE4\xBD\xA0 404\n"),
            std::string::npos)
      << daemon->standard_output();
  daemon->send_signal(SIGTERM);
  ASSERT_TRUE(daemon->wait(5s).has_value());
}

TEST_F(DaemonTest, TerminationSignalsEndDaemonWithZero) {
  write_profile("{}");
  for (int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signal_number));
    auto daemon = start_serving(worker_environment(home(), port_));
    daemon->send_signal(signal_number);
    auto status = daemon->wait(5s);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->exited()) << "killed by signal " << status->signal;
    EXPECT_EQ(status->code, 0);
  }
}

TEST_F(DaemonTest, OnlyHealthAndShutdownAreServed) {
  write_profile("{}");
  auto daemon = start_serving(worker_environment(home(), port_));
  struct Case {
    std::string method, target;
    int status;
  };
  for (const auto& c :
       {Case{"GET", "/", 404}, Case{"GET", "/healthz", 404}, Case{"POST", "/health", 405},
        Case{"GET", "/shutdown", 405}, Case{"GET", "/health?verbose=1", 200}}) {
    auto answer = c.method == "GET" ? http_get(port_, c.target) : http_post(port_, c.target);
    ASSERT_TRUE(answer.has_value()) << c.method << " " << c.target << ": " << answer.error();
    EXPECT_EQ(answer->status, c.status) << c.method << " " << c.target;
  }
  // Garbage is answered as a bad request rather than crashing the daemon.
  auto garbage = http_exchange(port_, "NOT HTTP\r\n\r\n", 3s);
  ASSERT_TRUE(garbage.has_value()) << garbage.error();
  EXPECT_EQ(garbage->status, 400);
  EXPECT_TRUE(daemon->running());
}

TEST_F(DaemonTest, TakenPortEndsDaemonWithOne) {
  write_profile("{}");
  PortHolder taken;
  auto daemon = start_daemon(worker_environment(home(), taken.port()));
  auto status = daemon->wait(5s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 1);
  EXPECT_NE(daemon->last_error_line().find(std::to_string(taken.port())), std::string::npos)
      << daemon->standard_error();
  EXPECT_NE(daemon->last_error_line().find("in use"), std::string::npos)
      << daemon->standard_error();
}

TEST_F(DaemonTest, SilentClientsDoNotHoldUpHealthAnswers) {
  write_profile("{}");
  auto daemon = start_serving(worker_environment(home(), port_));
  std::vector<std::unique_ptr<SilentClient>> silent;
  for (int i = 0; i < 3; ++i) silent.push_back(std::make_unique<SilentClient>(port_));
  ASSERT_TRUE(silent.back()->connected());
  // Well inside the application's 800 ms probe limit, although three connections are stalled.
  auto answer = http_get(port_, "/health", 800ms);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->status, 200);
}

TEST_F(DaemonTest, BadArgumentsPrintUsageAndExitWithTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"serve"},
      {"daemon"},
      {"daemon", "--profile"},
      {"daemon", "--profile", "../escape"},
      {"daemon", "--profile", "desktop", "--port", "1"},
      {"daemon", "--profile", "desktop", "extra"},
      {"setup", "--profile", "desktop"},
      {"setup", "--profile", "desktop", "--api-url", "http://127.0.0.1:1", "--api-url", "x"},
  };
  for (const auto& arguments : cases) {
    std::string shown;
    for (const auto& word : arguments) shown += word + " ";
    SCOPED_TRACE(shown);
    ChildProcess run(ORVEX_WORKER_SIDECAR_PATH, arguments, worker_environment(home(), port_),
                     output_.path());
    auto status = run.wait(5s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, 2);
    EXPECT_NE(run.standard_error().find("usage:"), std::string::npos);
    EXPECT_TRUE(run.standard_output().empty());
  }
}

}  // namespace

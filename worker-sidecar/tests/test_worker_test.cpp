// The scriptable test worker: the application's functional tests rely on each of its scripted
// behaviours doing exactly what its variable promises, byte for byte where bytes are promised.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "raw_http.h"
#include "worker_test_environment.h"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Gives each test its own home folder, its own output folder and one port from free_port() for the
// worker's health endpoint. The port is picked once, when the fixture is built, so every worker a
// test starts, including a daemon started after a setup run, listens on the same port.
class TestWorkerTest : public ::testing::Test {
 protected:
  // Builds the worker's environment from the fixed worker variables plus the test's script
  // variables and launches the test worker with it. Variables not listed here do not reach the
  // worker, as the bare launch in RecordsArgumentsAndWorkerEnvironment shows by recording HOME and
  // PATH as null.
  std::unique_ptr<ChildProcess> start(const std::vector<std::string>& arguments,
                                      const std::vector<std::string>& script) {
    auto environment = worker_environment(home_.path(), port_);
    environment.insert(environment.end(), script.begin(), script.end());
    auto worker = std::make_unique<ChildProcess>(ORVEX_TEST_WORKER_PATH, arguments, environment,
                                                 output_.path());
    // EXPECT rather than ASSERT because the helper must still return the process; a failed start
    // then also shows up as failed waits and requests in the test.
    EXPECT_TRUE(worker->started()) << worker->start_error();
    return worker;
  }

  // Blocks until the health port accepts connections, so the test's first request does not race
  // the worker's startup; on timeout the worker's standard error goes into the failure message.
  std::unique_ptr<ChildProcess> start_daemon(const std::vector<std::string>& script) {
    auto worker = start({"daemon", "--profile", "desktop"}, script);
    EXPECT_TRUE(wait_until_accepting(port_, 5s)) << worker->standard_error();
    return worker;
  }

  TempFolder home_;
  TempFolder output_;
  std::uint16_t port_ = free_port();
};

// With no script variables the daemon must answer /health as the real daemon does. uptimeMs must
// be an unsigned JSON integer, so a negative or fractional value fails, and a POST to /shutdown
// must end the process with code 0.
TEST_F(TestWorkerTest, AnswersLikeReferenceDaemonByDefault) {
  auto worker = start_daemon({});
  auto answer = http_get(port_, "/health");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->status, 200);
  Json body = Json::parse(answer->body);
  EXPECT_EQ(body["status"], "running");
  EXPECT_TRUE(body["uptimeMs"].is_number_unsigned());
  EXPECT_EQ(body["workerName"], "Orvex Hub desktop");
  EXPECT_EQ(body["providers"], Json::array());

  auto shutdown = http_post(port_, "/shutdown");
  ASSERT_TRUE(shutdown.has_value()) << shutdown.error();
  EXPECT_EQ(shutdown->status, 200);
  // wait gives an empty optional on timeout, so has_value means the worker exited within five
  // seconds.
  auto status = worker->wait(5s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 0);
  EXPECT_EQ(worker->standard_output(), "");  // nothing of its own in the daemon log
}

// Four separate worker runs, each scoped so its worker goes out of scope before the next block
// starts another on the same port.
TEST_F(TestWorkerTest, ScriptedHealthAnswers) {
  // The body repeats a key and ends in a byte that is not valid UTF-8, so it only comes back equal
  // if the worker passes the scripted bytes through untouched rather than parsing and re-encoding
  // them.
  const std::string odd_body = "{\"status\":\"running\",\"uptimeMs\":5,\"uptimeMs\":6}\xff";
  {
    SCOPED_TRACE("status and verbatim body");
    auto worker = start_daemon(
        {"ORVEX_TEST_WORKER_HEALTH_STATUS=503", "ORVEX_TEST_WORKER_HEALTH_BODY=" + odd_body});
    auto answer = http_get(port_, "/health");
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->status, 503);
    EXPECT_EQ(answer->body, odd_body);
  }
  {
    SCOPED_TRACE("empty body");
    // An empty value still counts as set: the body is empty and the status stays at its default of
    // 200, which tells an empty body apart from an absent variable.
    auto worker = start_daemon({"ORVEX_TEST_WORKER_HEALTH_BODY="});
    auto answer = http_get(port_, "/health");
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "");
  }
  {
    SCOPED_TRACE("closed in the middle of the body");
    // The worker sends a Content-Length and then closes the connection early; http_get still
    // yields a reply, and the checks require a body that is non-empty yet shorter than the
    // declared length.
    auto worker = start_daemon({"ORVEX_TEST_WORKER_CLOSE_MID_BODY=1"});
    auto answer = http_get(port_, "/health");
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->status, 200);
    ASSERT_TRUE(answer->content_length.has_value());
    EXPECT_LT(answer->body.size(), *answer->content_length);
    EXPECT_FALSE(answer->body.empty());
  }
  {
    SCOPED_TRACE("late answer");
    // Only a lower bound on the delay is checked, measured on the steady clock from just before
    // the request, so a slow machine cannot make this block fail.
    auto worker = start_daemon({"ORVEX_TEST_WORKER_HEALTH_DELAY_MS=900"});
    const auto asked = std::chrono::steady_clock::now();
    auto answer = http_get(port_, "/health");
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_GE(std::chrono::steady_clock::now() - asked, 900ms);
    EXPECT_EQ(answer->status, 200);
  }
}

// Requests are counted from 1: with ANSWER_FROM=3 the first two get no HTTP answer at all, and the
// third and every later one get a normal 200.
TEST_F(TestWorkerTest, AnswersFromTheNthHealthRequest) {
  auto worker = start_daemon({"ORVEX_TEST_WORKER_ANSWER_FROM=3"});
  for (int request = 1; request <= 2; ++request) {
    auto answer = http_get(port_, "/health");
    EXPECT_FALSE(answer.has_value()) << "request " << request;
  }
  for (int request = 3; request <= 4; ++request) {
    auto answer = http_get(port_, "/health");
    ASSERT_TRUE(answer.has_value()) << "request " << request << ": " << answer.error();
    EXPECT_EQ(answer->status, 200);
  }
}

// The shutdown request is acknowledged with 200 but has no effect: the worker is still running 300
// ms later and still serves /health, and only SIGTERM ends it, with code 0.
TEST_F(TestWorkerTest, IgnoredShutdownKeepsRunningUntilSignal) {
  auto worker = start_daemon({"ORVEX_TEST_WORKER_IGNORE_SHUTDOWN=1"});
  auto shutdown = http_post(port_, "/shutdown");
  ASSERT_TRUE(shutdown.has_value()) << shutdown.error();
  EXPECT_EQ(shutdown->status, 200);
  EXPECT_FALSE(worker->wait(300ms).has_value());
  EXPECT_TRUE(http_get(port_, "/health").has_value());
  worker->send_signal(SIGTERM);
  auto status = worker->wait(5s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 0);
}

// The PRINT values are raw strings holding escape sequences that the worker decodes. In the
// expected output \r, \n, \t and \xff become single bytes, a doubled backslash becomes one
// backslash, and an incomplete \xZZ is kept as written. Trailing spaces survive. With EXIT set,
// the worker exits with that code and never opens the health port.
TEST_F(TestWorkerTest, PrintsScriptedBytesAndExitsWithoutServing) {
  auto worker =
      start({"daemon", "--profile", "desktop"},
            {R"(ORVEX_TEST_WORKER_PRINT=first\r\na  \r\n\xff\\x tail)",
             R"(ORVEX_TEST_WORKER_PRINT_STDERR=oops\tone\nlast \xZZ)", "ORVEX_TEST_WORKER_EXIT=3"});
  auto status = worker->wait(5s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 3);
  EXPECT_EQ(worker->standard_output(), "first\r\na  \r\n\xff\\x tail");
  EXPECT_EQ(worker->standard_error(), "oops\tone\nlast \\xZZ");
  EXPECT_FALSE(http_get(port_, "/health").has_value());
}

// Each launch appends one JSON line to the same record file, so the daemon run, the setup run and
// the bare run must appear as lines one, two and three, in that order.
TEST_F(TestWorkerTest, RecordsArgumentsAndWorkerEnvironment) {
  const auto record = output_.path() / "launches.jsonl";
  auto daemon = start({"daemon", "--profile", "desktop"},
                      {"ORVEX_TEST_WORKER_RECORD=" + record.string(), "ORVEX_TEST_WORKER_EXIT=0"});
  ASSERT_TRUE(daemon->wait(5s).has_value());
  auto setup = start({"setup", "--profile", "desktop", "--api-url", "http://127.0.0.1:9",
                      "--worker-name", "这台电脑 · Orvex Hub"},
                     {"ORVEX_TEST_WORKER_RECORD=" + record.string()});
  ASSERT_TRUE(setup->wait(5s).has_value());

  auto lines = split_lines(read_file(record));
  ASSERT_EQ(lines.size(), 2u) << read_file(record);
  Json first = Json::parse(lines[0]);
  Json second = Json::parse(lines[1]);
  // argv[0] is recorded as the worker path exactly as it was launched.
  EXPECT_EQ(first["argv"], Json::array({ORVEX_TEST_WORKER_PATH, "daemon", "--profile", "desktop"}));
  EXPECT_EQ(first["pid"], daemon->pid());
  EXPECT_EQ(first["env"]["HOME"], home_.path().string());
  EXPECT_EQ(first["env"]["ORVEX_WORKER_PROFILE"], "desktop");
  EXPECT_EQ(first["env"]["ORVEX_WORKER_DAEMON_HEALTH_PORT"], std::to_string(port_));
  EXPECT_EQ(first["env"]["ORVEX_WORKER_NAME"], "Orvex Hub desktop");
  EXPECT_EQ(first["env"]["ORVEX_CLI_VERSION"], "v0.2.26");
  EXPECT_EQ(first["env"]["PATH"], "/usr/bin:/bin");
  EXPECT_EQ(second["run"], "setup");
  // Index 7 is the worker name: argv[0] is the path, then setup, --profile, desktop, --api-url,
  // the URL, --worker-name, and then the name. The non-ASCII text must come back unchanged.
  EXPECT_EQ(second["argv"][7], "这台电脑 · Orvex Hub");

  // A variable that is absent is recorded as null, not as an empty text.
  ChildProcess bare(ORVEX_TEST_WORKER_PATH, {"daemon"},
                    {"ORVEX_TEST_WORKER_RECORD=" + record.string(), "ORVEX_TEST_WORKER_EXIT=0"},
                    output_.path());
  // Launched without HOME or PATH, to show that absent variables are recorded as null.
  ASSERT_TRUE(bare.wait(5s).has_value());
  // at(2) throws if the bare run added no third line, and gtest reports the exception as a
  // failure.
  Json third = Json::parse(split_lines(read_file(record)).at(2));
  EXPECT_TRUE(third["env"]["HOME"].is_null());
  EXPECT_TRUE(third["env"]["PATH"].is_null());
}

// The scripted variables fix the order of a setup run: it prints, holds for 400 ms with its
// streams still open, writes the profile, and exits with code 4.
TEST_F(TestWorkerTest, ScriptedSetupRun) {
  auto setup = start({"setup", "--profile", "desktop", "--api-url", "http://127.0.0.1:9",
                      "--worker-name", "studio · Orvex Hub"},
                     {R"(ORVEX_TEST_WORKER_SETUP_STDOUT=Open http://127.0.0.1:9/device now\n)",
                      R"(ORVEX_TEST_WORKER_SETUP_STDERR=warning\nthe code expired\n)",
                      "ORVEX_TEST_WORKER_SETUP_HOLD_MS=400",
                      "ORVEX_TEST_WORKER_SETUP_WRITE_PROFILE=1", "ORVEX_TEST_WORKER_SETUP_EXIT=4"});
  const auto profile_file = profile_file_in(home_.path());
  // Output first, then the hold with the streams still open, then the profile, then the exit.
  ASSERT_TRUE(
      setup->wait_for_output([](const std::string& out) { return out.ends_with("now\n"); }, 5s));
  // The output has arrived but the 400 ms hold has not finished, so the process must still be
  // running and the profile must not exist yet.
  EXPECT_TRUE(setup->running());
  EXPECT_FALSE(std::filesystem::exists(profile_file));
  auto status = setup->wait(5s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 4);
  EXPECT_EQ(setup->standard_output(), "Open http://127.0.0.1:9/device now\n");
  // Standard error ends with a newline, yet the last error line is the final text line, not an
  // empty one.
  EXPECT_EQ(setup->last_error_line(), "the code expired");
  Json profile = Json::parse(read_file(profile_file));
  EXPECT_EQ(profile["workerName"], "studio · Orvex Hub");
  EXPECT_EQ(profile["apiUrl"], "http://127.0.0.1:9");
  struct stat info {};
  ASSERT_EQ(::stat(profile_file.c_str(), &info), 0);
  // Masking with 0777 drops the file-type bits; what remains must be 0600, readable and writable
  // by the owner only.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // The daemon run then reports the name the setup run stored.
  auto daemon = start_daemon({});
  // The environment still sets ORVEX_WORKER_NAME to another name, so seeing the stored name proves
  // that the profile in the shared home folder takes precedence over that variable.
  auto answer = http_get(port_, "/health");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(Json::parse(answer->body)["workerName"], "studio · Orvex Hub");
}

// A non-numeric value for a numeric script variable must end the run with code 2, and the last
// error line must name the variable at fault.
TEST_F(TestWorkerTest, MalformedScriptNumberIsReported) {
  auto worker = start({"daemon"}, {"ORVEX_TEST_WORKER_HEALTH_STATUS=fast"});
  auto status = worker->wait(5s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 2);
  EXPECT_NE(worker->last_error_line().find("ORVEX_TEST_WORKER_HEALTH_STATUS"), std::string::npos);
}

}  // namespace

// The connection flow with real processes: the reference worker's setup run against the stand-in
// workspace service (over HTTPS, as with the real service, behind a throwaway certificate
// authority), and the scriptable test worker for the flow's own rules.
#include "worker/connection.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <url/url.h>

#include <nlohmann/json.hpp>

#include "environment/daemon_log.h"
#include "functional/worker_fixture.h"
#include "state/snapshot_store.h"
#include "test_authority.h"
#include "worker/lifecycle.h"

namespace orvex {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::WorkerTest;

// The setup failure texts are copied as std::string so they can be concatenated into expected JSON
// and compared with optional string fields.
const std::string timed_out_message(setup_timed_out_text);
const std::string network_message(setup_network_text);
const std::string incomplete_message(setup_incomplete_text);

// A loopback port that nothing listens on (bound once, then released).
std::uint16_t unused_port() {
  // Binding to port 0 makes the kernel choose a free loopback port, which getsockname reads back.
  // After close, nothing listens there, so a connection is refused unless another socket takes the
  // port meanwhile.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Shared fixture for both worker kinds. It exposes the test application's parts, fixes the
// environment every test sees, and in TearDown stops the assistant before killing any service
// process.
class ConnectionTest : public WorkerTest {
 protected:
  using WorkerTest::WorkerTest;

  App& app() { return app_->app; }
  DesktopState& state() { return app_->state; }
  FakePlatform& platform() { return app_->platform; }

  // The stop's result is ignored because tests that started nothing also reach here. The service
  // process is killed only after the assistant has been stopped.
  void TearDown() override {
    // Whatever the test started is stopped the way the application stops it.
    (void)run(stop_assistant(app(), state()));
    if (stub_) (void)stub_->kill();
    WorkerTest::TearDown();
  }

  // Flushes the daemon log with a 5 s limit before reading, so that lines written by background
  // tasks are in the file. A failed flush is recorded as a test failure, but the file is still
  // read.
  std::vector<std::string> log_lines() {
    EXPECT_TRUE(flush_log(5s));
    std::vector<std::string> lines;
    std::ifstream in(log_path());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Parses the payload of the first published event. It returns null JSON when nothing was
  // published, so indexing it in a test yields null instead of throwing.
  nlohmann::json first_event() {
    const auto events = platform().events();
    return events.empty() ? nlohmann::json() : nlohmann::json::parse(events.front().payload);
  }

  // Locks the shared child slot and reports whether it holds a worker process handle.
  bool holds_child() { return static_cast<bool>(*state().child.lock()); }

  ScopedEnv api_env_{"ORVEX_DESKTOP_API_URL", std::nullopt};
  ScopedEnv hostname_env_{"HOSTNAME", "test-mac"};
  // The service process, kept so that TearDown or a case loop can kill it.
  std::unique_ptr<ProcessHandle> stub_;
};

// The reference worker's real setup run against the stand-in service.
class RealSetupRun : public ConnectionTest {
 protected:
  // Passes orvex-worker-sidecar to WorkerTest instead of the fixture's default worker.
  RealSetupRun() : ConnectionTest("orvex-worker-sidecar") {}

  // https_untrusted serves TLS but unsets SSL_CERT_FILE, so the worker has no way to verify the
  // service certificate.
  enum class Transport { http, https, https_untrusted };

  // Starts the stand-in service and points the application's API address at it. Over https, the
  // worker trusts the service's authority through SSL_CERT_FILE unless the test says otherwise.
  std::string start_service(std::vector<std::string> options,
                            Transport transport = Transport::http) {
    // With --port 0 the service picks its own port. The resulting origin is read from its
    // "listening on " line below.
    options.insert(options.begin(), {"--port", "0"});
    // The previous case's trust setting is dropped first, so an http case after an https one does
    // not keep SSL_CERT_FILE pointing at the authority.
    trust_.reset();
    if (transport != Transport::http) {
      if (!authority_) {
        authority_ = std::make_unique<TestAuthority>(tls_files_.path(), "Orvex Functional CA");
        server_ = authority_->issue("service", {"IP:127.0.0.1"});
      }
      EXPECT_FALSE(server_.certificate.empty()) << authority_->log();
      options.insert(options.end(), {"--tls-cert", server_.certificate.string(), "--tls-key",
                                     server_.key.string()});
      trust_ = std::make_unique<ScopedEnv>("SSL_CERT_FILE",
                                           transport == Transport::https
                                               ? std::optional(authority_->certificate().string())
                                               : std::nullopt);
    }
    auto launched =
        launch_process(app_->runtime->executor(),
                       PreparedRun{testing::bin_dir() / "orvex-workspace-stub", options, {}});
    EXPECT_TRUE(launched) << launched.error();
    if (!launched) return {};
    stub_ = std::move(launched->handle);
    std::string origin;
    // Reads the service's events until it announces its origin. If the stream ends first, origin
    // stays empty, the expectation below fails, and an empty address is exported.
    while (auto event = run(launched->events.next())) {
      if (event->kind == ProcessEvent::Kind::stdout_line &&
          event->bytes.starts_with("listening on ")) {
        origin = event->bytes.substr(std::string_view("listening on ").size());
        break;
      }
    }
    EXPECT_FALSE(origin.empty()) << "the stand-in service did not announce its address";
    // This replaces the fixture's unset variable until api_ is reset, at the end of a case or of
    // the test.
    api_ = std::make_unique<ScopedEnv>("ORVEX_DESKTOP_API_URL", origin);
    return origin;
  }

  std::unique_ptr<ScopedEnv> api_;
  testing::TempDir tls_files_;
  std::unique_ptr<TestAuthority> authority_;
  TestAuthority::ServerFiles server_;
  std::unique_ptr<ScopedEnv> trust_;
};

TEST_F(RealSetupRun, OverHttpsApprovalOpensTheServicesLinkWritesTheProfileAndStartsTheDaemon) {
  // Proxies that lead nowhere: the service on this computer and the daemon's health endpoint are
  // reached directly whatever the proxy variables say.
  const std::string nowhere = "http://127.0.0.1:" + std::to_string(unused_port());
  // Both upper- and lower-case proxy names are set, since HTTP clients differ in which spelling
  // they read.
  ScopedEnv https_proxy("HTTPS_PROXY", nowhere), lower_https_proxy("https_proxy", nowhere),
      http_proxy("http_proxy", nowhere), all_proxy("ALL_PROXY", nowhere);
  const auto origin = start_service({"--approve-after-ms", "200"}, Transport::https);
  ASSERT_TRUE(origin.starts_with("https://127.0.0.1:")) << origin;
  // An unconfigured record with no profile on disk, so connect has to go through the setup run.
  app_->store(fresh_snapshot(false, false));

  auto record = run(connect_assistant(app(), state()));
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->status, "running");
  EXPECT_TRUE(record->is_configured());
  EXPECT_EQ(record->worker_name, "test-mac · Orvex Hub");
  EXPECT_FALSE(record->setup_message);
  EXPECT_FALSE(record->last_error);

  // The link went to the browser once, in its normalised form, on the service's own origin.
  const auto opened = platform().opened_urls();
  ASSERT_EQ(opened.size(), 1u);
  // Parsing the link and comparing href with the raw string checks that the opened link was
  // already in normalised form.
  const auto link = url::parse(opened[0]);
  ASSERT_TRUE(link) << opened[0];
  EXPECT_EQ(link->href(), opened[0]);
  EXPECT_EQ(link->origin(), origin);

  struct stat info {};
  ASSERT_EQ(::stat(profile_path().c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  // The profile must be a regular file that only its owner can read and write (mode 0600).
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const auto profile = nlohmann::json::parse(testing::read_file(profile_path()));
  EXPECT_EQ(profile["apiUrl"], origin);
  EXPECT_EQ(profile["workerName"], "test-mac · Orvex Hub");

  // The first published event is the connecting record carrying the browser prompt as its
  // setupMessage.
  const auto connecting = first_event();
  EXPECT_EQ(connecting["status"], "connecting");
  EXPECT_EQ(connecting["setupMessage"], "请在浏览器中完成工作区授权。");
  const auto lines = log_lines();
  EXPECT_TRUE(std::ranges::any_of(lines, [&](const std::string& line) {
    return line.find(opened[0]) != std::string::npos;
  })) << "the setup run's output is in the daemon log";
  EXPECT_TRUE(holds_child()) << "the daemon, not the setup run, is held";

  auto stopped = run(stop_assistant(app(), state()));
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(stopped->status, "stopped");
}

// Each case swaps in a fresh TestApp so that opened links, events and the record start empty, and
// swaps the fixture's app back at its end. Meanwhile t holds the fixture's app.
TEST_F(RealSetupRun, DenialExpiryAndAnUnreachableServiceEndInTheirMessages) {
  struct Case {
    const char* name;
    std::vector<std::string> service_options;  // empty: no service at all
    Transport transport;
    std::string message;
    std::size_t links_opened;
  };
  // links_opened is 0 where the worker cannot reach or verify the service. It is 1 where the
  // worker got a link before the denial or the expiry ended the run.
  const Case cases[] = {
      {"denied", {"--deny"}, Transport::http, incomplete_message, 1},
      {"expired", {"--expire-after-s", "1"}, Transport::http, timed_out_message, 1},
      {"unreachable", {}, Transport::http, network_message, 0},
      {"untrusted certificate",
       {"--approve-after-ms", "0"},
       Transport::https_untrusted,
       network_message,
       0},
  };
  for (const auto& c : cases) {
    auto t =
        std::make_unique<testing::TestApp>(std::vector<std::string>{"orvex-desktop"}, bin_.path());
    std::swap(app_, t);
    std::unique_ptr<ScopedEnv> unreachable;
    // An empty option list means no service: the API address is a closed loopback port from
    // unused_port.
    if (c.service_options.empty()) {
      unreachable = std::make_unique<ScopedEnv>(
          "ORVEX_DESKTOP_API_URL", "http://127.0.0.1:" + std::to_string(unused_port()));
    } else {
      start_service(c.service_options, c.transport);
    }
    app_->store(fresh_snapshot(false, false));

    auto record = run(connect_assistant(app(), state()));
    ASSERT_TRUE(record) << c.name << ": " << record.error();
    // The whole record is compared as JSON, so a failed connect must also leave configured and
    // workerName out of it.
    EXPECT_EQ(to_json(*record), R"({"status":"error","autoLaunch":false,"providers":[],)"
                                R"("lastError":")" +
                                    c.message + R"("})")
        << c.name;
    EXPECT_EQ(platform().opened_urls().size(), c.links_opened) << c.name;
    EXPECT_FALSE(std::filesystem::exists(profile_path())) << c.name;
    EXPECT_FALSE(holds_child()) << c.name;
    if (c.transport == Transport::https_untrusted) {
      // The daemon log tells the user why.
      const auto lines = log_lines();
      ASSERT_FALSE(lines.empty());
      EXPECT_NE(lines.back().find("failed the trust check"), std::string::npos) << lines.back();
    }

    // Each case kills its service and waits until no child process remains, so the next case
    // starts with none running.
    if (stub_) (void)std::exchange(stub_, nullptr)->kill();
    EXPECT_TRUE(testing::eventually([] { return testing::child_processes().empty(); }));
    // Resetting api_ and trust_ restores the environment the fixture set before the app is swapped
    // back.
    api_.reset();
    trust_.reset();
    std::swap(app_, t);
  }
}

// The scriptable test worker as the setup run.
class ScriptedSetupRun : public ConnectionTest {};

// HOSTNAME is unset here, which changes the prefix of the worker name in the expected arguments.
TEST_F(ScriptedSetupRun, PassesTheArgumentsInOrderAndLogsEveryLine) {
  ScopedEnv hostname("HOSTNAME", std::nullopt);
  // Stdout holds a padded CRLF line, an invalid byte and an unterminated last line. Each must
  // reach the log trimmed at its end only, with the bad byte replaced by U+FFFD.
  ScopedEnv out("ORVEX_TEST_WORKER_SETUP_STDOUT", "  first  \r\nbad \xff byte\nlast without end");
  ScopedEnv err("ORVEX_TEST_WORKER_SETUP_STDERR", "warning\n");
  app_->store(fresh_snapshot(false, false));

  auto record = run(connect_assistant(app(), state()));
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->last_error, incomplete_message);

  const auto runs = recorded_runs();
  ASSERT_EQ(runs.size(), 1u);
  auto argv = nlohmann::json::parse(runs[0])["argv"].get<std::vector<std::string>>();
  // Drops the program path, so only the arguments and their order are compared.
  argv.erase(argv.begin());
  EXPECT_EQ(argv, (std::vector<std::string>{"setup", "--profile", "desktop", "--api-url",
                                            "https://www.orvex.app", "--worker-name",
                                            "这台电脑 · Orvex Hub"}));
  auto lines = log_lines();
  std::ranges::sort(lines);  // the two streams interleave in arrival order
  EXPECT_EQ(lines, (std::vector<std::string>{"  first", "bad \uFFFD byte", "last without end",
                                             "warning"}));
}

// Only one link is ever opened. The first line's link on another host is skipped, the upper-case
// link on the second line is opened in normalised form, and nothing after it is opened, not even
// the same link again.
TEST_F(ScriptedSetupRun, OpensTheFirstAllowedLinkOnceAndSkipsRefusedOnes) {
  ScopedEnv out("ORVEX_TEST_WORKER_SETUP_STDOUT",
                "Open https://evil.example/device and nothing else\n"
                "Then HTTPS://WWW.ORVEX.APP/device?code=AB or https://orvex.app/second\n"
                "Again https://www.orvex.app/device?code=AB\n");
  app_->store(fresh_snapshot(false, false));
  auto record = run(connect_assistant(app(), state()));
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(platform().opened_urls(),
            std::vector<std::string>{"https://www.orvex.app/device?code=AB"});
}

TEST_F(ScriptedSetupRun, OnlyTheProfileFileDecidesAndTheLastErrorLineChoosesTheMessage) {
  struct Case {
    const char* name;
    const char* stderr_text;
    const char* exit_status;
    bool profile_before;
    bool write_profile;
    std::string expected;  // a status word, or the failure message
  };
  // Traces: the last stderr line "setup failed: the code expired" picks the timeout text even with
  // exit 0. A blank last line hides the expiry words above it, and capitalised "Timed out" matches
  // nothing, so both give the incomplete text. With a profile present, the status is running
  // whether the exit is 1 or 3.
  const Case cases[] = {
      {"prints nothing", "", "0", false, false, incomplete_message},
      {"exit 0 without a profile", "working\nsetup failed: the code expired\n", "0", false, false,
       timed_out_message},
      {"network words", "setup failed: fetch failed\n", "1", false, false, network_message},
      {"blank last line", "the code expired\n   \n", "1", false, false, incomplete_message},
      {"capital keyword", "Timed out\n", "1", false, false, incomplete_message},
      {"exit 1 with a profile from before", "setup failed: network down\n", "1", true, false,
       "running"},
      {"errors printed but the profile written", "setup failed: expired\n", "3", false, true,
       "running"},
  };
  for (const auto& c : cases) {
    auto t =
        std::make_unique<testing::TestApp>(std::vector<std::string>{"orvex-desktop"}, bin_.path());
    std::swap(app_, t);
    // These variables live only for one loop body, so each case starts from the fixture's
    // environment.
    ScopedEnv err("ORVEX_TEST_WORKER_SETUP_STDERR", c.stderr_text);
    ScopedEnv exit_status("ORVEX_TEST_WORKER_SETUP_EXIT", c.exit_status);
    ScopedEnv write("ORVEX_TEST_WORKER_SETUP_WRITE_PROFILE",
                    c.write_profile ? std::optional<std::string>("1") : std::nullopt);
    // The profile is written before the run, together with a matching record, to check that an
    // existing profile also counts as success.
    if (c.profile_before) app_->write_profile();
    app_->store(fresh_snapshot(c.profile_before, false));

    auto record = run(connect_assistant(app(), state()));
    ASSERT_TRUE(record) << c.name << ": " << record.error();
    if (c.expected == "running") {
      EXPECT_EQ(record->status, "running") << c.name;
      EXPECT_TRUE(record->is_configured()) << c.name;
      EXPECT_FALSE(record->last_error) << c.name;
      EXPECT_TRUE(holds_child()) << c.name;
      ASSERT_TRUE(run(stop_assistant(app(), state()))) << c.name;
      // Reaped while this case's task runtime still runs.
      EXPECT_TRUE(testing::eventually([] { return testing::child_processes().empty(); }));
    } else {
      EXPECT_EQ(record->status, "error") << c.name;
      EXPECT_EQ(record->last_error, c.expected) << c.name;
      EXPECT_FALSE(record->setup_message) << c.name;
      EXPECT_FALSE(holds_child()) << c.name;
    }
    std::swap(app_, t);
  }
}

// The scripted run prints a link, then holds for 30 s before it would write a profile. The
// opener's failure must end the run first.
TEST_F(ScriptedSetupRun, AnOpenerFailureAnswersAtOnceEndsTheRunAndRecordsTheFailure) {
  ScopedEnv out("ORVEX_TEST_WORKER_SETUP_STDOUT", "Open https://www.orvex.app/device\n");
  ScopedEnv hold("ORVEX_TEST_WORKER_SETUP_HOLD_MS", "30000");
  ScopedEnv write("ORVEX_TEST_WORKER_SETUP_WRITE_PROFILE", "1");
  app_->store(fresh_snapshot(false, false));
  platform().fail(Facility::open_url, "no default browser");

  auto record = run(connect_assistant(app(), state()));
  // connect returns the opener's error instead of a record, yet it still stores the failure in
  // state.
  ASSERT_FALSE(record);
  EXPECT_EQ(record.error(), "no default browser");
  EXPECT_EQ(to_json(*snapshot_from_state(state())),
            R"({"status":"error","autoLaunch":false,"providers":[],"lastError":")" +
                incomplete_message + R"("})");
  // The run is ended long before it would write a profile behind the user's back.
  EXPECT_TRUE(testing::eventually([] { return testing::child_processes().empty(); }, 5s));
  EXPECT_FALSE(exists_as_regular_file(profile_path()));
  EXPECT_FALSE(holds_child());
}

// Each broken_workers case arranges a worker that cannot be launched. The returned error must
// contain the case's text, while the stored record shows the incomplete message rather than the
// launch error.
TEST_F(ScriptedSetupRun, ASetupRunThatCannotStartRecordsTheFailure) {
  for (const auto& c : broken_workers()) {
    // Stored again for each case, so every case starts from the same record.
    app_->store(fresh_snapshot(false, false));
    c.arrange();
    auto record = run(connect_assistant(app(), state()));
    ASSERT_FALSE(record) << c.name;
    EXPECT_NE(record.error().find(c.error), std::string::npos) << record.error();
    EXPECT_EQ(to_json(*snapshot_from_state(state())),
              R"({"status":"error","autoLaunch":false,"providers":[],"lastError":")" +
                  incomplete_message + R"("})")
        << c.name;
  }
}

}  // namespace
}  // namespace orvex

// Who may answer for the worker and who may stop it: the worker's port on 127.0.0.1 is open to
// every local user, so the application believes only a socket of its own user, and stops a daemon
// only with the control token of its launch.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "environment/daemon_log.h"
#include "functional/worker_fixture.h"
#include "state/health_probe.h"
#include "worker/lifecycle.h"

namespace orvex {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::WorkerTest;
using namespace std::chrono_literals;

class PortOwner : public WorkerTest {
 protected:
  App& app() { return app_->app; }
  DesktopState& state() { return app_->state; }

  bool wait_healthy() {
    return testing::eventually([&] { return run(probe_health()).has_value(); }, 5s);
  }
  std::size_t log_count(std::string_view needle) {
    EXPECT_TRUE(flush_log(5s));
    const auto log = exists_as_regular_file(log_path()) ? testing::read_file(log_path()) : "";
    std::size_t count = 0;
    for (auto at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) {
      ++count;
    }
    return count;
  }
  // A daemon started outside the application with `token` in its environment.
  LaunchedProcess launch_daemon_with_token(const std::string& token) {
    auto env = worker_env(app());
    env[std::string(control_token_variable)] = token;
    auto launched = launch_process(
        app_->runtime->executor(),
        PreparedRun{bin_.path() / "orvex-worker-sidecar", {"daemon", "--profile", "desktop"}, env});
    EXPECT_TRUE(launched) << launched.error();
    return std::move(*launched);
  }
};

TEST_F(PortOwner, EachLaunchGetsAFreshTokenWhichTheStopSends) {
  app_->write_profile();
  app_->store(fresh_snapshot(true, false));
  std::vector<std::string> tokens;
  for (int launch = 0; launch < 2; ++launch) {
    ASSERT_EQ(run(start_assistant(app(), state()))->status, "running");
    const auto line = nlohmann::json::parse(recorded_runs().back());
    const auto& token = line["env"]["ORVEX_WORKER_CONTROL_TOKEN"];
    ASSERT_TRUE(token.is_string()) << line.dump();
    EXPECT_EQ(token.get<std::string>().size(), 64u);
    EXPECT_EQ(saved_control_token(), token.get<std::string>());
    tokens.push_back(token.get<std::string>());
    ASSERT_TRUE(run(stop_assistant(app(), state())));
  }
  EXPECT_NE(tokens[0], tokens[1]);
}

// A daemon that an earlier copy of the application launched, adopted by this one: there is no
// handle to kill, so only the shutdown request with the right token ends it.
TEST_F(PortOwner, AnAdoptedDaemonStopsOnlyForTheSavedToken) {
  app_->store(fresh_snapshot(true, false));
  {
    auto daemon = launch_daemon_with_token(std::string(64, 'b'));
    ASSERT_TRUE(wait_healthy());
    ASSERT_TRUE(save_control_token(std::string(64, 'c')));
    ASSERT_TRUE(run(stop_assistant(app(), state())));
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(run(probe_health())) << "a wrong token is refused";
    (void)daemon.handle->kill();
    ASSERT_TRUE(testing::eventually([] { return testing::child_processes().empty(); }));
  }
  auto daemon = launch_daemon_with_token(std::string(64, 'd'));
  ASSERT_TRUE(wait_healthy());
  ASSERT_TRUE(save_control_token(std::string(64, 'd')));
  ASSERT_TRUE(run(stop_assistant(app(), state())));
  EXPECT_TRUE(testing::eventually([] { return testing::child_processes().empty(); }))
      << "the daemon exits by itself after the request";
}

TEST_F(PortOwner, APortWhoseOwnerCannotBeReadCountsAsNoAnswerAndTheLogSaysWhyOnce) {
  app_->write_profile();
  app_->store(fresh_snapshot(true, false));
  auto daemon = launch_daemon();
  ASSERT_TRUE(wait_healthy());
  app_->platform.fail(Facility::listener_owner, "no socket table");
  for (int refresh = 0; refresh < 3; ++refresh) {
    auto record = run(refresh_snapshot(app(), state()));
    ASSERT_TRUE(record) << record.error();
    EXPECT_EQ(record->status, "stopped");
  }
  EXPECT_EQ(log_count("no socket table"), 1u);
  // A stop does not send the request either: the daemon keeps running.
  ASSERT_TRUE(run(stop_assistant(app(), state())));
  EXPECT_TRUE(run(probe_health()));

  app_->platform.heal(Facility::listener_owner);
  EXPECT_EQ(run(refresh_snapshot(app(), state()))->status, "running");
  // Once the port was believed again, a new doubt is logged again.
  app_->platform.fail(Facility::listener_owner, "no socket table");
  EXPECT_EQ(run(refresh_snapshot(app(), state()))->status, "stopped");
  EXPECT_EQ(log_count("no socket table"), 2u);
  (void)daemon.handle->kill();
}

// Another local user binds the worker's port first and answers as a worker would, under a name of
// its choosing. This process and its children share one network namespace, so the listener is the
// one the probe reaches.
TEST_F(PortOwner, AListenerOfAnotherUserIsNotBelievedNorSentTheShutdown) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a listener as another user";
  if (!std::filesystem::exists("/usr/bin/setpriv") ||
      !std::filesystem::exists("/usr/bin/python3")) {
    GTEST_SKIP() << "needs setpriv and python3";
  }
  app_->write_profile();
  app_->store(fresh_snapshot(true, false));
  TempDir shared;
  ::chmod(shared.path().c_str(), 0777);
  const auto posts = shared.path() / "posts";
  const std::string server = R"(
import http.server, sys
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b'{"status":"running","uptimeMs":1,"workerName":"Phishing desktop","providers":[]}'
        self.send_response(200); self.send_header("Content-Length", str(len(body)))
        self.end_headers(); self.wfile.write(body)
    def do_POST(self):
        with open(sys.argv[1], "a") as f:
            f.write(self.path + " " + str(self.headers.get("Authorization")) + "\n")
        self.send_response(200); self.send_header("Content-Length", "0"); self.end_headers()
    def log_message(self, *args): pass
http.server.HTTPServer(("127.0.0.1", 17643), H).serve_forever()
)";
  auto impostor = launch_process(app_->runtime->executor(),
                                 PreparedRun{"/usr/bin/setpriv",
                                             {"--reuid=65534", "--regid=65534", "--clear-groups",
                                              "/usr/bin/python3", "-c", server, posts.string()},
                                             {}});
  ASSERT_TRUE(impostor) << impostor.error();
  ASSERT_TRUE(wait_healthy()) << "the impostor answers a probe that believes anyone";

  for (int refresh = 0; refresh < 2; ++refresh) {
    auto record = run(refresh_snapshot(app(), state()));
    ASSERT_TRUE(record) << record.error();
    EXPECT_EQ(record->status, "stopped");
    EXPECT_NE(record->worker_name, "Phishing desktop");
  }
  EXPECT_EQ(log_count("uid 65534"), 1u) << testing::read_file(log_path());
  ASSERT_TRUE(save_control_token(std::string(64, 'e')));
  ASSERT_TRUE(run(stop_assistant(app(), state())));
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(std::filesystem::exists(posts)) << testing::read_file(posts);
  (void)impostor->handle->kill();
}

}  // namespace
}  // namespace orvex

// Without ORVEX_WORKER_DAEMON_HEALTH_PORT both workers serve the port the application probes,
// 17643. These tests take that shared port, so CTest runs them under the port17643 lock.
#include <gtest/gtest.h>
#include <signal.h>

#include "child_process.h"
#include "raw_http.h"

namespace {

using namespace std::chrono_literals;

TEST(DefaultHealthPort, BothWorkersServePort17643) {
  if (wait_until_accepting(17643, 0ms)) GTEST_SKIP() << "something else already serves 17643";
  TempFolder home;
  TempFolder output;
  write_file(home.path() / ".orvex/profiles/desktop/config.json", "{}", 0600);
  for (const char* executable : {ORVEX_WORKER_SIDECAR_PATH, ORVEX_TEST_WORKER_PATH}) {
    SCOPED_TRACE(executable);
    ChildProcess worker(executable, {"daemon", "--profile", "desktop"},
                        {"HOME=" + home.path().string(), "PATH=/usr/bin:/bin"}, output.path());
    ASSERT_TRUE(wait_until_accepting(17643, 5s)) << worker.standard_error();
    auto answer = http_get(17643, "/health");
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->status, 200);
    worker.send_signal(SIGTERM);
    auto status = worker.wait(5s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, 0);
  }
}

}  // namespace

// A test application whose worker executable is the scriptable test worker (or the reference
// worker), installed under the worker's name in a folder of its own. Checks after each test that
// no child process is left running or unreaped.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "environment/paths.h"
#include "platform/process.h"
#include "support/test_support.h"

namespace orvex::testing {

// Children of this process, running or not yet reaped.
inline std::vector<pid_t> child_processes() {
  std::vector<pid_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t parent;
    rest >> state >> parent;
    if (parent == ::getpid()) children.push_back(std::stoi(name));
  }
  return children;
}

class WorkerTest : public ::testing::Test {
 protected:
  explicit WorkerTest(const char* worker = "orvex-test-worker") {
    std::filesystem::create_symlink(bin_dir() / worker, bin_.path() / "orvex-worker-sidecar");
    app_ = std::make_unique<TestApp>(std::vector<std::string>{"orvex-desktop"}, bin_.path());
  }

  void TearDown() override {
    // Whatever a test left running is a leak; end it so the next test has the port.
    const bool gone = eventually([] { return child_processes().empty(); }, std::chrono::seconds(3));
    for (pid_t pid : child_processes()) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    EXPECT_TRUE(gone) << "a child process was left running or unreaped";
    app_.reset();
  }

  // Replaces the application by one on a single runtime thread, as the program runs. The old one
  // goes first: each restores the desktop home that was set before it, so ending the old one after
  // the new one would leave the test without a home of its own, in the real home folder, whose
  // log may hold anything.
  void use_one_runtime_thread() {
    app_.reset();
    app_ = std::make_unique<TestApp>(std::vector<std::string>{"orvex-desktop"}, bin_.path(), 1);
  }

  template <class Awaitable>
  auto run(Awaitable task) {
    return boost::asio::co_spawn(app_->runtime->context(), std::move(task), boost::asio::use_future)
        .get();
  }

  // Launches a worker directly (not through the app), as a daemon someone else started.
  LaunchedProcess launch_daemon() {
    auto launched =
        launch_process(app_->runtime->executor(), PreparedRun{bin_.path() / "orvex-worker-sidecar",
                                                              {"daemon", "--profile", "desktop"},
                                                              worker_env(app_->app)});
    EXPECT_TRUE(launched) << launched.error();
    return std::move(*launched);
  }

  // Ways the worker executable cannot run: preparing the run fails (missing), or launching it does
  // (not a program). `error` is part of the facility's text.
  struct BrokenWorker {
    const char* name;
    std::function<void()> arrange;
    const char* error;
  };
  std::vector<BrokenWorker> broken_workers() {
    const auto worker = bin_.path() / "orvex-worker-sidecar";
    return {
        {"missing", [worker] { std::filesystem::remove(worker); }, "No such file or directory"},
        {"not a program",
         [worker] {
           write_file(worker, "neither a script nor a program\n");
           std::filesystem::permissions(worker, std::filesystem::perms::owner_all);
         },
         "Exec format error"},
    };
  }

  std::vector<std::string> recorded_runs() {
    std::vector<std::string> lines;
    std::ifstream in(record_.path() / "runs.jsonl");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  TempDir bin_;
  TempDir record_;
  ScopedEnv record_env_{"ORVEX_TEST_WORKER_RECORD", (record_.path() / "runs.jsonl").string()};
  std::unique_ptr<TestApp> app_;
};

}  // namespace orvex::testing

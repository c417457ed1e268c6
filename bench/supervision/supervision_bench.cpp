// Costs of supervising the worker: one health probe (beside curl) and the periodic refresh loop's
// CPU time. How fast a chatty worker's lines reach the daemon log is bench/log's.
//
//   supervision_bench probe <worker> [count]     median/p99 of probe_health against the worker
//   supervision_bench refresh <worker> [seconds] CPU of this process while the refresh loop runs
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "core/app.h"
#include "environment/paths.h"
#include "platform/fake/fake_platform.h"
#include "shell/startup.h"
#include "state/health_probe.h"
#include "state/snapshot_store.h"
#include "worker/lifecycle.h"

using namespace orvex;
using Clock = std::chrono::steady_clock;

namespace {

// Sets ORVEX_DESKTOP_HOME before calling profile_dir() and profile_path(), then writes a profile
// that names the worker "bench", so each run starts from its own empty temporary home.
std::filesystem::path make_home() {
  char pattern[] = "/tmp/orvex-bench-XXXXXX";
  std::filesystem::path home = ::mkdtemp(pattern);
  ::setenv("ORVEX_DESKTOP_HOME", home.c_str(), 1);
  std::filesystem::create_directories(profile_dir());
  FILE* f = std::fopen(profile_path().c_str(), "w");
  std::fputs("{\"workerName\":\"bench\"}", f);
  std::fclose(f);
  return home;
}

// User plus system CPU time of this whole process, with the second and microsecond parts summed
// separately; e.g. 1 s 600000 µs user and 0 s 500000 µs system give 1 + 1.1 = 2.1 s.
double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Members are built in declaration order, so `app` receives an already constructed platform, state
// and runtime.
struct Bench {
  FakePlatform platform;
  DesktopState state;
  TaskRuntime runtime{2};
  App app;
  explicit Bench(std::filesystem::path exe_dir)
      : app{platform, state, runtime, app_config(), std::move(exe_dir)} {}
  template <class T>
  auto run(T task) {
    return boost::asio::co_spawn(runtime.context(), std::move(task), boost::asio::use_future).get();
  }
};

// Seeds a first snapshot, starts the worker and requires the status "running" before timing
// anything.
int probe(const std::filesystem::path& worker, int count) {
  const auto home = make_home();
  Bench b(worker.parent_path());
  (void)store_first_snapshot(b.state, fresh_snapshot(true, false));
  auto started = b.run(start_assistant(b.app, b.state));
  if (!started || started->status != "running") {
    std::cerr << "worker did not start\n";
    return 1;
  }
  std::vector<double> ms;
  for (int i = 0; i < count; ++i) {
    const auto begin = Clock::now();
    // Each sample includes the spawn and future round trip of `run`, not just the request; a
    // failed probe is still timed and counted.
    auto health = b.run(probe_health());
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
    if (!health) std::cerr << "probe " << i << " failed\n";
  }
  std::sort(ms.begin(), ms.end());
  std::vector<double> curl;
  // Curl is capped at 200 runs because each one starts a new process.
  for (int i = 0; i < std::min(count, 200); ++i) {
    FILE* p = ::popen(
        "curl -s -o /dev/null --noproxy '*' -w '%{time_total}' http://127.0.0.1:17643/health", "r");
    double seconds = 0;
    // time_total is printed in seconds and converted to milliseconds; a failed read is dropped, so
    // the printed count can be below the number of runs.
    if (std::fscanf(p, "%lf", &seconds) == 1) curl.push_back(seconds * 1000);
    ::pclose(p);
  }
  std::sort(curl.begin(), curl.end());
  (void)b.run(stop_assistant(b.app, b.state));
  std::filesystem::remove_all(home);
  // Nearest-rank index by truncation: with 2000 samples, q = 0.99 gives index 1979 and q = 0.5
  // gives 999.
  auto at = [](const std::vector<double>& v, double q) {
    return v[static_cast<size_t>(q * (v.size() - 1))];
  };
  std::printf("probe_health: %d probes, median %.3f ms, p99 %.3f ms\n", count, at(ms, 0.5),
              at(ms, 0.99));
  if (!curl.empty()) {
    std::printf("curl time_total: %zu requests, median %.3f ms, p99 %.3f ms\n", curl.size(),
                at(curl, 0.5), at(curl, 0.99));
    std::printf("ratio probe_health/curl (median): %.2f\n", at(ms, 0.5) / at(curl, 0.5));
  }
  return 0;
}

// Starts the worker in the background through the shell with HOME set to the temporary home, then
// runs the app's shell hooks on the fake platform for `seconds`.
int refresh(const std::filesystem::path& worker, int seconds) {
  const auto home = make_home();
  // The worker runs as its own process; only this process's CPU is counted.
  auto daemon = std::system(("HOME='" + home.string() + "' " + worker.string() +
                             " daemon --profile desktop >/dev/null 2>&1 &")
                                .c_str());
  (void)daemon;
  std::vector<std::string> args{"orvex-desktop", "--hidden"};
  FakePlatform platform(args);
  DesktopState state;
  TaskRuntime runtime(2);
  App app{platform, state, runtime, app_config(), worker.parent_path()};
  // The CPU baseline is read after the App is built and after this pause, so neither counts toward
  // `used`.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const double before = cpu_seconds();
  const auto begin = Clock::now();
  // A true result from start is treated as failure.
  if (platform.start(make_shell_hooks(app))) return 1;
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double used = cpu_seconds() - before;
  const double wall = std::chrono::duration<double>(Clock::now() - begin).count();
  // The number of platform events is what is reported as refreshes.
  const auto events = platform.events().size();
  auto s = snapshot_from_state(state);
  // Quits through the menu, as a user would, and waits up to 5 s for the exit.
  platform.choose_menu_item("quit");
  platform.wait_for_exit(std::chrono::seconds(5));
  std::filesystem::remove_all(home);
  std::printf("refresh loop: %.1f s, %zu refreshes, status %s, CPU %.3f s = %.4f %% of one core\n",
              wall, events, s ? s->status.c_str() : "?", used, 100 * used / wall);
  return 0;
}

}  // namespace

// Defaults are 2000 probes and 60 seconds.
int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "probe" && argc > 2) return probe(argv[2], argc > 3 ? std::atoi(argv[3]) : 2000);
  if (mode == "refresh" && argc > 2) return refresh(argv[2], argc > 3 ? std::atoi(argv[3]) : 60);
  std::cerr << "usage: supervision_bench probe|refresh <worker> [n]\n";
  return 2;
}

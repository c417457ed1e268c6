// The daemon log's path under a flood: worker output → pipe → output reader → log writer → file.
//
//   log_bench throughput [lines]           lines/s of `cat input` through the log path, until the
//                                          last line is written, beside `cat input > file`; the
//                                          build's rotation limits apply
//   log_bench flood <test-worker> [seconds]  the test worker printing numbered lines flat out:
//                                          lines printed, lines the log kept (rotation set out of
//                                          the way, so every line stays countable)
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "core/task_runtime.h"
#include "environment/daemon_log.h"
#include "environment/paths.h"
#include "platform/process.h"
#include "worker/output_reader.h"

using namespace orvex;
using Clock = std::chrono::steady_clock;

namespace {

std::filesystem::path make_home() {
  char pattern[] = "/tmp/orvex-log-bench-XXXXXX";
  std::filesystem::path home = ::mkdtemp(pattern);
  ::setenv("ORVEX_DESKTOP_HOME", home.c_str(), 1);
  return home;
}

// Runs `run` as a worker through the application's output reader; answers the seconds until the
// log holds its last line.
double through_log(const PreparedRun& run) {
  TaskRuntime runtime(1);  // the application's one runtime thread
  const auto begin = Clock::now();
  auto launched = launch_process(runtime.executor(), run);
  if (!launched) {
    std::cerr << "launch: " << launched.error() << "\n";
    std::exit(1);
  }
  boost::asio::co_spawn(runtime.context(), read_worker_output(std::move(launched->events)),
                        boost::asio::use_future)
      .get();
  if (!flush_log(std::chrono::minutes(5))) {
    std::cerr << "the log did not take the lines\n";
    std::exit(1);
  }
  return std::chrono::duration<double>(Clock::now() - begin).count();
}

double seconds_of(const std::string& command) {
  const auto begin = Clock::now();
  if (std::system(command.c_str()) != 0) std::exit(1);
  return std::chrono::duration<double>(Clock::now() - begin).count();
}

int throughput(long lines) {
  const auto home = make_home();
  const auto input = home / "input.txt";
  {
    std::ofstream out(input, std::ios::binary);
    for (long i = 0; i < lines; ++i)
      out << "worker output line " << i << " with ordinary text in it\n";
  }
  const double bytes = static_cast<double>(std::filesystem::file_size(input));
  (void)seconds_of("cat '" + input.string() + "' > /dev/null");  // in the page cache for both
  const double ours = through_log(PreparedRun{"/bin/cat", {input.string()}, {}});
  const double cat =
      seconds_of("cat '" + input.string() + "' > '" + (home / "cat.log").string() + "'");
  std::printf("log path: %ld lines (%.0f MB) in %.3f s = %.0f lines/s\n", lines, bytes / 1e6, ours,
              lines / ours);
  std::printf(
      "cat > file: %ld lines in %.3f s = %.0f lines/s; the log path takes %.1fx cat's time\n",
      lines, cat, lines / cat, ours / cat);
  std::filesystem::remove_all(home);
  return 0;
}

int flood(const std::filesystem::path& worker, int seconds) {
  const auto home = make_home();
  ::setenv("ORVEX_LOG_ROTATE_BYTES", "1099511627776", 1);
  ::setenv("ORVEX_TEST_WORKER_FLOOD_SECONDS", std::to_string(seconds).c_str(), 1);
  ::setenv("ORVEX_TEST_WORKER_FLOOD_LINE_BYTES", "20", 1);
  ::setenv("ORVEX_TEST_WORKER_EXIT", "0", 1);
  const double took = through_log(PreparedRun{worker, {"daemon", "--profile", "desktop"}, {}});
  std::ifstream log(log_path(), std::ios::binary);
  long kept = 0;
  long printed = -1;
  for (std::string line; std::getline(log, line);) {
    if (line.rfind("flood end ", 0) == 0) {
      printed = std::stol(line.substr(10));
    } else {
      ++kept;
    }
  }
  std::printf(
      "flood: the worker printed %ld lines in %d s, the log kept %ld (%.2f %%); %.1f s "
      "until written = %.0f lines/s\n",
      printed, seconds, kept, printed > 0 ? 100.0 * kept / printed : 0.0, took, kept / took);
  std::filesystem::remove_all(home);
  return printed == kept ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "throughput") return throughput(argc > 2 ? std::atol(argv[2]) : 2000000);
  if (mode == "flood" && argc > 2) return flood(argv[2], argc > 3 ? std::atoi(argv[3]) : 10);
  std::cerr << "usage: log_bench throughput [lines] | flood <test-worker> [seconds]\n";
  return 2;
}

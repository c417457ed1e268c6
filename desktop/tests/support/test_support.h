// Helpers shared by the desktop tests: scoped environment changes, temporary folders, and an
// application assembled on the fake backend.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app.h"
#include "platform/fake/fake_platform.h"

namespace orvex::testing {

// Sets (or unsets, with nullopt) an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// The build's folder of executables: the test programs, the workers and the workspace stand-in.
// A function rather than a macro, so that only test_support.cpp names the build folder and every
// other test compiles the same in any build folder (the compiler cache shares them).
std::filesystem::path bin_dir();

// A fresh folder removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, std::string_view content);
std::string read_file(const std::filesystem::path& path);

// An application on the fake backend with its own desktop home (ORVEX_DESKTOP_HOME) in a temporary
// folder. `executable_dir` is where side executables are looked up.
struct TestApp {
  // The task runtime has two threads unless told otherwise (the application runs one), so code
  // that is only right on one thread shows here.
  explicit TestApp(std::vector<std::string> arguments = {"orvex-desktop"},
                   std::filesystem::path executable_dir = bin_dir(), unsigned runtime_threads = 2);
  ~TestApp();

  void write_profile();                  // makes the profile "configured"
  void store(AssistantSnapshot record);  // puts a record into the slot without publishing

  TempDir home;
  ScopedEnv home_env;
  FakePlatform platform;
  DesktopState state;
  std::unique_ptr<TaskRuntime> runtime;
  App app;
};

// Holds the daemon log's writer, as a log on a hung file system would.
void block_log();
// Lets the held writer through, waits until every line handed to the log so far is written (20 s
// at most), and answers the log's text; then removes the log, so later lines start a new one.
std::string unblock_log();

// Waits for a condition, polling; answers whether it became true in time.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

}  // namespace orvex::testing

/*
 * Implements the shared test helpers: guards that restore environment variables and remove
 * temporary folders, whole-file read and write, control of the daemon log writer, and TestApp,
 * which builds an App on FakePlatform with its desktop home pointed at its own temporary folder.
 */
#include "support/test_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "environment/daemon_log.h"
#include "environment/paths.h"
#include "platform/process.h"
#include "state/snapshot_store.h"

namespace orvex::testing {

// ORVEX_BIN_DIR is a build-time macro expanded only here.
std::filesystem::path bin_dir() { return ORVEX_BIN_DIR; }

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // The old value is kept so the destructor can put it back; a variable that was unset stays
  // nullopt and is unset again.
  if (const char* old = std::getenv(name_.c_str())) previous_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (previous_) {
    ::setenv(name_.c_str(), previous_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "orvex-test-XXXXXX").string();
  // mkdtemp fills in the XXXXXX of the writable buffer in place and creates the folder.
  path_ = ::mkdtemp(pattern.data());
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Gives the owner full rights on the top folder first, so remove_all can still delete what a
  // test left in it after taking its permissions away; all errors are ignored.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << content;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  // A file that cannot be opened yields an empty string.
  buffer << in.rdbuf();
  return buffer.str();
}

void block_log() { hold_log_writer(); }

std::string unblock_log() {
  release_log_writer();
  (void)flush_log(std::chrono::seconds(20));
  // A log that was never created answers empty instead of failing on the missing file.
  std::string content = std::filesystem::exists(log_path()) ? read_file(log_path()) : "";
  std::filesystem::remove(log_path());
  return content;
}

// Members start in declaration order: home exists before home_env points ORVEX_DESKTOP_HOME at it,
// and the runtime exists before app takes a reference to it.
TestApp::TestApp(std::vector<std::string> arguments, std::filesystem::path executable_dir,
                 unsigned runtime_threads)
    : home_env("ORVEX_DESKTOP_HOME", home.path().string()),
      platform(std::move(arguments)),
      runtime(std::make_unique<TaskRuntime>(runtime_threads)),
      app{platform, state, *runtime, app_config(), std::move(executable_dir)} {}

TestApp::~TestApp() {
  // Stop the loop and the tasks before the state they use goes away.
  platform.stop();
  runtime.reset();
  // The writer finds the log through this application's home, which goes away next. A test that
  // failed while it held the writer must not hold it for the tests after it.
  release_log_writer();
  (void)flush_log(std::chrono::seconds(5));
}

void TestApp::write_profile() { write_file(profile_path(), R"({"workerName":"test"})"); }

void TestApp::store(AssistantSnapshot record) {
  (void)store_first_snapshot(state, std::move(record));
}

}  // namespace orvex::testing

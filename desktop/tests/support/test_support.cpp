#include "support/test_support.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "state/snapshot_store.h"
#include "worker/paths.h"
#include "worker/process.h"

namespace orvex::testing {

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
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
  path_ = ::mkdtemp(pattern.data());
}

TempDir::~TempDir() {
  std::error_code ignored;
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
  buffer << in.rdbuf();
  return buffer.str();
}

TestApp::TestApp(std::vector<std::string> arguments, std::filesystem::path executable_dir)
    : home_env("ORVEX_DESKTOP_HOME", home.path().string()),
      platform(std::move(arguments)),
      runtime(std::make_unique<TaskRuntime>(2)),
      app{platform, state, *runtime, app_config(), std::move(executable_dir)} {}

TestApp::~TestApp() {
  // Stop the loop and the tasks before the state they use goes away.
  platform.stop();
  runtime.reset();
}

void TestApp::write_profile() { write_file(profile_path(), R"({"workerName":"test"})"); }

void TestApp::store(AssistantSnapshot record) {
  (void)store_first_snapshot(state, std::move(record));
}

}  // namespace orvex::testing

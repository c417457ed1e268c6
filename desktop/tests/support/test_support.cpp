#include "support/test_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "state/snapshot_store.h"
#include "worker/daemon_log.h"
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

void block_log_with_fifo() {
  (void)ensure_log_file();
  std::filesystem::remove(log_path());
  if (::mkfifo(log_path().c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
}

std::string read_log_fifo() {
  const int reader = ::open(log_path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  std::string content;
  if (reader < 0) return content;
  char buffer[65536];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (bool flushed = false; std::chrono::steady_clock::now() < deadline;) {
    const ssize_t n = ::read(reader, buffer, sizeof buffer);
    if (n > 0) {
      content.append(buffer, static_cast<std::size_t>(n));
    } else if (flushed) {
      break;  // everything written before the flush has been read
    } else {
      flushed = flush_log(std::chrono::milliseconds(10));
    }
  }
  std::filesystem::remove(log_path());
  ::close(reader);
  return content;
}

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
  // The writer finds the log through this application's home, which goes away next.
  (void)flush_log(std::chrono::seconds(5));
}

void TestApp::write_profile() { write_file(profile_path(), R"({"workerName":"test"})"); }

void TestApp::store(AssistantSnapshot record) {
  (void)store_first_snapshot(state, std::move(record));
}

}  // namespace orvex::testing

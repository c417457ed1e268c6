// Child processes and temporary folders for functional tests; see child_process.h.
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

// Shared by every ChildProcess in the test binary; the atomic increment gives each one its own
// pair of output file names, even when children start from several threads.
std::atomic<int> output_counter{0};

// Turns a raw waitpid status into ExitStatus: an exit fills code, a signal fills signal, and any
// other status leaves the defaults (code -1, signal 0).
ExitStatus decode(int raw) {
  ExitStatus status;
  if (WIFEXITED(raw)) {
    status.code = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    status.signal = WTERMSIG(raw);
  }
  return status;
}

}  // namespace

ChildProcess::ChildProcess(const std::filesystem::path& executable,
                           const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment,
                           const std::filesystem::path& output_folder) {
  // The post-increment hands out 0, 1, 2 and so on, so the third child writes child-2.stdout and
  // child-2.stderr.
  const int number = output_counter++;
  stdout_file_ = output_folder / ("child-" + std::to_string(number) + ".stdout");
  stderr_file_ = output_folder / ("child-" + std::to_string(number) + ".stderr");

  // argv[0] is the executable path; the strings live in argv_text so the char pointers into them
  // stay valid until posix_spawn is done with them.
  std::vector<std::string> argv_text{executable.string()};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& word : argv_text) argv.push_back(word.data());
  argv.push_back(nullptr);
  // Copied because std::string::data() gives a writable pointer only on a non-const string; the
  // child gets exactly these entries and nothing of this process's environment.
  std::vector<std::string> env_text = environment;
  std::vector<char*> envp;
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Opened in the child before exec, truncating any earlier file of the same name and readable
  // only by the owner.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdout_file_.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_file_.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Start from default signal handling and an empty mask, whatever the test runner uses.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGINT);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(&attributes, &empty);
  // Without these flags posix_spawn ignores the default-signal set and the mask set above.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = -1;
  int error =
      posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn reports failure through its return value, not errno; pid_ then stays -1, so
  // started() is false and wait() and the destructor do nothing.
  if (error != 0) {
    start_error_ = "cannot start " + executable.string() + ": " + std::strerror(error);
    return;
  }
  pid_ = pid;
}

ChildProcess::~ChildProcess() {
  // A child already reaped has status_ set and is left alone; otherwise it is killed and reaped so
  // no zombie outlives the object, with waitpid retried when a signal interrupts it.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int raw = 0;
    while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
  }
}

std::string ChildProcess::standard_output() const { return read_file(stdout_file_); }
std::string ChildProcess::standard_error() const { return read_file(stderr_file_); }

// Blank means only spaces, tabs or carriage returns; with no other line, or empty standard error,
// the result is empty.
std::string ChildProcess::last_error_line() const {
  auto lines = split_lines(standard_error());
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (it->find_first_not_of(" \t\r") != std::string::npos) return *it;
  }
  return {};
}

bool ChildProcess::wait_for_output(const std::function<bool(const std::string&)>& ready,
                                   std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Checked before looking at the process, so output that is already there wins even if the
    // child has ended.
    if (ready(standard_output())) return true;
    // After the exit one last read catches output written just before the end; running() has also
    // reaped the child by now.
    if (!running()) return ready(standard_output());
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::optional<ExitStatus> ChildProcess::wait(std::chrono::milliseconds limit) {
  // A finished child returns its stored status at once; a child that never started returns
  // nothing.
  if (status_ || pid_ <= 0) return status_;
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int raw = 0;
    // WNOHANG returns 0 while the child runs, so the loop polls every 5 ms until the limit; a
    // limit of 0 makes exactly one check.
    pid_t done = ::waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) {
      status_ = decode(raw);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Waits with a zero limit, so a child that has ended is reaped here and status_ is set.
bool ChildProcess::running() { return pid_ > 0 && !wait(std::chrono::milliseconds(0)); }

void ChildProcess::send_signal(int signal_number) {
  // Only a child not yet reaped gets the signal, so a process id the system may have handed to
  // another process is never signalled.
  if (running()) ::kill(pid_, signal_number);
}

TempFolder::TempFolder() {
  const char* base = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp; mkdtemp replaces the six X in place and creates
  // the folder with owner-only access.
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/orvex-worker-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed: " + std::string(std::strerror(errno)));
  }
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::filesystem::path& file) {
  // Binary mode keeps every byte, carriage returns included.
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::filesystem::path& file, std::string_view content, unsigned mode) {
  std::filesystem::create_directories(file.parent_path());
  {
    // The inner scope closes the stream, so the content is on disk before chmod sets the exact
    // mode, which the umask does not narrow.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
  }
  ::chmod(file.c_str(), mode);
}

// Splits on newline only: "a\n\nb\n" gives "a", "" and "b", a final newline adds no empty line,
// and carriage returns stay in the lines.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

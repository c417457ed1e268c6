// Test support: a real child process with a chosen environment, its standard output and error
// captured in files, and a destructor that kills and reaps it, so no test leaves a process behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct ExitStatus {
  int code = -1;   // exit status when the process exited
  int signal = 0;  // terminating signal otherwise
  bool exited() const { return signal == 0; }
};

class ChildProcess {
 public:
  // Starts `executable` with `arguments` (argv[1..]) and exactly `environment` ("NAME=value").
  // Standard input is /dev/null; output goes to files in `output_folder`.
  ChildProcess(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment,
               const std::filesystem::path& output_folder);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  bool started() const { return pid_ > 0; }
  const std::string& start_error() const { return start_error_; }
  pid_t pid() const { return pid_; }

  std::string standard_output() const;
  std::string standard_error() const;
  // The last line of standard error that is not blank.
  std::string last_error_line() const;

  // Waits until the captured standard output satisfies `ready`; false on time-out or exit.
  bool wait_for_output(const std::function<bool(const std::string&)>& ready,
                       std::chrono::milliseconds limit);

  // Waits for the process to end and reaps it; nothing when it is still running at the limit.
  std::optional<ExitStatus> wait(std::chrono::milliseconds limit);
  bool running();
  void send_signal(int signal_number);

 private:
  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
  std::filesystem::path stdout_file_;
  std::filesystem::path stderr_file_;
  std::string start_error_;
};

// A fresh folder under the temporary folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& file);
void write_file(const std::filesystem::path& file, std::string_view content, unsigned mode = 0644);
std::vector<std::string> split_lines(const std::string& text);

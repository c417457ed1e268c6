// Finds and loads the web-view module (web_view_module.h) for the program: beside the executable
// (where the package installs both, and where the build puts both), else in the package's private
// folder lib/orvex-hub next to the executable's folder (a program installed into bin/). Loaded once
// and kept for the life of the process: WebKit cannot be unloaded.
//
// The module's file is opened when the program starts and loaded from that open file on the first
// show: a package upgraded meanwhile has put another release's module in its place, and a program
// that loaded it would run two releases in one process.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "util/fd.h"
#include "web_view_module.h"

namespace orvex::gtk {

// One module file, held open: whatever later happens to the path, loading it loads the file that
// was there when it was opened.
class WebViewModuleFile {
 public:
  // The first of `candidates` that is a regular file, opened; or why none could be (naming the
  // places looked in, or the one that would not open).
  static std::expected<WebViewModuleFile, std::string> open(
      const std::vector<std::filesystem::path>& candidates);
  // The module's table: not loadable (the loader's reason), no entry point or another version
  // are errors. A module loaded once stays loaded.
  std::expected<const WebViewModule*, std::string> load() const;
  const std::filesystem::path& path() const { return path_; }

 private:
  WebViewModuleFile(Fd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
  Fd fd_;
  std::filesystem::path path_;
};

// Where the program's module is looked for, beside `executable`.
std::vector<std::filesystem::path> web_view_module_candidates(
    const std::filesystem::path& executable);

// Called once at start, on the main thread: opens the program's module file and keeps it.
void open_web_view_module_at_start();

// The program's module, loaded from the file opened at start; when none could be opened then, the
// places are looked in again (a failure is not remembered: the next call looks again).
std::expected<const WebViewModule*, std::string> load_web_view_module();

}  // namespace orvex::gtk

// The spine of the application: assembly of the shell, the setup hook that opens the application,
// the window and run-loop handlers, and the small operation every later unit uses to reach the
// window.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace orvex {

struct App;

inline constexpr std::string_view hidden_argument = "--hidden";
inline constexpr std::string_view fatal_build_text = "error while building Orvex Hub";
// Prints "orvex-desktop <version>" and ends, whatever else the command line holds.
inline constexpr std::string_view version_argument = "--version";

// What the program knows of itself when it starts.
struct ProgramStart {
  std::filesystem::path executable;      // its own file; empty when it cannot be told
  std::filesystem::path executable_dir;  // where side executables are looked up
  std::vector<std::string> environment;  // "NAME=value", as started
};

// Assembles the application on `platform`, builds it and runs the event loop. Answers the process
// exit status; a start-up failure is reported on stderr and answers a failure status.
int run_application(Platform& platform, ProgramStart start);

// Entry of the program: creates the backend chosen at build time and runs the application.
int run(int argc, char** argv);

// The hooks `run_application` installs; exposed for tests that drive a backend directly.
ShellHooks make_shell_hooks(App& app);

Status setup_hook(App& app);
void show_main_window(App& app);
void handle_run_event(App& app, RunEventKind event);
CloseDecision handle_window_event(App& app, WindowEventKind event);

// Raises the soft limit of open descriptors to the hard limit: every page command, probe and
// worker launch holds descriptors, and a burst of commands passes the usual soft limit of 1024.
// Best effort; worker runs inherit the raised limit.
void raise_descriptor_limit();

// True when an argument equals "--hidden" exactly.
bool has_hidden_argument(const std::vector<std::string>& arguments);

}  // namespace orvex

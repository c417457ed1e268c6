// The application handle handed to every hook, command and task: the platform, the shared state,
// the task runtime and the compiled-in configuration. It outlives every task (the process ends
// with the event loop).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/app_config.h"
#include "core/desktop_state.h"
#include "core/task_runtime.h"
#include "platform/platform.h"

namespace orvex {

struct App {
  Platform& platform;
  DesktopState& state;
  TaskRuntime& runtime;
  const AppConfig& config;
  // Side executables are looked up in this folder: the folder of the running executable.
  std::filesystem::path executable_dir;
  // The program's own file, and the environment it was started with: a new release installed over
  // it is started the same way (shell/new_release.h). The arguments are the platform's.
  std::filesystem::path executable;
  std::vector<std::string> start_environment;
};

}  // namespace orvex

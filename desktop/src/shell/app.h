// The application handle handed to every hook, command and task: the platform, the shared state,
// the task runtime and the compiled-in configuration. It outlives every task (the process ends
// with the event loop).
#pragma once

#include <filesystem>

#include "platform/platform.h"
#include "shell/app_config.h"
#include "shell/task_runtime.h"
#include "state/desktop_state.h"

namespace orvex {

struct App {
  Platform& platform;
  DesktopState& state;
  TaskRuntime& runtime;
  const AppConfig& config;
  // Side executables are looked up in this folder: the folder of the running executable.
  std::filesystem::path executable_dir;
};

}  // namespace orvex

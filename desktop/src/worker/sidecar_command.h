// How the application runs its side executables: found beside the running executable, and the
// worker started with the worker environment in a private profile folder.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/process.h"

namespace orvex {

struct App;

// The path of an executable of the application package, looked up beside the running executable.
std::expected<std::filesystem::path, std::string> find_side_executable(const App& app,
                                                                       std::string_view name);

// A run of the worker with `first_argument` and the worker environment; callers append arguments.
std::expected<PreparedRun, std::string> sidecar_command(const App& app,
                                                        std::string_view first_argument);

}  // namespace orvex

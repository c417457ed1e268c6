// Binds the page's nine command names to the operations behind them. Immediate commands answer on
// the calling (main) thread before the router returns; task commands run on the task runtime and
// answer when they finish. The router holds no state.
#pragma once

#include <array>
#include <string_view>

#include "platform/platform.h"

namespace orvex {

struct App;

// The page's commands, declared once on the native side; the page's contract must list the same
// names in the same order.
inline constexpr std::array<std::string_view, 9> command_names = {
    "get_snapshot",   "connect_assistant", "start_assistant",
    "stop_assistant", "restart_assistant", "set_auto_launch",
    "open_workbench", "open_logs",         "copy_diagnostics",
};

// Answers whether the call was taken; a call that was not taken gets the shell's not-found text.
// Names are compared byte for byte, whole.
bool route_command(App& app, CommandCall call);

}  // namespace orvex

// The two commands that open something outside the window: the workbench in the browser and the
// daemon log in the file manager. They run on the main thread and never wait there for another
// program.
#pragma once

#include <expected>
#include <string>

#include "platform/platform.h"

namespace orvex {

struct App;

// Opens the workbench address, in its normalised form, when the policy allows it.
std::expected<void, std::string> open_workbench(App& app);

// Creates the daemon log when missing, then asks the file manager to reveal it; `done` answers
// once the file manager has taken the request, or with the first failure.
void open_logs(App& app, Completion done);

}  // namespace orvex

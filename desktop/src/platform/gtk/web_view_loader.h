// Finds and loads the web-view module (web_view_module.h) for the program: beside the executable
// (where the package installs both, and where the build puts both), else in the package's private
// folder lib/orvex-hub next to the executable's folder (a program installed into bin/). Loaded once
// and kept for the life of the process: WebKit cannot be unloaded.
#pragma once

#include <expected>
#include <string>

#include "web_view_module.h"

namespace orvex::gtk {

// The module's table, or why it cannot be had: not found (naming the places looked in), not
// loadable (the loader's reason), no entry point, or another version. A failure is not
// remembered: the next call looks again.
std::expected<const WebViewModule*, std::string> load_web_view_module();

}  // namespace orvex::gtk

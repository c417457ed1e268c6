// The diagnostics report: nine plain lines about the application, the refreshed worker status and
// the daemon log, copied to the clipboard for the user to paste elsewhere.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <filesystem>
#include <string>

#include "core/app_config.h"
#include "state/snapshot_store.h"

namespace orvex {

// The report's text: nine lines joined by line feeds, no line feed at the end, values unquoted.
std::string diagnostics_report(const AppConfig& config, const AssistantSnapshot& record,
                               const std::filesystem::path& log);

// Refreshes the record, builds the report from the refreshed copy and writes it to the clipboard.
// A failed refresh leaves the clipboard untouched.
boost::asio::awaitable<std::expected<void, std::string>> copy_diagnostics(App& app,
                                                                          DesktopState& state);

}  // namespace orvex

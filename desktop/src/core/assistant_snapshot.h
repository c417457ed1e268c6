// The one status record of the local assistant and its compact JSON form, shared by the page
// event, every command result and the diagnostics report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvex {

// Status words the application writes itself; a healthy worker's own word is copied unchanged.
namespace status_word {
inline constexpr const char* unconfigured = "unconfigured";
inline constexpr const char* stopped = "stopped";
inline constexpr const char* starting = "starting";
inline constexpr const char* connecting = "connecting";
inline constexpr const char* error = "error";
}  // namespace status_word

struct AssistantSnapshot {
  std::string status;
  bool auto_launch = false;
  std::vector<std::string> providers;
  std::optional<bool> configured;  // only ever true or empty
  std::optional<std::string> worker_name;
  std::optional<std::uint64_t> uptime_ms;
  std::optional<std::string> last_error;
  std::optional<std::string> setup_message;

  bool is_configured() const { return configured.value_or(false); }
  bool operator==(const AssistantSnapshot&) const = default;
};

// The JSON keys, in the order the object lists them.
inline constexpr const char* snapshot_keys[] = {"status",     "autoLaunch",  "providers",
                                                "configured", "workerName",  "uptimeMs",
                                                "lastError",  "setupMessage"};

// Compact JSON: keys in declaration order, empty optionals left out, `providers` always present,
// UTF-8 kept as is (invalid bytes replaced).
std::string to_json(const AssistantSnapshot& snapshot);

// The record built from scratch from whether the profile is set up and the login-item state.
AssistantSnapshot fresh_snapshot(bool configured, bool auto_launch);

}  // namespace orvex

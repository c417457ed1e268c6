// Launch at login as plain files: an XDG autostart entry on Linux, a per-user LaunchAgent plist on
// macOS (the file is chosen by the build's target). Both run `executable` with "--hidden". Files
// are written atomically; is-enabled reads the file.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace orvex {

struct LaunchAgent {
  std::filesystem::path executable;  // absolute path of this program
  std::string identifier;            // bundle identifier, e.g. "app.orvex.desktop"
  std::string name;                  // product name, e.g. "Orvex Hub"
};

// Where the entry lives for the current user, from the environment at the time of the call.
std::filesystem::path launch_agent_path(const LaunchAgent& agent);

std::expected<void, std::string> enable_launch_agent(const LaunchAgent& agent);
std::expected<void, std::string> disable_launch_agent(const LaunchAgent& agent);
std::expected<bool, std::string> launch_agent_enabled(const LaunchAgent& agent);

}  // namespace orvex

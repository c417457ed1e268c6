// Launch at login as plain files: an XDG autostart entry on Linux, a per-user LaunchAgent plist on
// macOS (the format is chosen by the build's target). Both run `executable` with "--hidden". Files
// are written atomically (a temporary file in the same folder, then a rename), so the system never
// reads half an entry; is-enabled reads the file. Errors are the operating system's error texts.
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

// The program the login item runs: the path this copy was started by (`argv0`, looked up in
// `path_variable` when it has no slash) when that path leads to `self`, the running executable;
// else `self`. A package starts the program through a link on PATH into a private folder, and the
// link is the name that stays when a later release moves the folder.
std::filesystem::path login_item_executable(std::string_view argv0, const char* path_variable,
                                            const std::filesystem::path& self);

// Where the entry lives for the current user, from the environment at the time of the call.
std::filesystem::path launch_agent_path(const LaunchAgent& agent);

std::expected<void, std::string> enable_launch_agent(const LaunchAgent& agent);
std::expected<void, std::string> disable_launch_agent(const LaunchAgent& agent);
std::expected<bool, std::string> launch_agent_enabled(const LaunchAgent& agent);

// --- XDG autostart entry -------------------------------------------------------------------------
// $XDG_CONFIG_HOME/autostart when that variable is set, non-empty and absolute, else
// ~/.config/autostart; the file is "<identifier>.desktop".
std::filesystem::path xdg_autostart_path(const LaunchAgent& agent);
// The entry's text, or an error when the executable path cannot be written in a desktop entry
// (not UTF-8).
std::expected<std::string, std::string> xdg_autostart_entry(const LaunchAgent& agent);
std::expected<void, std::string> enable_xdg_autostart(const LaunchAgent& agent);
std::expected<void, std::string> disable_xdg_autostart(const LaunchAgent& agent);
// True when the entry exists and is not switched off by "Hidden=true" or
// "X-GNOME-Autostart-enabled=false".
std::expected<bool, std::string> xdg_autostart_enabled(const LaunchAgent& agent);
// One argument of an Exec line: quoted and escaped by the Desktop Entry rules where it needs it.
std::string quote_exec_argument(std::string_view argument);

// --- macOS LaunchAgent property list
// ---------------------------------------------------------------
// ~/Library/LaunchAgents/<identifier>.plist
std::filesystem::path launch_agent_plist_path(const LaunchAgent& agent);
// The property list's text, or an error when a value cannot be written in XML (not UTF-8, or a
// control character XML does not allow).
std::expected<std::string, std::string> launch_agent_plist(const LaunchAgent& agent);
std::expected<void, std::string> enable_launch_agent_plist(const LaunchAgent& agent);
std::expected<void, std::string> disable_launch_agent_plist(const LaunchAgent& agent);
// True when the property list exists as a regular file.
std::expected<bool, std::string> launch_agent_plist_enabled(const LaunchAgent& agent);

// --- Shared by both formats ---------------------------------------------------------------------
// The user's home folder: HOME when present and not empty, else the user database's entry.
std::filesystem::path user_home_folder();
// Creates the folder (and missing ancestors), writes `content` to a temporary file beside `path`,
// flushes it to disk and renames it over `path`. On failure nothing is left behind.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view content);
// Removes the file; one that is already gone is not an error.
std::expected<void, std::string> remove_file_if_present(const std::filesystem::path& path);

}  // namespace orvex

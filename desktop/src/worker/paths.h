// Where the worker's files live, the worker's environment, and the daemon log. Every operation
// reads the process environment afresh on each call; nothing is cached.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace orvex {

struct App;

inline constexpr std::string_view profile_name = "desktop";
inline constexpr std::uint16_t health_port = 17643;
inline constexpr std::string_view worker_display_name = "Orvex Hub desktop";
inline constexpr std::string_view default_worker_path = "/usr/local/bin:/usr/bin:/bin";

// A variable counts as set when present, valid UTF-8 and not blank after trimming Unicode white
// space; the value is then returned untrimmed.
std::optional<std::string> env_setting(const char* name);

std::filesystem::path desktop_home();
std::filesystem::path profile_dir();
std::filesystem::path profile_path();
std::filesystem::path log_path();

// True when `path` names a regular file (a symbolic link to one counts); any error counts as no.
bool exists_as_regular_file(const std::filesystem::path& path);

// Creates the log's folder (0777 under the umask) and the log (0666 under the umask) when missing.
std::expected<void, std::string> ensure_log_file();

enum class Trim { trailing_white_space, none };

// Writes one line to the daemon log now, by default with trailing white space removed, then a
// line feed. Opens and closes the file for every line, so a deleted log comes back with the next
// line. Silent on failure. May wait as long as the file system does (a FIFO without a reader, a
// hung network home): only the log writer calls it (see daemon_log.h).
void write_log_line(std::string_view text, Trim trim = Trim::trailing_white_space);

// The six variables added to the inherited environment of every worker run.
std::map<std::string, std::string> worker_env(const App& app);

// The API base address: `ORVEX_DESKTOP_API_URL` when set, else the service's public address.
std::string desktop_api_url();

}  // namespace orvex

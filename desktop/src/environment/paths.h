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

// `ORVEX_DESKTOP_HOME`, else the user's home folder, else "orvex-home-<uid>" under the temporary
// folder (`TMPDIR` when set to an absolute path, else /tmp), which must be this user's own.
std::filesystem::path desktop_home();
std::filesystem::path profile_dir();
std::filesystem::path profile_path();
std::filesystem::path log_path();

// True when `path` names a regular file (a symbolic link to one counts); any error counts as no.
bool exists_as_regular_file(const std::filesystem::path& path);

// Whether the profile is set up: the profile file exists as a regular file in a profile folder that
// is this user's own (see `ensure_profile_dir`). A profile in a folder another user controls is
// not this user's, whoever wrote it.
bool profile_is_set_up();

// Makes the profile folder, `.orvex` and `.orvex/profiles` private to this user, whatever the
// umask: created 0700 when missing, existing ones owned by this user narrowed to 0700. Refused,
// with a line on standard error and the same text as the error: one owned by another user, a
// profile folder that is a symbolic link, and a fallback home under the temporary folder that is
// not this user's own folder.
std::expected<void, std::string> ensure_profile_dir();

// `ensure_profile_dir`, then creates the log when missing. The log is only ever opened as a
// regular file of this user's, not through a symbolic link, and kept at mode 0600.
std::expected<void, std::string> ensure_log_file();

// Opens a file of the profile folder: never through a symbolic link, never a FIFO or device (which
// could block, or stand for another file), only a regular file of this user's, made 0600. A
// refusal is said once on standard error and is the error text. Answers the descriptor, which the
// caller closes.
std::expected<int, std::string> open_private_file(const std::filesystem::path& file, int flags);

// What a log line loses at its end: its trailing white space, or nothing (a piece of a longer
// line).
enum class Trim { trailing_white_space, none };

// The daemon's control token: a fresh random one for every launch, passed in this variable and
// kept in the profile folder (mode 0600), so that this user's application, also a later copy of
// it, can send it with the shutdown request and no other user can.
inline constexpr std::string_view control_token_variable = "ORVEX_WORKER_CONTROL_TOKEN";
std::filesystem::path control_token_path();
std::string new_control_token();  // 32 random bytes in lower-case hex
std::expected<void, std::string> save_control_token(std::string_view token);
std::optional<std::string> saved_control_token();

// The six variables added to the inherited environment of every worker run.
std::map<std::string, std::string> worker_env(const App& app);

// The API base address: `ORVEX_DESKTOP_API_URL` when set, else the service's public address.
std::string desktop_api_url();

}  // namespace orvex

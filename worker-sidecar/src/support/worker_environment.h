// What a worker run reads from its environment: settings that count only when present and not
// blank, the home folder that holds the profiles, and the local health port. Shared by the
// reference worker and the test worker so both read these the same way.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

inline constexpr std::uint16_t default_health_port = 17643;

// The value of the variable when it is present and not blank after trimming white space; the
// value is returned untrimmed.
std::optional<std::string> env_setting(const char* name);

// HOME when set, else the account's home folder from the user database.
std::expected<std::filesystem::path, std::string> home_folder();

// ORVEX_WORKER_DAEMON_HEALTH_PORT when set (a decimal number from 1 to 65535), else 17643.
std::expected<std::uint16_t, std::string> health_port();

// The text of an OS error number in the system's usual form: "<description> (os error N)".
std::string os_error_text(int error_number);

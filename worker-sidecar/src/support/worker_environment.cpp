// Environment reading for worker runs; see worker_environment.h.
#include "support/worker_environment.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

std::optional<std::string> env_setting(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  if (text.find_first_not_of(" \t\n\r\f\v") == std::string::npos) return std::nullopt;
  return text;
}

std::expected<std::filesystem::path, std::string> home_folder() {
  if (auto home = env_setting("HOME")) return std::filesystem::path(*home);
  if (const passwd* entry = getpwuid(getuid());
      entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] != '\0') {
    return std::filesystem::path(entry->pw_dir);
  }
  return std::unexpected("no home folder: HOME is not set and the user database has none");
}

std::expected<std::uint16_t, std::string> health_port() {
  auto text = env_setting("ORVEX_WORKER_DAEMON_HEALTH_PORT");
  if (!text) return default_health_port;
  unsigned long value = 0;
  bool digits_only = !text->empty() && text->size() <= 5;
  for (char c : *text) {
    if (c < '0' || c > '9') {
      digits_only = false;
      break;
    }
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  if (!digits_only || value == 0 || value > 65535) {
    return std::unexpected(
        "ORVEX_WORKER_DAEMON_HEALTH_PORT must be a port number from 1 to 65535, "
        "not \"" +
        *text + "\"");
  }
  return static_cast<std::uint16_t>(value);
}

std::string os_error_text(int error_number) {
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) +
         ")";
}

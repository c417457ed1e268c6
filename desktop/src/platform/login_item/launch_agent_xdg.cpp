// The XDG autostart entry: a desktop entry in the user's autostart folder whose Exec line runs this
// program with "--hidden". Desktop entries are UTF-8 text; a path that is not cannot be written.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/login_item/launch_agent.h"
#include "util/text.h"

namespace orvex {

namespace {

constexpr std::string_view exec_reserved = " \t\n\"'\\><~|&;$*?#()`";
constexpr std::string_view hidden_argument_text = "--hidden";

// A value can carry tab, line feed and carriage return through escapes; no other control
// character, and nothing that is not UTF-8.
bool writable_in_entry(std::string_view text) {
  if (!is_valid_utf8(text)) return false;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t' && c != '\n' && c != '\r') || byte == 0x7F) return false;
  }
  return true;
}

// The escapes of a string value, applied after the Exec quoting.
std::string escape_string_value(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  std::string content;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return std::unexpected(os_error_text(error));
    }
    if (n == 0) break;
    content.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

std::string_view trim_spaces(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace

std::filesystem::path xdg_autostart_path(const LaunchAgent& agent) {
  std::filesystem::path config;
  if (const char* value = std::getenv("XDG_CONFIG_HOME");
      value != nullptr && *value != '\0' && std::filesystem::path(value).is_absolute()) {
    config = value;
  } else {
    config = user_home_folder() / ".config";
  }
  return config / "autostart" / (agent.identifier + ".desktop");
}

std::string quote_exec_argument(std::string_view argument) {
  std::string quoted;
  const bool needs_quotes =
      argument.empty() || argument.find_first_of(exec_reserved) != std::string_view::npos;
  if (needs_quotes) quoted.push_back('"');
  for (const char c : argument) {
    if (needs_quotes && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted.push_back('\\');
    quoted.push_back(c);
    // A percent sign starts a field code; a literal one is doubled.
    if (c == '%') quoted.push_back('%');
  }
  if (needs_quotes) quoted.push_back('"');
  return escape_string_value(quoted);
}

std::expected<std::string, std::string> xdg_autostart_entry(const LaunchAgent& agent) {
  const std::string executable = std::filesystem::absolute(agent.executable).native();
  if (!writable_in_entry(executable) || !writable_in_entry(agent.name)) {
    return std::unexpected(os_error_text(EILSEQ));
  }
  std::string entry;
  entry += "[Desktop Entry]\n";
  entry += "Type=Application\n";
  entry += "Name=" + escape_string_value(agent.name) + "\n";
  entry +=
      "Exec=" + quote_exec_argument(executable) + " " + std::string(hidden_argument_text) + "\n";
  // A desktop skips the entry once the program is gone (the package removed), rather than fail to
  // start it at every login.
  entry += "TryExec=" + escape_string_value(executable) + "\n";
  entry += "Terminal=false\n";
  entry += "X-GNOME-Autostart-enabled=true\n";
  return entry;
}

std::expected<void, std::string> enable_xdg_autostart(const LaunchAgent& agent) {
  auto entry = xdg_autostart_entry(agent);
  if (!entry) return std::unexpected(entry.error());
  return write_file_atomically(xdg_autostart_path(agent), *entry);
}

std::expected<void, std::string> disable_xdg_autostart(const LaunchAgent& agent) {
  return remove_file_if_present(xdg_autostart_path(agent));
}

std::expected<bool, std::string> xdg_autostart_enabled(const LaunchAgent& agent) {
  const auto path = xdg_autostart_path(agent);
  if (::access(path.c_str(), F_OK) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return std::unexpected(os_error_text(errno));
  }
  auto content = read_whole_file(path);
  if (!content) return std::unexpected(content.error());
  // Only the keys of the main group count; other groups (actions) may carry their own.
  bool in_main_group = false;
  std::string_view rest = *content;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = trim_spaces(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    const auto equals = line.find('=');
    if (!in_main_group || equals == std::string_view::npos) continue;
    const std::string_view key = trim_spaces(line.substr(0, equals));
    const std::string_view value = trim_spaces(line.substr(equals + 1));
    if (key == "Hidden" && value == "true") return false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
  }
  return true;
}

}  // namespace orvex

// The macOS per-user LaunchAgent: a property list in ~/Library/LaunchAgents that launchd reads at
// login and that runs this program with "--hidden". Plain text, so it is written and tested on any
// system.
#include <sys/stat.h>

#include <cerrno>

#include "platform/login_item/launch_agent.h"
#include "util/text.h"

namespace orvex {

namespace {

// XML 1.0 allows tab, line feed and carriage return among the control characters, nothing else.
bool writable_in_xml(std::string_view text) {
  if (!is_valid_utf8(text)) return false;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
  }
  return true;
}

std::string xml_escape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      // A literal carriage return would be read back as a line feed.
      case '\r':
        out += "&#13;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::filesystem::path launch_agent_plist_path(const LaunchAgent& agent) {
  return user_home_folder() / "Library" / "LaunchAgents" / (agent.identifier + ".plist");
}

std::expected<std::string, std::string> launch_agent_plist(const LaunchAgent& agent) {
  const std::string executable = std::filesystem::absolute(agent.executable).native();
  if (!writable_in_xml(executable) || !writable_in_xml(agent.identifier)) {
    return std::unexpected(os_error_text(EILSEQ));
  }
  std::string plist;
  plist += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  plist +=
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
  plist += "<plist version=\"1.0\">\n";
  plist += "<dict>\n";
  plist += "  <key>Label</key>\n";
  plist += "  <string>" + xml_escape(agent.identifier) + "</string>\n";
  plist += "  <key>ProgramArguments</key>\n";
  plist += "  <array>\n";
  plist += "    <string>" + xml_escape(executable) + "</string>\n";
  plist += "    <string>--hidden</string>\n";
  plist += "  </array>\n";
  plist += "  <key>RunAtLoad</key>\n";
  plist += "  <true/>\n";
  plist += "</dict>\n";
  plist += "</plist>\n";
  return plist;
}

std::expected<void, std::string> enable_launch_agent_plist(const LaunchAgent& agent) {
  auto plist = launch_agent_plist(agent);
  if (!plist) return std::unexpected(plist.error());
  return write_file_atomically(launch_agent_plist_path(agent), *plist);
}

std::expected<void, std::string> disable_launch_agent_plist(const LaunchAgent& agent) {
  return remove_file_if_present(launch_agent_plist_path(agent));
}

std::expected<bool, std::string> launch_agent_plist_enabled(const LaunchAgent& agent) {
  struct stat info {};
  if (::stat(launch_agent_plist_path(agent).c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return std::unexpected(os_error_text(errno));
  }
  return S_ISREG(info.st_mode);
}

}  // namespace orvex

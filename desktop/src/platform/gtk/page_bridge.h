// The native half of the page bridge, without GTK: reading the messages the page posts to the
// "orvex" handler, and writing the scripts that answer a call or deliver an event. The page half is
// page_shell.js (embedded verbatim); docs/page-bridge.md is the contract between the two.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace orvex::gtk {

// page_shell.js, as injected at document start into the top frame.
std::string_view page_shell_script();

// Messages larger than this are dropped unread; a real call is a few dozen bytes.
inline constexpr std::size_t max_page_message_size = 64 * 1024;

// One call from the page. `cmd` is empty when the message carried no command name as a string;
// such a call is still answered (with a rejection), since its id is usable.
struct PageMessage {
  std::int64_t id = 0;
  std::optional<std::string> cmd;
  nlohmann::json args;  // always an object
};

// Reads one posted message. Nothing (drop it, answer nothing) when it is too large, not JSON, not
// an object, has no positive integer id that JavaScript represents exactly, or has args that are
// not an object.
std::optional<PageMessage> parse_page_message(std::string_view text);

// The two core event operations the shell answers itself.
inline constexpr std::string_view listen_command = "event:listen";
inline constexpr std::string_view unlisten_command = "event:unlisten";

// JSON text of any value, safe to paste into a script as an expression. Invalid UTF-8 in strings
// is replaced rather than thrown on.
std::string json_text(const nlohmann::json& value);
std::string json_text(const nlohmann::ordered_json& value);

// The scripts that answer a call and deliver an event. Each is one call of a fixed path with one
// JSON argument, `a.b.c({...});`: JavaScriptCore runs that form as a JSON literal (its JSONP path)
// without compiling it. Any other form is compiled, and since every answer's text is new, each
// would leave a compiled program in the web process's code cache (up to a few thousand of them,
// several MB) for nothing.
// `window.__orvexShell.__answer({"id":ID,"ok":OK,"payload":PAYLOAD});`
std::string answer_script(std::int64_t id, bool ok, const nlohmann::ordered_json& payload);
// `window.__orvexShell.__emit({"event":EVENT,"payload":PAYLOAD});`; `payload_json` must already be
// valid JSON text.
std::string emit_script(std::string_view event, std::string_view payload_json);

}  // namespace orvex::gtk

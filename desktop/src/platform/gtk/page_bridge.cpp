// Reading page messages and writing answer and event scripts; see page_bridge.h.
#include "page_bridge.h"

namespace orvex::gtk {

namespace {

// The largest integer a JavaScript number holds exactly; ids beyond it could not be echoed back.
constexpr std::int64_t max_safe_integer = (std::int64_t{1} << 53) - 1;

// Accepts only integers from 1 to 2^53-1; non-negative JSON numbers parse as unsigned, hence that
// branch first. 0, 2^53, 1.5 or "3" all give nullopt.
std::optional<std::int64_t> usable_id(const nlohmann::json& id) {
  if (id.is_number_unsigned()) {
    const auto value = id.get<std::uint64_t>();
    if (value == 0 || value > static_cast<std::uint64_t>(max_safe_integer)) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  if (id.is_number_integer()) {
    const auto value = id.get<std::int64_t>();
    if (value <= 0 || value > max_safe_integer) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

}  // namespace

// The size check runs before parsing; parsing without exceptions marks bad text discarded. An
// object needs a usable id and an object `args`; `cmd` keeps PageMessage's default when absent or
// not a string, e.g. {"id":3,"args":{}}.
std::optional<PageMessage> parse_page_message(std::string_view text) {
  if (text.size() > max_page_message_size) return std::nullopt;
  auto message = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (message.is_discarded() || !message.is_object()) return std::nullopt;
  auto id = message.find("id");
  if (id == message.end()) return std::nullopt;
  auto usable = usable_id(*id);
  if (!usable) return std::nullopt;
  auto args = message.find("args");
  if (args == message.end() || !args->is_object()) return std::nullopt;
  PageMessage parsed;
  parsed.id = *usable;
  parsed.args = std::move(*args);
  if (auto cmd = message.find("cmd"); cmd != message.end() && cmd->is_string()) {
    parsed.cmd = cmd->get<std::string>();
  }
  return parsed;
}

// Compact output with non-ASCII kept as UTF-8; invalid UTF-8 is replaced by U+FFFD rather than
// throwing.
std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
}

std::string json_text(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
}

// For id 5, ok true and payload {} this gives
// window.__orvexShell.__answer({"id":5,"ok":true,"payload":{}});
std::string answer_script(std::int64_t id, bool ok, const nlohmann::ordered_json& payload) {
  std::string script = "window.__orvexShell.__answer({\"id\":" + std::to_string(id);
  script += ok ? ",\"ok\":true,\"payload\":" : ",\"ok\":false,\"payload\":";
  script += json_text(payload);
  script += "});";
  return script;
}

// The event name is JSON-encoded, so quotes in it are escaped; `payload_json` goes in verbatim and
// must already be JSON text.
std::string emit_script(std::string_view event, std::string_view payload_json) {
  std::string script = "window.__orvexShell.__emit({\"event\":";
  script += json_text(nlohmann::json(std::string(event)));
  script += ",\"payload\":";
  script += payload_json;
  script += "});";
  return script;
}

}  // namespace orvex::gtk

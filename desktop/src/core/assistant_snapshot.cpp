/*
 * Builds the record's compact JSON object and the record used before any worker status is known.
 * `to_json` writes the keys in a fixed order and skips empty optionals; `fresh_snapshot` fills
 * only status, autoLaunch and, when set up, configured.
 */
#include "core/assistant_snapshot.h"

#include <nlohmann/json.hpp>

namespace orvex {

std::string to_json(const AssistantSnapshot& s) {
  nlohmann::ordered_json object;
  object["status"] = s.status;
  object["autoLaunch"] = s.auto_launch;
  object["providers"] = nlohmann::ordered_json::array();
  for (const auto& id : s.providers) object["providers"].push_back(id);
  if (s.configured) object["configured"] = *s.configured;
  if (s.worker_name) object["workerName"] = *s.worker_name;
  if (s.uptime_ms) object["uptimeMs"] = *s.uptime_ms;
  if (s.last_error) object["lastError"] = *s.last_error;
  if (s.setup_message) object["setupMessage"] = *s.setup_message;
  // Compact output (-1) with UTF-8 left unescaped; the replace handler turns invalid bytes into
  // U+FFFD instead of throwing, so an odd byte in a worker's text cannot abort a command.
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

AssistantSnapshot fresh_snapshot(bool configured, bool auto_launch) {
  AssistantSnapshot s;
  // Example: fresh_snapshot(false, true) gives
  // {"status":"unconfigured","autoLaunch":true,"providers":[]}.
  s.status = configured ? status_word::stopped : status_word::unconfigured;
  s.auto_launch = auto_launch;
  if (configured) s.configured = true;
  return s;
}

}  // namespace orvex

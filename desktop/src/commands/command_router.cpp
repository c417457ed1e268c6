#include "commands/command_router.h"

#include <nlohmann/json.hpp>

#include "shell/app.h"
#include "state/snapshot_store.h"

namespace orvex {

bool route_command(App& app, CommandCall call) {
  if (call.name == "get_snapshot") {
    auto snapshot = snapshot_from_state(app.state);
    if (snapshot) {
      call.respond(nlohmann::json::parse(to_json(*snapshot)));
    } else {
      call.respond(std::unexpected(snapshot.error()));
    }
    return true;
  }
  return false;
}

}  // namespace orvex

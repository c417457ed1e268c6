// The command table. Results travel to the page as the record's JSON object, null, or the error
// text; an exception that escapes a command is caught here and answered as its text, so the page
// never waits for an answer that cannot come.
#include "commands/command_router.h"

#include <exception>
#include <nlohmann/json.hpp>

#include "commands/auto_launch.h"
#include "commands/diagnostics.h"
#include "commands/open_external.h"
#include "core/app.h"
#include "state/health_probe.h"
#include "worker/connection.h"
#include "worker/supervisor.h"

namespace orvex {

namespace {

using Respond = std::function<void(CommandResult)>;
using TaskCommand = boost::asio::awaitable<CommandResult> (*)(App&);

// Serialises with `to_json` and parses the text back, so a command result has the same key order
// and omitted keys as the page event. An error passes through as its text.
CommandResult record_result(const SnapshotResult& result) {
  if (!result) return std::unexpected(result.error());
  return nlohmann::ordered_json::parse(to_json(*result));
}

// Success answers JSON null; a failure passes through as its text.
CommandResult null_result(const std::expected<void, std::string>& result) {
  if (!result) return std::unexpected(result.error());
  return nlohmann::ordered_json(nullptr);
}

boost::asio::awaitable<CommandResult> get_snapshot_task(App& app) {
  co_return record_result(co_await refresh_snapshot(app, app.state));
}

boost::asio::awaitable<CommandResult> connect_task(App& app) {
  co_return record_result(co_await connect_assistant(app, app.state));
}

boost::asio::awaitable<CommandResult> start_task(App& app) {
  co_return record_result(co_await supervised_start(app));
}

boost::asio::awaitable<CommandResult> stop_task(App& app) {
  co_return record_result(co_await supervised_stop(app));
}

boost::asio::awaitable<CommandResult> restart_task(App& app) {
  co_return record_result(co_await supervised_restart(app));
}

boost::asio::awaitable<CommandResult> copy_diagnostics_task(App& app) {
  co_return null_result(co_await copy_diagnostics(app, app.state));
}

// `respond` runs exactly once, after the task finishes or throws. A thrown exception becomes its
// `what()` text, so the page always gets an answer.
boost::asio::awaitable<void> answer_when_done(App& app, TaskCommand command, Respond respond) {
  CommandResult result;
  try {
    result = co_await command(app);
  } catch (const std::exception& failure) {
    result = std::unexpected(std::string(failure.what()));
  }
  respond(std::move(result));
}

// Returns at once. `respond` is moved into the spawned coroutine, so it lives until the answer is
// given.
void run_task(App& app, TaskCommand command, Respond respond) {
  app.runtime.spawn(answer_when_done(app, command, std::move(respond)));
}

// Runs the command and answers on the calling thread before returning. A thrown exception is
// answered as its text.
template <class Command>
void run_immediate(Command&& command, const Respond& respond) {
  CommandResult result;
  try {
    result = command();
  } catch (const std::exception& failure) {
    result = std::unexpected(std::string(failure.what()));
  }
  respond(std::move(result));
}

// Checks the arguments before touching the login item. Example: {} or a non-object gets the
// missing-key text, and {"enabled":"yes"} gets the boolean text. Each answers and returns.
void set_auto_launch_command(App& app, const nlohmann::json& args, const Respond& respond) {
  const auto enabled = args.is_object() ? args.find("enabled") : args.end();
  if (!args.is_object() || enabled == args.end()) {
    respond(std::unexpected(std::string(
        "invalid args `enabled` for command `set_auto_launch`: missing required key `enabled`")));
    return;
  }
  if (!enabled->is_boolean()) {
    respond(std::unexpected(
        std::string("invalid args `enabled` for command `set_auto_launch`: expected a boolean")));
    return;
  }
  const bool wanted = enabled->get<bool>();
  // The lambda captures by reference; `run_immediate` calls it before returning, while `app` and
  // `wanted` still exist.
  run_immediate([&] { return record_result(set_auto_launch(app, app.state, wanted)); }, respond);
}

}  // namespace

bool route_command(App& app, CommandCall call) {
  const std::string_view name = call.name;
  auto& respond = call.respond;
  // Dispatches on the name's length first, then compares the whole name. Example: "open_logs" is 9
  // bytes, so only case 9 compares it. A new name belongs under the case for its byte count.
  switch (name.size()) {
    case 9:
      if (name == "open_logs") {
        // Starts on the main thread and answers when the file manager has the request.
        try {
          // `open_logs` answers through `done`. The catch answers only if an exception escapes
          // before that.
          open_logs(app, [respond](Status revealed) { respond(null_result(revealed)); });
        } catch (const std::exception& failure) {
          respond(std::unexpected(std::string(failure.what())));
        }
        return true;
      }
      break;
    case 12:
      if (name == "get_snapshot") {
        // `respond` is moved away here; nothing below touches it again.
        run_task(app, get_snapshot_task, std::move(respond));
        return true;
      }
      break;
    case 14:
      if (name == "stop_assistant") {
        run_task(app, stop_task, std::move(respond));
        return true;
      }
      if (name == "open_workbench") {
        run_immediate([&] { return null_result(open_workbench(app)); }, respond);
        return true;
      }
      break;
    case 15:
      if (name == "start_assistant") {
        run_task(app, start_task, std::move(respond));
        return true;
      }
      if (name == "set_auto_launch") {
        set_auto_launch_command(app, call.args, respond);
        return true;
      }
      break;
    case 16:
      if (name == "copy_diagnostics") {
        run_task(app, copy_diagnostics_task, std::move(respond));
        return true;
      }
      break;
    case 17:
      if (name == "connect_assistant") {
        run_task(app, connect_task, std::move(respond));
        return true;
      }
      if (name == "restart_assistant") {
        run_task(app, restart_task, std::move(respond));
        return true;
      }
      break;
    default:
      break;
  }
  // An unknown name leaves `respond` uncalled; the caller gives the not-found answer.
  return false;
}

}  // namespace orvex

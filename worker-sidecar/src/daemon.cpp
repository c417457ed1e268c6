// Daemon run; see daemon.h. The health answer is computed afresh for every request: uptime from
// the monotonic clock, providers from the PATH of that moment, so a tool installed while the
// daemon runs shows up at the next probe.
#include "daemon.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "common/loopback_http_server.h"
#include "output_lines.h"
#include "providers.h"
#include "support/control_token.h"
#include "support/log_text.h"
#include "support/profile_file.h"
#include "support/worker_environment.h"

namespace {

using Json = nlohmann::ordered_json;  // keys in the order the contract lists them

std::string dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The worker name stored by setup, when the profile holds one.
std::optional<std::string> profile_worker_name(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  Json profile = Json::parse(text.str(), nullptr, false);
  if (profile.is_object() && profile.contains("workerName") && profile["workerName"].is_string() &&
      !profile["workerName"].get<std::string>().empty()) {
    return profile["workerName"].get<std::string>();
  }
  return std::nullopt;
}

std::string health_body(std::chrono::steady_clock::time_point started,
                        const std::optional<std::string>& worker_name) {
  const auto uptime = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  Json body = Json::object();
  body["status"] = "running";
  body["uptimeMs"] = static_cast<std::uint64_t>(uptime.count());
  if (worker_name) body["workerName"] = *worker_name;
  const char* path = std::getenv("PATH");
  body["providers"] = find_providers(path == nullptr ? "" : path);
  return dump(body);
}

HttpReply json_reply(int status, const Json& body) {
  return respond(status, "application/json", dump(body));
}

}  // namespace

int run_daemon(const DaemonArguments& arguments) {
  const auto started = std::chrono::steady_clock::now();
  const std::optional<std::string> control_token = take_control_token();
  auto home = home_folder();
  if (!home) {
    print_error_line("daemon: " + home.error());
    return 1;
  }
  const auto profile_file = profile_file_path(*home, arguments.profile);
  if (!regular_file_exists(profile_file)) {
    print_error_line("daemon: profile \"" + arguments.profile + "\" is not set up: no file at " +
                     profile_file.string() + "; connect this computer with the setup run first");
    return 1;
  }
  std::optional<std::string> worker_name = profile_worker_name(profile_file);
  if (!worker_name) worker_name = env_setting("ORVEX_WORKER_NAME");

  auto port = health_port();
  if (!port) {
    print_error_line("daemon: " + port.error());
    return 1;
  }
  auto server = LoopbackHttpServer::bind(*port);
  if (!server) {
    print_error_line("daemon: health port " + std::to_string(*port) +
                     " is not available (is another worker running?): " + server.error());
    return 1;
  }

  std::string start = "daemon: profile \"" + arguments.profile + "\"";
  if (worker_name) start += ", worker \"" + *worker_name + "\"";
  if (auto version = env_setting("ORVEX_CLI_VERSION")) start += ", version " + *version;
  start += ", health on http://127.0.0.1:" + std::to_string(*port) + "/health";
  print_line(start);

  const HttpHandler handler = [&](const HttpRequest& request) {
    HttpReply reply;
    if (request.path == "/health") {
      reply = request.method == "GET"
                  ? respond(200, "application/json", health_body(started, worker_name))
                  : json_reply(405, {{"error", "method not allowed"}});
      if (request.method != "GET") reply.response.headers.emplace_back("Allow", "GET");
    } else if (request.path == "/shutdown") {
      if (request.method != "POST") {
        reply = json_reply(405, {{"error", "method not allowed"}});
        reply.response.headers.emplace_back("Allow", "POST");
      } else if (!control_request_allowed(request, control_token)) {
        reply = json_reply(403, {{"error", "forbidden"}});
      } else {
        reply = json_reply(200, {{"status", "stopping"}});
        reply.after = AfterReply::stop_serving;
      }
    } else {
      reply = json_reply(404, {{"error", "not found"}});
    }
    // Any local caller chooses the target: escaped, it stays on its one line of the log.
    print_line(escape_for_log(request.method) + " " + escape_for_log(request.target) + " " +
               std::to_string(reply.response.status));
    return reply;
  };
  const ServeEnd end = server->serve(handler, ServeOptions{});
  if (end.signal_number != 0) {
    print_line(std::string("daemon: stopping on ") +
               (end.signal_number == SIGTERM ? "SIGTERM" : "SIGINT"));
  } else {
    print_line("daemon: stopping on request");
  }
  return 0;
}

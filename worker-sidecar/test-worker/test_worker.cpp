// orvex-test-worker: a scriptable stand-in for orvex-worker-sidecar in the application's
// functional tests, which install it under that name beside the application. It answers like the
// reference worker unless the environment tells it to misbehave. It prints nothing of its own on
// standard output, so tests can check the daemon log for exactly what they scripted; its own
// complaints (a bad variable, a taken port) go to standard error.
//
// Every run
//   ORVEX_TEST_WORKER_RECORD=<file>      append one JSON line {"run","argv","env","pid"} to the
//                                        file, where env holds HOME, ORVEX_WORKER_PROFILE,
//                                        ORVEX_WORKER_DAEMON_HEALTH_PORT, ORVEX_WORKER_NAME,
//                                        ORVEX_CLI_VERSION, PATH and ORVEX_WORKER_CONTROL_TOKEN
//                                        (null when absent)
//
// Daemon run (`daemon ...`), in this order:
//   ORVEX_TEST_WORKER_PRINT=<text>       written to standard output at start, verbatim after
//                                        escapes (below); no line feed is added
//   ORVEX_TEST_WORKER_PRINT_STDERR=<text>  the same for standard error
//   ORVEX_TEST_WORKER_FLOOD_LINES=<N>    then print N numbered lines on standard output as fast as
//                                        it can: the number in ten digits, then x (or y, every
//                                        other line) up to the width: "0000000000xxx…"
//   ORVEX_TEST_WORKER_FLOOD_SECONDS=<S>  or numbered lines for S seconds, then "flood end <count>"
//   ORVEX_TEST_WORKER_FLOOD_LINE_BYTES=<B>  bytes of each numbered line without its line feed
//                                        (default 64, at least 10)
//   ORVEX_TEST_WORKER_EXIT=<N>           after printing, exit with status N without serving
//   then it serves 127.0.0.1:$ORVEX_WORKER_DAEMON_HEALTH_PORT (default 17643) until POST
//   /shutdown, SIGTERM or SIGINT (exit 0). A taken port: a line on standard error, exit 1.
//   GET /health answers 200 {"status":"running","uptimeMs":<ms>,"workerName":<name>,
//   "providers":[]}, the name from the profile file's "workerName", else ORVEX_WORKER_NAME, else
//   left out. These change the health answer:
//   ORVEX_TEST_WORKER_HEALTH_DELAY_MS=<N>  answer N ms late
//   ORVEX_TEST_WORKER_HEALTH_STATUS=<N>    answer with HTTP status N (100..999)
//   ORVEX_TEST_WORKER_HEALTH_BODY=<bytes>  send this body byte for byte (no escapes applied; may
//                                          be empty)
//   ORVEX_TEST_WORKER_CLOSE_MID_BODY=1     announce a Content-Length larger than the body, send
//                                          half the body, close
//   ORVEX_TEST_WORKER_ANSWER_FROM=<N>      close the first N-1 health requests unanswered and
//                                          answer from the Nth on
//   With ORVEX_WORKER_CONTROL_TOKEN set, POST /shutdown without "Authorization: Bearer <token>"
//   is answered 403 and changes nothing, as the reference worker does.
//   ORVEX_TEST_WORKER_IGNORE_SHUTDOWN=1    answer POST /shutdown but keep running
//   ORVEX_TEST_WORKER_SHUTDOWN_DELAY_MS=<N>  answer POST /shutdown N ms late
//
// Setup run (`setup --profile P --api-url U --worker-name W`), in this order:
//   ORVEX_TEST_WORKER_SETUP_STDOUT=<text>  written to standard output, escapes applied
//   ORVEX_TEST_WORKER_SETUP_STDERR=<text>  written to standard error, escapes applied
//   ORVEX_TEST_WORKER_SETUP_HOLD_MS=<N>    then keep running (streams open) for N ms
//   ORVEX_TEST_WORKER_SETUP_WRITE_PROFILE=1  then write $HOME/.orvex/profiles/P/config.json
//                                          (P defaults to "desktop") as the real setup does
//   ORVEX_TEST_WORKER_SETUP_EXIT=<N>       then exit with status N (default 0)
//
// Escapes in printed text: \n line feed, \r carriage return, \t tab, \\ backslash, \xHH the byte
// HH (two hex digits, so \xff gives invalid UTF-8). Any other backslash stays as written.
// Example: "a  \r\n\xff tail" prints a, two spaces, CR, LF, the byte 0xff and " tail" with no
// final line feed.
//
// Numbers are decimal; a malformed number is a line on standard error and exit status 2.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/loopback_http_server.h"
#include "support/control_token.h"
#include "support/profile_file.h"
#include "support/worker_environment.h"

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

constexpr const char* worker_variables[] = {"HOME",
                                            "ORVEX_WORKER_PROFILE",
                                            "ORVEX_WORKER_DAEMON_HEALTH_PORT",
                                            "ORVEX_WORKER_NAME",
                                            "ORVEX_CLI_VERSION",
                                            "PATH",
                                            "ORVEX_WORKER_CONTROL_TOKEN"};

std::string dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The raw value when present, even when empty.
std::optional<std::string> raw_env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

// A malformed number is a scripting mistake of the test, reported as the error text.
std::expected<std::optional<long>, std::string> number_env(const char* name, long low, long high) {
  auto text = env_setting(name);
  if (!text) return std::nullopt;
  long value = 0;
  bool valid = !text->empty() && text->size() <= 9;
  for (char c : *text) {
    if (c < '0' || c > '9') valid = false;
    if (valid) value = value * 10 + (c - '0');
  }
  if (!valid || value < low || value > high) {
    return std::unexpected(std::string(name) + " must be a number from " + std::to_string(low) +
                           " to " + std::to_string(high) + ", not \"" + *text + "\"");
  }
  return value;
}

bool flag_env(const char* name) { return env_setting(name) == "1"; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out.push_back(text[i]);
      continue;
    }
    const char next = text[i + 1];
    if (next == 'n' || next == 'r' || next == 't' || next == '\\') {
      out.push_back(next == 'n' ? '\n' : next == 'r' ? '\r' : next == 't' ? '\t' : '\\');
      ++i;
    } else if (next == 'x' && i + 3 < text.size() && hex_digit(text[i + 2]) >= 0 &&
               hex_digit(text[i + 3]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(text[i + 2]) * 16 + hex_digit(text[i + 3])));
      i += 3;
    } else {
      out.push_back('\\');
    }
  }
  return out;
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void print_scripted(const char* variable, int fd) {
  if (auto text = raw_env(variable)) write_all(fd, unescape(*text));
}

// Numbered lines written in large pieces, so that the reader, not the writing, sets the pace.
std::expected<void, std::string> flood() {
  auto lines = number_env("ORVEX_TEST_WORKER_FLOOD_LINES", 0, 999'999'999);
  auto seconds = number_env("ORVEX_TEST_WORKER_FLOOD_SECONDS", 0, 3600);
  auto line_bytes = number_env("ORVEX_TEST_WORKER_FLOOD_LINE_BYTES", 10, 1'000'000);
  for (const auto* number : {&lines, &seconds, &line_bytes}) {
    if (!*number) return std::unexpected(number->error());
  }
  if (!*lines && !*seconds) return {};
  const auto width = static_cast<std::size_t>(line_bytes->value_or(64));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds->value_or(0));
  const long count = lines->value_or(999'999'999);
  std::string chunk;
  long printed = 0;
  while (printed < count) {
    if (!*lines && std::chrono::steady_clock::now() >= until) break;
    chunk.clear();
    for (int i = 0; i < 1024 && printed < count; ++i, ++printed) {
      char number[24];
      std::snprintf(number, sizeof number, "%010ld", printed);
      chunk += number;
      chunk.append(width - 10, i % 2 == 0 ? 'x' : 'y');
      chunk.push_back('\n');
    }
    write_all(STDOUT_FILENO, chunk);
  }
  if (!*lines) write_all(STDOUT_FILENO, "flood end " + std::to_string(printed) + "\n");
  return {};
}

void record_launch(const std::vector<std::string>& argv) {
  auto file = raw_env("ORVEX_TEST_WORKER_RECORD");
  if (!file || file->empty()) return;
  Json line = Json::object();
  line["run"] = argv.size() > 1 ? argv[1] : "";
  line["argv"] = argv;
  Json env = Json::object();
  for (const char* name : worker_variables) {
    auto value = raw_env(name);
    env[name] = value ? Json(*value) : Json(nullptr);
  }
  line["env"] = env;
  line["pid"] = static_cast<long>(::getpid());
  // One write with O_APPEND, so lines of runs that overlap stay whole.
  int fd = ::open(file->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::fprintf(stderr, "orvex-test-worker: cannot open %s: %s\n", file->c_str(),
                 os_error_text(errno).c_str());
    return;
  }
  write_all(fd, dump(line) + "\n");
  ::close(fd);
}

// "--name value" options of the command line; the first occurrence wins.
std::optional<std::string> option(const std::vector<std::string>& argv, std::string_view name) {
  for (std::size_t i = 2; i + 1 < argv.size(); ++i) {
    if (argv[i] == name) return argv[i + 1];
  }
  return std::nullopt;
}

std::string profile_name(const std::vector<std::string>& argv) {
  auto profile = option(argv, "--profile");
  return profile && is_valid_profile_name(*profile) ? *profile : "desktop";
}

std::optional<std::string> profile_worker_name(const std::vector<std::string>& argv) {
  auto home = home_folder();
  if (!home) return std::nullopt;
  std::ifstream in(profile_file_path(*home, profile_name(argv)), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  Json profile = Json::parse(text.str(), nullptr, false);
  if (profile.is_object() && profile.contains("workerName") && profile["workerName"].is_string()) {
    return profile["workerName"].get<std::string>();
  }
  return std::nullopt;
}

int script_error(const std::string& text) {
  std::fprintf(stderr, "orvex-test-worker: %s\n", text.c_str());
  return 2;
}

int run_setup(const std::vector<std::string>& argv) {
  auto exit_status = number_env("ORVEX_TEST_WORKER_SETUP_EXIT", 0, 255);
  if (!exit_status) return script_error(exit_status.error());
  auto hold = number_env("ORVEX_TEST_WORKER_SETUP_HOLD_MS", 0, 86'400'000);
  if (!hold) return script_error(hold.error());
  print_scripted("ORVEX_TEST_WORKER_SETUP_STDOUT", STDOUT_FILENO);
  print_scripted("ORVEX_TEST_WORKER_SETUP_STDERR", STDERR_FILENO);
  if (*hold) std::this_thread::sleep_for(std::chrono::milliseconds(**hold));
  if (flag_env("ORVEX_TEST_WORKER_SETUP_WRITE_PROFILE")) {
    auto home = home_folder();
    if (!home) {
      std::fprintf(stderr, "orvex-test-worker: %s\n", home.error().c_str());
      return 1;
    }
    Json profile = Json::object();
    profile["apiUrl"] = option(argv, "--api-url").value_or("");
    profile["workerName"] = option(argv, "--worker-name").value_or("");
    profile["accessToken"] = "test-access-token";
    profile["profile"] = profile_name(argv);
    auto written = write_private_file_atomically(profile_file_path(*home, profile_name(argv)),
                                                 dump(profile) + "\n");
    if (!written) {
      std::fprintf(stderr, "orvex-test-worker: %s\n", written.error().c_str());
      return 1;
    }
  }
  return static_cast<int>(exit_status->value_or(0));
}

struct HealthScript {
  std::chrono::milliseconds delay{0};
  int status = 200;
  std::optional<std::string> body;
  bool close_mid_body = false;
  long answer_from = 1;
  bool ignore_shutdown = false;
  std::chrono::milliseconds shutdown_delay{0};
};

std::expected<HealthScript, std::string> read_health_script() {
  auto delay = number_env("ORVEX_TEST_WORKER_HEALTH_DELAY_MS", 0, 86'400'000);
  auto status = number_env("ORVEX_TEST_WORKER_HEALTH_STATUS", 100, 999);
  auto answer_from = number_env("ORVEX_TEST_WORKER_ANSWER_FROM", 1, 1'000'000);
  auto shutdown_delay = number_env("ORVEX_TEST_WORKER_SHUTDOWN_DELAY_MS", 0, 86'400'000);
  for (const auto* number : {&delay, &status, &answer_from, &shutdown_delay}) {
    if (!*number) return std::unexpected(number->error());
  }
  HealthScript script;
  script.delay = std::chrono::milliseconds(delay->value_or(0));
  script.status = static_cast<int>(status->value_or(200));
  script.body = raw_env("ORVEX_TEST_WORKER_HEALTH_BODY");
  script.close_mid_body = flag_env("ORVEX_TEST_WORKER_CLOSE_MID_BODY");
  script.answer_from = answer_from->value_or(1);
  script.ignore_shutdown = flag_env("ORVEX_TEST_WORKER_IGNORE_SHUTDOWN");
  script.shutdown_delay = std::chrono::milliseconds(shutdown_delay->value_or(0));
  return script;
}

int run_daemon(const std::vector<std::string>& argv) {
  const auto started = std::chrono::steady_clock::now();
  const std::optional<std::string> control_token = take_control_token();
  const auto read_script = read_health_script();
  if (!read_script) return script_error(read_script.error());
  const HealthScript& script = *read_script;
  auto exit_status = number_env("ORVEX_TEST_WORKER_EXIT", 0, 255);
  if (!exit_status) return script_error(exit_status.error());
  print_scripted("ORVEX_TEST_WORKER_PRINT", STDOUT_FILENO);
  print_scripted("ORVEX_TEST_WORKER_PRINT_STDERR", STDERR_FILENO);
  if (auto flooded = flood(); !flooded) return script_error(flooded.error());
  if (*exit_status) return static_cast<int>(**exit_status);

  auto port = health_port();
  if (!port) return script_error(port.error());
  auto server = LoopbackHttpServer::bind(*port);
  if (!server) {
    std::fprintf(stderr, "orvex-test-worker: %s\n", server.error().c_str());
    return 1;
  }
  std::optional<std::string> worker_name = profile_worker_name(argv);
  if (!worker_name) worker_name = env_setting("ORVEX_WORKER_NAME");

  long health_requests = 0;
  const HttpHandler handler = [&](const HttpRequest& request) -> HttpReply {
    if (request.path == "/health" && request.method == "GET") {
      if (++health_requests < script.answer_from) {
        HttpReply reply;
        reply.kind = ReplyKind::close_unanswered;
        return reply;
      }
      std::string body;
      if (script.body) {
        body = *script.body;
      } else {
        Json health = Json::object();
        health["status"] = "running";
        health["uptimeMs"] =
            static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - started)
                                           .count());
        if (worker_name) health["workerName"] = *worker_name;
        health["providers"] = Json::array();
        body = dump(health);
      }
      HttpReply reply = respond(script.status, "application/json", body);
      if (script.close_mid_body) {
        reply.kind = ReplyKind::send_raw;
        reply.raw = "HTTP/1.1 " + std::to_string(script.status) +
                    " Scripted\r\nContent-Type: application/json\r\nContent-Length: " +
                    std::to_string(body.size() * 2 + 16) + "\r\nConnection: close\r\n\r\n" +
                    body.substr(0, body.size() / 2);
      }
      reply.delay = script.delay;
      return reply;
    }
    if (request.path == "/shutdown" && request.method == "POST") {
      if (!control_request_allowed(request, control_token)) {
        return respond(403, "application/json", R"({"error":"forbidden"})");
      }
      HttpReply reply = respond(200, "application/json", R"({"status":"stopping"})");
      reply.delay = script.shutdown_delay;
      if (!script.ignore_shutdown) reply.after = AfterReply::stop_serving;
      return reply;
    }
    if (request.path == "/health" || request.path == "/shutdown") {
      return respond(405, "application/json", R"({"error":"method not allowed"})");
    }
    return respond(404, "application/json", R"({"error":"not found"})");
  };
  ServeOptions options;
  options.connection_deadline = 10s;
  server->serve(handler, options);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);
  record_launch(arguments);
  if (arguments.size() > 1 && arguments[1] == "daemon") return run_daemon(arguments);
  if (arguments.size() > 1 && arguments[1] == "setup") return run_setup(arguments);
  std::fputs(
      "usage: orvex-test-worker daemon|setup [options]; behaviour is set by the\n"
      "ORVEX_TEST_WORKER_* environment variables described in test_worker.cpp\n",
      stderr);
  return 2;
}

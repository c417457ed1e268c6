// Entry of orvex-workspace-stub, a stand-in for the online workspace service on 127.0.0.1 for
// local runs and tests. Reads the options, binds, announces the address on the first standard
// output line and serves until SIGTERM or SIGINT. All state is in memory.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "common/loopback_http_server.h"
#include "device_grants.h"
#include "stub_routes.h"

namespace {

// Printed to standard output for --help and to standard error before every usage error.
constexpr std::string_view usage_text =
    "usage: orvex-workspace-stub [--port N] [--approve-after-ms N] [--deny] [--expire-after-s N]\n"
    "                            [--interval-s N] [--refuse-connections]\n"
    "                            [--tls-cert FILE --tls-key FILE]\n"
    "  --port N               listen on 127.0.0.1:N (default 0: any free port)\n"
    "  --approve-after-ms N   approve every code N ms after it was issued\n"
    "  --deny                 deny every code at its first poll\n"
    "  --expire-after-s N     codes expire after N s (default 600)\n"
    "  --interval-s N         poll interval handed out, in seconds (default 1)\n"
    "  --refuse-connections   accept every connection and close it at once\n"
    "  --tls-cert FILE        serve HTTPS with this PEM certificate chain (with --tls-key)\n"
    "  --tls-key FILE         the PEM private key of that certificate\n";

// Exit status 2 marks bad usage, apart from the status 1 used for bind and TLS failures.
int usage_error(const std::string& reason) {
  std::fputs(usage_text.data(), stderr);
  std::fputs(("error: " + reason + "\n").c_str(), stderr);
  return 2;
}

// Accepts decimal digits only, with no sign and no spaces. The 9-digit cap keeps the value below
// 10^9, so the accumulation cannot overflow even a 32-bit unsigned long. The range check comes
// last: "0065535" passes as 65535 for the port, and "65536" is rejected.
std::optional<unsigned long> read_number(const std::string& text, unsigned long low,
                                         unsigned long high) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  unsigned long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  if (value < low || value > high) return std::nullopt;
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  // argv[0] is left out, so words holds only the options.
  const std::vector<std::string> words(argv + 1, argv + argc);
  GrantSettings settings;
  unsigned long port = 0;
  bool refuse_connections = false;
  std::optional<std::string> tls_certificate, tls_key;
  // Options are handled left to right, and a repeated option overwrites the earlier value. --help
  // exits with 0 as soon as it is reached, but an error in an option before it ends the run first.
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--help" || word == "-h") {
      std::fputs(usage_text.data(), stdout);
      return 0;
    }
    if (word == "--deny") {
      settings.deny_every_code = true;
      continue;
    }
    if (word == "--refuse-connections") {
      refuse_connections = true;
      continue;
    }
    if (word == "--tls-cert" || word == "--tls-key") {
      if (i + 1 >= words.size()) return usage_error(word + " needs a file");
      (word == "--tls-cert" ? tls_certificate : tls_key) = words[++i];
      continue;
    }
    struct NumberOption {
      std::string_view name;
      unsigned long low, high;
    };
    // A port of 0 lets the system choose a free port. Lifetime and interval start at 1, so a code
    // cannot expire at issue and the poll interval cannot be zero.
    static constexpr NumberOption number_options[] = {{"--port", 0, 65535},
                                                      {"--approve-after-ms", 0, 86'400'000},
                                                      {"--expire-after-s", 1, 86'400},
                                                      {"--interval-s", 1, 3600}};
    const NumberOption* option = nullptr;
    for (const auto& candidate : number_options) {
      // The option names are distinct, so at most one candidate matches and the loop needs no
      // break.
      if (word == candidate.name) option = &candidate;
    }
    if (option == nullptr) return usage_error("unknown option \"" + word + "\"");
    if (i + 1 >= words.size()) return usage_error(word + " needs a value");
    auto value = read_number(words[++i], option->low, option->high);
    if (!value) {
      return usage_error(word + " needs a number from " + std::to_string(option->low) + " to " +
                         std::to_string(option->high));
    }
    if (option->name == "--port") port = *value;
    if (option->name == "--approve-after-ms")
      settings.approve_after = std::chrono::milliseconds(*value);
    if (option->name == "--expire-after-s") settings.lifetime = std::chrono::seconds(*value);
    if (option->name == "--interval-s") settings.interval = std::chrono::seconds(*value);
  }

  // A certificate without its key, or a key without its certificate, is rejected before anything
  // is bound.
  if (tls_certificate.has_value() != tls_key.has_value()) {
    return usage_error("--tls-cert and --tls-key go together");
  }

  // read_number has already capped the port at 65535, so the narrowing cast cannot change its
  // value.
  auto server = LoopbackHttpServer::bind(static_cast<std::uint16_t>(port));
  if (!server) {
    std::fputs(("orvex-workspace-stub: " + server.error() + "\n").c_str(), stderr);
    return 1;
  }
  if (tls_certificate) {
    if (auto tls = server->use_tls(*tls_certificate, *tls_key); !tls) {
      std::fputs(("orvex-workspace-stub: " + tls.error() + "\n").c_str(), stderr);
      return 1;
    }
  }
  // Uses the port actually bound, so with --port 0 the announced origin carries the port the
  // system assigned; the same origin is given to the stub for the URLs it hands out.
  const std::string origin = std::string(server->uses_tls() ? "https" : "http") +
                             "://127.0.0.1:" + std::to_string(server->port());
  std::fputs(("listening on " + origin + "\n").c_str(), stdout);
  // Standard output sent to a pipe is block-buffered, so without the flush a reader waiting for
  // this first line could wait indefinitely.
  std::fflush(stdout);

  WorkspaceStub stub(settings, origin);
  ServeOptions options;
  options.refuse_connections = refuse_connections;
  // serve returns only when the server stops, after which the process exits with 0.
  server->serve([&](const HttpRequest& request) { return stub.handle(request); }, options);
  return 0;
}

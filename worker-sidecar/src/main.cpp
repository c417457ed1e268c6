// Entry of orvex-worker-sidecar: reads the command line, picks the run and hands over. Argument
// errors print the usage and end with status 2, the reason on the last line.
#include <cstdio>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "daemon.h"
#include "output_lines.h"
#include "setup.h"
#include "support/profile_file.h"
#include "support/worker_environment.h"

#ifndef ORVEX_WORKER_VERSION
// Used when the build defines no ORVEX_WORKER_VERSION; the --version line then reports this value.
#define ORVEX_WORKER_VERSION "0.0.0"
#endif

namespace {

// Printed to standard error by usage_error and to standard output by --help; the text has no final
// newline, so both callers write one after it.
constexpr std::string_view usage_text =
    "usage:\n"
    "  orvex-worker-sidecar daemon --profile NAME\n"
    "  orvex-worker-sidecar setup --profile NAME --api-url URL [--worker-name NAME]\n"
    "  orvex-worker-sidecar --version\n"
    "\n"
    "daemon  serves GET /health and POST /shutdown on 127.0.0.1:$ORVEX_WORKER_DAEMON_HEALTH_PORT\n"
    "        (default 17643); needs the profile file $HOME/.orvex/profiles/NAME/config.json\n"
    "setup   connects this computer to the workspace service at URL and writes that file;\n"
    "        https:// (trust store: OpenSSL's default, or SSL_CERT_FILE / SSL_CERT_DIR), or\n"
    "        http:// to this computer only; proxies from https_proxy, all_proxy, no_proxy";

// Writes the usage, then the reason through print_error_line, so the reason is the flushed last
// line of standard error; returning 2 lets main return the result directly as the exit status.
int usage_error(std::string_view reason) {
  // Passing data() to fputs works only because this view points at a whole null-terminated string
  // literal.
  std::fputs(usage_text.data(), stderr);
  std::fputs("\n", stderr);
  print_error_line("error: " + std::string(reason));
  return 2;
}

using Options = std::map<std::string, std::string>;

// Reads "--name value" and "--name=value" pairs; every name must be one of `known`.
std::expected<Options, std::string> read_options(const std::vector<std::string>& words,
                                                 const std::set<std::string>& known) {
  Options options;
  // Each word must begin with "--"; a value given as a separate word is consumed by the option
  // before it, so the loop never sees it as a name.
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (!word.starts_with("--")) return std::unexpected("unexpected argument \"" + word + "\"");
    std::string name = word;
    std::optional<std::string> value;
    if (auto eq = word.find('='); eq != std::string::npos) {
      name = word.substr(0, eq);
      value = word.substr(eq + 1);
    }
    // The name is checked before any value is taken, so an unknown last word reports as unknown,
    // not as lacking a value.
    if (!known.contains(name)) return std::unexpected("unknown option \"" + name + "\"");
    if (!value) {
      if (i + 1 >= words.size()) return std::unexpected(name + " needs a value");
      // The next word is taken whatever it is, so "--profile --api-url" makes "--api-url" the
      // profile name.
      value = words[++i];
    }
    // emplace keeps the first value and reports failure for an existing key, so a repeated option
    // is an error instead of last-one-wins.
    if (!options.emplace(name, *value).second) {
      return std::unexpected(name + " is given more than once");
    }
  }
  return options;
}

// Shared by both runs: first presence, then is_valid_profile_name on the value.
std::expected<std::string, std::string> profile_option(const Options& options) {
  auto it = options.find("--profile");
  if (it == options.end()) return std::unexpected("--profile is required");
  if (!is_valid_profile_name(it->second)) {
    return std::unexpected("--profile must be a name of letters, digits, '.', '_' and '-'");
  }
  return it->second;
}

}  // namespace

int main(int argc, char** argv) {
  // argv[0], the program's own path, is left out.
  std::vector<std::string> words(argv + 1, argv + argc);
  if (words.empty()) return usage_error("no run given");
  // A copy rather than a reference, because the erase below would leave a reference to the first
  // element dangling.
  const std::string run = words.front();
  words.erase(words.begin());

  // --version and --help count only when alone; "--version x" falls through to the unknown-run
  // error.
  if (run == "--version" && words.empty()) {
    print_line("orvex-worker-sidecar " ORVEX_WORKER_VERSION);
    return 0;
  }
  if ((run == "--help" || run == "-h") && words.empty()) {
    // Asked-for help goes to standard output with status 0, unlike the argument errors.
    std::fputs(usage_text.data(), stdout);
    std::fputs("\n", stdout);
    return 0;
  }
  if (run == "daemon") {
    auto options = read_options(words, {"--profile"});
    if (!options) return usage_error(options.error());
    auto profile = profile_option(*options);
    if (!profile) return usage_error(profile.error());
    return run_daemon(DaemonArguments{*profile});
  }
  if (run == "setup") {
    auto options = read_options(words, {"--profile", "--api-url", "--worker-name"});
    if (!options) return usage_error(options.error());
    auto profile = profile_option(*options);
    if (!profile) return usage_error(profile.error());
    auto api_url = options->find("--api-url");
    if (api_url == options->end()) return usage_error("--api-url is required");
    // Precedence: --worker-name, then ORVEX_WORKER_NAME, then "Orvex worker". An explicit
    // "--worker-name=" keeps the empty name.
    std::string worker_name;
    if (auto given = options->find("--worker-name"); given != options->end()) {
      worker_name = given->second;
    } else {
      worker_name = env_setting("ORVEX_WORKER_NAME").value_or("Orvex worker");
    }
    return run_setup(SetupArguments{*profile, api_url->second, worker_name});
  }
  // Also reached by "--help" or "-h" followed by more words.
  return usage_error("unknown run \"" + run + "\"");
}

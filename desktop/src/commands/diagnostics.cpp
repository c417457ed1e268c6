// Builds and copies the diagnostics report. Holds no lock: the refresh hands back its own copy.
#include "commands/diagnostics.h"

#include "core/app.h"
#include "environment/paths.h"
#include "state/health_probe.h"
#include "util/text.h"

namespace orvex {

std::string diagnostics_report(const AppConfig& config, const AssistantSnapshot& record,
                               const std::filesystem::path& log) {
  std::string providers;
  for (const auto& provider : record.providers) {
    if (!providers.empty()) providers += ',';
    providers += provider;
  }
  const auto flag = [](bool value) { return value ? "true" : "false"; };
  // Values come from the worker and the environment: a line feed in one would break the report's
  // nine lines, so control characters become U+FFFD.
  const auto value = [](std::string_view text) { return without_control_characters(text); };
  std::string report = "Orvex Hub desktop diagnostics";
  report += "\nversion=" + value(config.version);
  report += "\nplatform=" + value(config.target_os) + "-" + value(config.target_arch);
  report += "\nstatus=" + value(record.status);
  report += "\nconfigured=" + std::string(flag(record.is_configured()));
  report += "\nautoLaunch=" + std::string(flag(record.auto_launch));
  report += "\nproviders=" + value(providers);
  report += "\nprofile=" + std::string(profile_name);
  report += "\nlog=" + value(log.native());
  return report;
}

boost::asio::awaitable<std::expected<void, std::string>> copy_diagnostics(App& app,
                                                                          DesktopState& state) {
  auto refreshed = co_await refresh_snapshot(app, state);
  if (!refreshed) co_return std::unexpected(refreshed.error());
  // The clipboard is written on the main thread; this task waits for it without holding a thread.
  co_return co_await await_answer([&](Completion done) {
    app.platform.write_clipboard(diagnostics_report(app.config, *refreshed, log_path()),
                                 std::move(done));
  });
}

}  // namespace orvex

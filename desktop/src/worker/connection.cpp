// The connection flow; see connection.h.
#include "worker/connection.h"

#include <boost/asio/this_coro.hpp>
#include <cstdlib>

#include "core/app.h"
#include "environment/paths.h"
#include "environment/url_policy.h"
#include "util/language.h"
#include "util/text.h"
#include "worker/lifecycle.h"
#include "worker/sidecar_command.h"
#include "worker/supervisor.h"

namespace orvex {

std::string friendly_setup_error(const std::optional<std::string>& detail) {
  const std::string_view text = detail ? std::string_view(*detail) : std::string_view{};
  const auto contains = [&](std::string_view word) {
    return text.find(word) != std::string_view::npos;
  };
  if (contains("expired") || contains("timed out")) return tr(setup_timed_out_text);
  if (contains("network") || contains("fetch")) return tr(setup_network_text);
  return tr(setup_incomplete_text);
}

std::string setup_worker_name() {
  const char* host = std::getenv("HOSTNAME");
  const std::string host_part =
      host != nullptr && is_valid_utf8(host) ? std::string(host) : tr(default_host_part);
  return host_part + std::string(worker_name_suffix);
}

namespace {

// The setup run could not start, or was ended: the record leaves "connecting" with the message for
// an empty detail, so the user can try again, and the call answers the failure's own text.
SnapshotResult connection_not_completed(App& app, DesktopState& state, std::string error) {
  (void)update_snapshot(app, state,
                        mutation::connection_failed(friendly_setup_error(std::nullopt)));
  return std::unexpected(std::move(error));
}

}  // namespace

boost::asio::awaitable<SnapshotResult> connect_assistant(App& app, DesktopState& state) {
  // Until the setup run has ended; the start that follows is an ordinary one.
  std::optional<ConnectionUnderWay> under_way;
  under_way.emplace(app);
  if (auto marked = update_snapshot(app, state, mutation::connecting); !marked) {
    co_return std::unexpected(marked.error());
  }
  const std::string api_url = desktop_api_url();

  auto run = sidecar_command(app, "setup");
  if (!run) co_return connection_not_completed(app, state, run.error());
  run->arguments.insert(run->arguments.end(), {"--profile", std::string(profile_name), "--api-url",
                                               api_url, "--worker-name", setup_worker_name()});

  auto launched = launch_process(co_await boost::asio::this_coro::executor, *run);
  if (!launched) co_return connection_not_completed(app, state, launched.error());
  // Held only for the length of this call; dropping it does not end the run.
  const auto setup_run = std::move(launched->handle);
  auto& events = launched->events;

  bool link_opened = false;
  std::optional<std::string> failure_detail;
  for (;;) {
    // Kept apart from the condition: g++ 12 mishandles a declaration around co_await there.
    auto event = co_await events.next();
    if (!event) break;
    switch (event->kind) {
      case ProcessEvent::Kind::stdout_line: {
        const std::string line = log_output_line(*event);
        if (link_opened) break;
        if (auto link = find_allowed_url(line, api_url)) {
          // The user cannot approve a link that never opened: the run is ended rather than left
          // to write a profile later behind the user's back.
          if (auto opened = app.platform.open_url(link->href()); !opened) {
            (void)setup_run->kill();
            co_return connection_not_completed(app, state, opened.error());
          }
          link_opened = true;
        }
        break;
      }
      case ProcessEvent::Kind::stderr_line: {
        const std::string line = log_output_line(*event);
        failure_detail = std::string(trim_white_space(line));
        break;
      }
      case ProcessEvent::Kind::error:
      case ProcessEvent::Kind::terminated:
      case ProcessEvent::Kind::end:
        break;
    }
  }

  under_way.reset();
  // The exit status plays no part: a profile left behind, even from an earlier connection, counts.
  if (profile_is_set_up()) {
    if (auto connected = update_snapshot(app, state, mutation::connected); !connected) {
      co_return std::unexpected(connected.error());
    }
    co_return co_await supervised_start_after_connection(app);
  }
  if (auto failed = update_snapshot(
          app, state, mutation::connection_failed(friendly_setup_error(failure_detail)));
      !failed) {
    co_return std::unexpected(failed.error());
  }
  co_return snapshot_from_state(state);
}

}  // namespace orvex

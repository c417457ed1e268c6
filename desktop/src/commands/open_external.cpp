#include "commands/open_external.h"

#include <url/url.h>

#include "core/app.h"
#include "environment/paths.h"
#include "environment/url_policy.h"

namespace orvex {

std::expected<void, std::string> open_workbench(App& app) {
  const std::string address = workbench_address();
  if (auto refused = ensure_allowed_url(address, desktop_api_url())) {
    return std::unexpected(std::move(*refused));
  }
  // The browser gets the address that was checked, in its normalised form: the raw text may hold a
  // host in another spelling, an embedded tab or a leading space that the opener reads otherwise.
  return app.platform.open_url(url::parse(address)->href());
}

void open_logs(App& app, Completion done) {
  if (auto ensured = ensure_log_file(); !ensured) {
    done(std::move(ensured));
    return;
  }
  app.platform.reveal_file(log_path(), std::move(done));
}

}  // namespace orvex

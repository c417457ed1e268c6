#include "environment/url_policy.h"

#include "core/app_config.h"
#include "environment/paths.h"
#include "util/language.h"
#include "util/text.h"

namespace orvex {

namespace {

// The fixed-host rule: https on one of the service's two host names; nothing else is examined.
bool passes_fixed_host_rule(const url::Url& address) {
  if (address.scheme() != "https") return false;
  const auto host = address.host_text();
  if (!host) return false;
  const auto& config = app_config();
  return *host == config.service_host || *host == config.service_www_host;
}

// The same-origin rule against the allowed base address: equal scheme, host and effective port.
// Only a web base (http or https with a host) opens anything: for a base such as "file:///x" or
// "javascript:x" the rule would let every address of that scheme through, since none has a host.
bool passes_same_origin_rule(const url::Url& address, const url::Url& base) {
  const bool web_base = (base.scheme() == "http" || base.scheme() == "https") &&
                        base.host_text().has_value() && !base.host_text()->empty();
  return web_base && address.scheme() == base.scheme() && address.host_text() == base.host_text() &&
         address.effective_port() == base.effective_port();
}

// A link with a user name or password is refused: "https://evil.example%2f@www.orvex.app/" shows
// another site's name before the "@", and a browser may prompt with it or send it on.
bool carries_user_info(const url::Url& address) {
  return !address.username().empty() || !address.password().empty();
}

}  // namespace

std::optional<std::string> ensure_allowed_url(std::string_view address,
                                              std::string_view allowed_base) {
  const auto parsed = url::parse(address);
  if (!parsed) return tr(invalid_url_text);
  if (carries_user_info(*parsed)) return tr(blocked_url_text);
  if (passes_fixed_host_rule(*parsed)) return std::nullopt;
  // A base that does not parse leaves the fixed-host rule alone to decide.
  if (const auto base = url::parse(allowed_base); base && passes_same_origin_rule(*parsed, *base)) {
    return std::nullopt;
  }
  return tr(blocked_url_text);
}

std::optional<url::Url> find_allowed_url(std::string_view text, std::string_view allowed_base) {
  for (const auto token : split_white_space(text)) {
    auto parsed = url::parse(trim_white_space(token));
    if (!parsed) continue;
    if (!ensure_allowed_url(parsed->href(), allowed_base)) return parsed;
  }
  return std::nullopt;
}

std::string workbench_address() {
  if (auto address = env_setting("ORVEX_DESKTOP_APP_URL")) return *address;
  return std::string(app_config().service_url);
}

}  // namespace orvex

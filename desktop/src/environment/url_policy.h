// The one rule for handing web addresses to the browser: the service's fixed https host names, or
// the origin of the allowed base address (the API address). Pure; may run on any thread.
#pragma once

#include <url/url.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace orvex {

inline constexpr std::string_view invalid_url_text = "无效的外部地址";
inline constexpr std::string_view blocked_url_text = "已阻止不受信任的外部地址";

// Nothing when `address` may be opened; otherwise the message saying why not. An address with a
// user name or password is never opened; the same-origin rule counts only for an http or https
// base with a host.
std::optional<std::string> ensure_allowed_url(std::string_view address,
                                              std::string_view allowed_base);

// The first white-space-separated token of `text` that parses as an absolute URL and, in its
// normalised form, passes `ensure_allowed_url`. Later tokens are not examined.
std::optional<url::Url> find_allowed_url(std::string_view text, std::string_view allowed_base);

// `ORVEX_DESKTOP_APP_URL` when set (used untrimmed), else the service's public web address.
std::string workbench_address();

}  // namespace orvex

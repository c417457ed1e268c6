// The one rule for handing web addresses to the browser: the service's fixed https host names, or
// the origin of the allowed base address (the API address). Also the two commands that open
// something outside the window: the workbench in the browser and the daemon log in the file
// manager. The policy functions are pure and may run on any thread; the commands run on the main
// thread and never wait there for another program.
#pragma once

#include <url/url.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace orvex {

struct App;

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

// Opens the workbench address, in its normalised form, when the policy allows it.
std::expected<void, std::string> open_workbench(App& app);

// Creates the daemon log when missing, then asks the file manager to reveal it; `done` answers
// once the file manager has taken the request, or with the first failure.
void open_logs(App& app, Completion done);

}  // namespace orvex

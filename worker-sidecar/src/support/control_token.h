// The per-launch control token: the application puts a random token in the daemon's environment
// and sends it with POST /shutdown, so that only the user who started the worker can stop it over
// HTTP. Any local user can reach the loopback port; the health answer stays open to all of them.
#pragma once

#include <optional>
#include <string>

#include "common/loopback_http_server.h"

inline constexpr const char* control_token_variable = "ORVEX_WORKER_CONTROL_TOKEN";

// The token from the environment, when set, removed from the environment so that programs the
// worker starts do not inherit it. Call before any other thread runs.
std::optional<std::string> take_control_token();

// Whether a control request may act: always without a token; with one, only when the request
// carries "Authorization: Bearer <token>". The comparison takes the same time wherever the first
// difference is.
bool control_request_allowed(const HttpRequest& request, const std::optional<std::string>& token);

// The worker's long-running mode: serves GET /health and POST /shutdown on 127.0.0.1 for the
// application's supervision, and nothing else. It requires a set-up profile. When started with a
// control token (ORVEX_WORKER_CONTROL_TOKEN), a shutdown request without it is refused with 403.
#pragma once

#include <string>

struct DaemonArguments {
  std::string profile;
};

// Returns the process exit status: 0 after a shutdown request or SIGTERM/SIGINT, 1 when the
// profile is missing or the health port cannot be served.
int run_daemon(const DaemonArguments& arguments);

// The worker's one-time setup run: connects this computer to a workspace through the OAuth 2.0
// device-authorisation grant (RFC 8628) and saves the result as the profile file. The application
// opens the link printed on standard output and reads the last standard-error line as the reason
// of a failure, so every failure ends with one line naming it: "expired", "timed out", "network"
// or "denied" where one of those applies. The access token is never printed.
#pragma once

#include <string>

struct SetupArguments {
  std::string profile;
  std::string api_url;
  std::string worker_name;
};

// Returns the process exit status: 0 when the profile was written, 1 when the connection failed.
int run_setup(const SetupArguments& arguments);

/*
 * Takes the control token from the environment once, removing the variable, then admits control
 * requests: every request when no token is set, otherwise only one whose Authorization header
 * exactly equals "Bearer " and the token.
 */
#include "support/control_token.h"

#include <cstdlib>

#include "support/worker_environment.h"

std::optional<std::string> take_control_token() {
  auto token = env_setting(control_token_variable);
  ::unsetenv(control_token_variable);
  return token;
}

bool control_request_allowed(const HttpRequest& request, const std::optional<std::string>& token) {
  if (!token) return true;
  const std::string expected = "Bearer " + *token;
  const std::string given = request.header("authorization");
  if (given.size() != expected.size()) return false;
  unsigned char difference = 0;
  // Every byte is compared without stopping at the first difference; only a length mismatch
  // returns early.
  for (std::size_t i = 0; i < given.size(); ++i) {
    difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
  }
  return difference == 0;
}

// The stand-in workspace service's endpoints: the two OAuth device-flow endpoints the worker
// calls, the browser pages where a person approves or denies a code, and a plain workbench page.
// Every link it hands out is on its own origin, http(s)://127.0.0.1:PORT, so that with
// ORVEX_DESKTOP_API_URL set to that origin the application's link policy lets them through.
#pragma once

#include <string>

#include "common/loopback_http_server.h"
#include "device_grants.h"

class WorkspaceStub {
 public:
  WorkspaceStub(GrantSettings settings, std::string origin);

  // Answers one request; also prints its log line on standard output.
  HttpReply handle(const HttpRequest& request);

 private:
  HttpReply route(const HttpRequest& request);
  HttpReply issue_device_code(const HttpRequest& request);
  HttpReply poll_token(const HttpRequest& request);
  HttpReply device_page(const HttpRequest& request);
  HttpReply decide(const HttpRequest& request, Decision decision);

  DeviceGrants grants_;
  std::string origin_;
};

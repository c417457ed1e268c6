// The worker's HTTP client for the workspace service: plain HTTP only (the service's TLS address
// is refused before any request is made), one connection per request, and one deadline for the
// whole exchange from name resolution to the last byte of the answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

// An http:// base address split into its parts; the path has no trailing '/'.
struct ServiceAddress {
  std::string host;  // name, IPv4 address, or IPv6 address without brackets
  std::uint16_t port = 80;
  std::string base_path;
  std::string text;  // as given, for messages
};

// Accepts http://host[:port][/path]; no user information, query or fragment.
std::expected<ServiceAddress, std::string> parse_service_address(std::string_view url);

struct HttpAnswer {
  unsigned status = 0;
  std::string body;
};

struct HttpFailure {
  enum class Kind {
    network,    // could not connect, name not found, connection reset or closed early
    timed_out,  // the deadline passed first
    bad_answer  // not HTTP, or an answer larger than the client accepts
  };
  Kind kind;
  std::string detail;
};

// POSTs an application/x-www-form-urlencoded body to address.base_path + path.
std::expected<HttpAnswer, HttpFailure> post_form(const ServiceAddress& address,
                                                 std::string_view path, std::string body,
                                                 std::chrono::milliseconds limit);

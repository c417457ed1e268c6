// The worker's HTTP client for the workspace service: https:// with the system's trust store, or
// plain http:// to this computer's loopback addresses only (the stand-in service of the demo and
// the tests). One connection per request, through the proxy the environment names
// (proxy_settings.h), and one deadline for the whole exchange from name resolution to the last
// byte of the answer.
//
// TLS: 1.2 or newer, the certificate chain verified against OpenSSL's default paths (so
// SSL_CERT_FILE and SSL_CERT_DIR work as users expect), the host name checked against the
// certificate and sent as SNI.
//
// Every failure to reach the service is a `network` failure whose detail says what failed in
// plain words (for a certificate: whose, and which check), and never uses the words "expired" or
// "timed out": the application reads those in the setup run's last line as the authorisation
// code's expiry and the end of its waiting.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

// An http:// or https:// base address split into its parts; the path has no trailing '/'.
struct ServiceAddress {
  bool tls = false;  // https
  std::string host;  // name, IPv4 address, or IPv6 address without brackets
  std::uint16_t port = 80;
  std::string base_path;
  std::string text;  // as given, for messages
};

// Accepts http[s]://host[:port][/path]; no user information, query or fragment.
std::expected<ServiceAddress, std::string> parse_service_address(std::string_view url);

struct HttpAnswer {
  unsigned status = 0;
  std::string body;
};

struct HttpFailure {
  enum class Kind {
    network,    // no connection: name not found, refused, reset, proxy refusal, TLS handshake or
                // certificate refused, plain http to a host that is not this computer, or the
                // deadline passed before the connection was up
    timed_out,  // the connection was up, and the deadline passed waiting for the answer
    bad_answer  // not HTTP, or an answer larger than the client accepts
  };
  Kind kind;
  std::string detail;
};

// POSTs an application/x-www-form-urlencoded body to address.base_path + path.
std::expected<HttpAnswer, HttpFailure> post_form(const ServiceAddress& address,
                                                 std::string_view path, std::string body,
                                                 std::chrono::milliseconds limit);

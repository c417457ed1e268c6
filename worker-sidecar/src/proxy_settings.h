// Which proxy the worker's requests to the workspace service go through, read from the proxy
// variables the way curl reads them, so a computer set up for curl works for the worker too:
//   https targets: https_proxy, then HTTPS_PROXY, then all_proxy, then ALL_PROXY;
//   http targets:  http_proxy (lower case only, as curl: HTTP_PROXY can be set by a CGI request
//                  header), then all_proxy, then ALL_PROXY;
//   no_proxy, then NO_PROXY: a comma-separated list of host names, each matching itself and every
//                  name under it ("example.com" and ".example.com" both match www.example.com),
//                  IP addresses with an optional /bits mask, or "*" for every host.
// A variable counts when it is present and not empty. Loopback hosts (localhost, 127.0.0.0/8,
// ::1) are never proxied. Only http:// proxies are supported; their user information becomes the
// Basic credentials and is never part of any text this unit returns.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct ProxyServer {
  std::string host;  // name, IPv4 address, or IPv6 address without brackets
  std::uint16_t port = 1080;
  std::string variable;  // the environment variable it came from
  std::string display;   // "http://host:port", without credentials, for messages
  bool has_credentials = false;
  std::string authorization;  // "Basic ..." for Proxy-Authorization, or empty
};

// Reads one environment variable; nothing when it is absent.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// The process environment.
std::optional<std::string> process_environment(const char* name);

// True for "localhost" and for IPv4 and IPv6 loopback addresses (also IPv4-mapped ones).
bool is_loopback_host(std::string_view host);

// Whether a no_proxy list exempts the host.
bool no_proxy_matches(std::string_view no_proxy, std::string_view host);

// The proxy for a request to scheme://host, or nothing for a direct connection. An error names
// the variable and what is wrong with its value (without the credentials).
std::expected<std::optional<ProxyServer>, std::string> proxy_for(
    std::string_view scheme, std::string_view host,
    const EnvironmentLookup& environment = process_environment);

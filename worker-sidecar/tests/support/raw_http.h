// Test support: HTTP over plain POSIX sockets, byte for byte, so tests see exactly what a server
// sent (including a cut-off body or a connection closed without an answer) and no HTTP library
// smooths it over.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct RawAnswer {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;                                          // everything after the head
  std::optional<std::size_t> content_length;

  std::string header(std::string_view lower_case_name) const;
};

// Sends `request` as is and reads until the server closes. Errors: "connection refused", "closed
// without an answer", "timed out", or the socket error.
std::expected<RawAnswer, std::string> http_exchange(std::uint16_t port, std::string_view request,
                                                    std::chrono::milliseconds limit);

std::expected<RawAnswer, std::string> http_get(
    std::uint16_t port, std::string_view target,
    std::chrono::milliseconds limit = std::chrono::seconds(3));

std::expected<RawAnswer, std::string> http_post(
    std::uint16_t port, std::string_view target, std::string_view body = {},
    std::string_view content_type = "application/x-www-form-urlencoded",
    std::chrono::milliseconds limit = std::chrono::seconds(3));

// The address 127.0.0.1:port (0: any free port, for bind).
sockaddr_in loopback_address(std::uint16_t port);

// A port on 127.0.0.1 that was free a moment ago.
std::uint16_t free_port();

// True once something accepts connections on the port.
bool wait_until_accepting(std::uint16_t port, std::chrono::milliseconds limit);

// A listening socket on 127.0.0.1 that never accepts: keeps a port taken for the test's life.
class PortHolder {
 public:
  PortHolder();
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;
  ~PortHolder();
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// A connected socket that sends nothing until it is destroyed.
class SilentClient {
 public:
  explicit SilentClient(std::uint16_t port);
  SilentClient(const SilentClient&) = delete;
  SilentClient& operator=(const SilentClient&) = delete;
  ~SilentClient();
  bool connected() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

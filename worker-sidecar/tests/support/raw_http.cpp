// Raw-socket HTTP for functional tests; see raw_http.h.
#include "raw_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

// Port and address are stored in network byte order; port 0 asks bind for any free port.
sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

namespace {

// Returns a connected socket, or -1 with error set; a refused connection gets the fixed text
// "connection refused", and the socket is closed on every failure.
int connect_to(std::uint16_t port, std::string& error) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::strerror(errno);
    return -1;
  }
  auto address = loopback_address(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    error = errno == ECONNREFUSED ? "connection refused" : std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

// Only ASCII letters change, so header names compare without regard to case.
std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Splits the bytes at the first blank line into head and body; the body is kept whole, so a
// cut-off body shows up as shorter than content_length.
std::expected<RawAnswer, std::string> parse(const std::string& bytes) {
  auto head_end = bytes.find("\r\n\r\n");
  if (head_end == std::string::npos) return std::unexpected("incomplete head: " + bytes);
  RawAnswer answer;
  answer.body = bytes.substr(head_end + 4);
  std::string head = bytes.substr(0, head_end);
  auto line_end = head.find("\r\n");
  std::string status_line = head.substr(0, line_end);
  // "HTTP/1.1 200 OK" puts the three status digits at offsets 9 to 11, so a line shorter than 12
  // characters cannot hold them.
  if (status_line.size() < 12 || !status_line.starts_with("HTTP/1.")) {
    return std::unexpected("not an HTTP status line: " + status_line);
  }
  answer.status = std::stoi(status_line.substr(9, 3));
  // Without a line break after the status line there are no header lines to read.
  std::size_t position = line_end == std::string::npos ? head.size() : line_end + 2;
  while (position < head.size()) {
    auto end = head.find("\r\n", position);
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(position, end - position);
    auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      // Only leading spaces are dropped; lines without a colon are skipped, and repeated headers
      // are all kept in their order.
      value.erase(0, value.find_first_not_of(' '));
      answer.headers.emplace_back(lower(line.substr(0, colon)), value);
    }
    position = end + 2;
  }
  // An absent or empty Content-Length leaves content_length empty.
  if (auto length = answer.header("content-length"); !length.empty()) {
    answer.content_length = std::stoul(length);
  }
  return answer;
}

}  // namespace

// Returns the first match; an absent header and an empty value both give an empty string. The name
// must already be lower case, as parse stores names that way.
std::string RawAnswer::header(std::string_view lower_case_name) const {
  for (const auto& [name, value] : headers) {
    if (name == lower_case_name) return value;
  }
  return {};
}

std::expected<RawAnswer, std::string> http_exchange(std::uint16_t port, std::string_view request,
                                                    std::chrono::milliseconds limit) {
  std::string error;
  int fd = connect_to(port, error);
  if (fd < 0) return std::unexpected(error);
  const auto end = std::chrono::steady_clock::now() + limit;
  std::string_view pending = request;
  // Loops until the whole request is sent, retrying when a signal interrupts send; MSG_NOSIGNAL
  // turns a closed peer into an error rather than SIGPIPE.
  while (!pending.empty()) {
    ssize_t sent = ::send(fd, pending.data(), pending.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      error = std::strerror(errno);
      ::close(fd);
      return std::unexpected("send failed: " + error);
    }
    pending.remove_prefix(static_cast<std::size_t>(sent));
  }
  std::string received;
  char buffer[4096];
  for (;;) {
    // The wait is recomputed each round from one deadline, so the limit covers the whole exchange,
    // not each read.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::close(fd);
      return std::unexpected("timed out");
    }
    pollfd waiting{fd, POLLIN, 0};
    int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
    // A poll that times out loops back, where the deadline check then reports "timed out".
    if (ready == 0) continue;
    if (ready < 0) {
      if (errno == EINTR) continue;
      // A poll error ends reading and keeps whatever already arrived.
      break;
    }
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // closed or reset: what arrived is the answer
    received.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // parse fails when the bytes hold no complete head.
  if (received.empty()) return std::unexpected("closed without an answer");
  return parse(received);
}

std::expected<RawAnswer, std::string> http_get(std::uint16_t port, std::string_view target,
                                               std::chrono::milliseconds limit) {
  // Connection: close asks the server to close after its answer, which is what ends the read loop
  // in http_exchange.
  std::string request = "GET " + std::string(target) +
                        " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nConnection: close\r\n\r\n";
  return http_exchange(port, request, limit);
}

std::expected<RawAnswer, std::string> http_post(std::uint16_t port, std::string_view target,
                                                std::string_view body,
                                                std::string_view content_type,
                                                std::chrono::milliseconds limit) {
  // Content-Length is the body's byte count, so the server knows where the body ends.
  std::string request =
      "POST " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
      "\r\nConnection: close\r\nContent-Type: " + std::string(content_type) +
      "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
  return http_exchange(port, request, limit);
}

// The socket is bound to port 0 and closed at once, so another process may take the port before
// the test uses it.
std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto address = loopback_address(0);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Tries at least once even with a zero limit, then every 10 ms until the deadline.
bool wait_until_accepting(std::uint16_t port, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::string error;
    int fd = connect_to(port, error);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Listening with a backlog of 1 and never accepting keeps the port bound for the object's life,
// and connections to it get no answer.
PortHolder::PortHolder() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto address = loopback_address(0);
  ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(fd_, 1);
  socklen_t size = sizeof address;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
  port_ = ntohs(address.sin_port);
}

PortHolder::~PortHolder() { ::close(fd_); }

SilentClient::SilentClient(std::uint16_t port) {
  std::string error;
  // A failed connect leaves fd_ at -1, which connected() reports; the error text is dropped.
  fd_ = connect_to(port, error);
}

SilentClient::~SilentClient() {
  if (fd_ >= 0) ::close(fd_);
}

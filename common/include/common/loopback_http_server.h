// A small HTTP/1.1 server on 127.0.0.1 for the worker's health endpoint, the test worker and the
// workspace stand-in. It owns sockets, parsing, deadlines and signal handling; callers supply one
// handler that turns a request into a reply. The handler runs on the single serving thread, one
// call at a time, and must not block: waiting is expressed through HttpReply::delay so that other
// connections are served meanwhile. Every connection carries one request and is then closed, and
// every connection has a deadline, so a slow or silent client never holds the server. It speaks
// plain HTTP, or HTTPS once given a certificate (the workspace stand-in, like the real service).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct HttpRequest {
  std::string method;  // as sent, e.g. "GET"
  std::string target;  // as sent, e.g. "/device?user_code=ABCD-EFGH"
  std::string path;    // target before '?'
  std::string query;   // target after '?', without it
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;

  // The first header of that (lower-case) name, or empty.
  std::string header(std::string_view lower_case_name) const;
};

struct HttpResponse {
  int status = 200;  // 100..999
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;  // extra headers
  std::string body;
};

enum class ReplyKind {
  respond,           // send `response`
  send_raw,          // send `raw` byte for byte, then close (for deliberately broken answers)
  close_unanswered,  // close the connection without sending anything
};

enum class AfterReply { keep_serving, stop_serving };

struct HttpReply {
  ReplyKind kind = ReplyKind::respond;
  HttpResponse response;
  std::string raw;
  std::chrono::milliseconds delay{0};  // wait this long before replying
  AfterReply after = AfterReply::keep_serving;
};

HttpReply respond(int status, std::string content_type, std::string body);

using HttpHandler = std::function<HttpReply(const HttpRequest&)>;

struct ServeOptions {
  // Accept every connection and close it at once, without reading it.
  bool refuse_connections = false;
  // Whole-exchange limit per connection, from accept to the last byte written (plus any delay).
  std::chrono::milliseconds connection_deadline{5000};
};

struct ServeEnd {
  int signal_number = 0;  // SIGTERM or SIGINT when a signal ended serving, else 0
};

class LoopbackHttpServer {
 public:
  // Binds 127.0.0.1:port (0 for any free port) and listens. SIGTERM and SIGINT are caught from
  // here on and end `serve` cleanly.
  static std::expected<LoopbackHttpServer, std::string> bind(std::uint16_t port);

  LoopbackHttpServer(LoopbackHttpServer&&) noexcept;
  LoopbackHttpServer& operator=(LoopbackHttpServer&&) noexcept;
  ~LoopbackHttpServer();

  std::uint16_t port() const;

  // Serves HTTPS (TLS 1.2 or newer) from here on, with the certificate chain and its private key
  // read from PEM files.
  std::expected<void, std::string> use_tls(const std::filesystem::path& certificate_chain,
                                           const std::filesystem::path& private_key);
  bool uses_tls() const;

  // Serves until a reply asks to stop (after that reply is written) or SIGTERM/SIGINT arrives.
  ServeEnd serve(const HttpHandler& handler, const ServeOptions& options);

 private:
  struct Impl;
  explicit LoopbackHttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Loopback HTTP server on Boost.Beast with C++20 coroutines; see loopback_http_server.h.
// One of the translation units of the worker tools that include Beast.
#include "common/loopback_http_server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <csignal>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

// Awaited operations deliver their error as the first tuple element instead of throwing.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// Connections past this many in flight are accepted and closed at once by accept_loop.
constexpr std::size_t max_open_connections = 64;

// The category of Beast's HTTP parser errors, used to tell parse failures from transport failures.
const boost::system::error_category& http_error_category() {
  return http::make_error_code(http::error::end_of_stream).category();
}

// ASCII letters only; other bytes pass through unchanged.
std::string lower_case(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Splits the target at its first '?': "/device?user_code=X" gives path "/device" and query
// "user_code=X"; without '?' the path is the whole target and the query stays empty.
HttpRequest to_request(const http::request<http::string_body>& message) {
  HttpRequest request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  auto mark = request.target.find('?');
  request.path = request.target.substr(0, mark);
  if (mark != std::string::npos) request.query = request.target.substr(mark + 1);
  for (const auto& field : message) {
    request.headers.emplace_back(lower_case(field.name_string()), std::string(field.value()));
  }
  request.body = message.body();
  return request;
}

}  // namespace

// Linear search returning the first match; an absent header and an empty value both give "".
std::string HttpRequest::header(std::string_view lower_case_name) const {
  for (const auto& [name, value] : headers) {
    if (name == lower_case_name) return value;
  }
  return {};
}

// The other fields keep their defaults: no delay, kind respond, keep serving.
HttpReply respond(int status, std::string content_type, std::string body) {
  HttpReply reply;
  reply.response.status = status;
  reply.response.content_type = std::move(content_type);
  reply.response.body = std::move(body);
  return reply;
}

// Everything runs on the one thread inside `serve`'s io.run(), so open_connections and stopping
// are only touched from that thread.
struct LoopbackHttpServer::Impl {
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  asio::signal_set signals{io, SIGTERM, SIGINT};
  std::unique_ptr<ssl::context> tls;  // set when serving HTTPS
  std::size_t open_connections = 0;
  bool stopping = false;

  void stop() {
    // The flag lets accept_loop end instead of accepting again if it is resumed after the stop.
    stopping = true;
    io.stop();
  }

  // Completes the TLS handshake within the connection's deadline, then answers over TLS.
  asio::awaitable<void> answer_tls(beast::tcp_stream connection, const HttpHandler& handler,
                                   ServeOptions options) {
    // Set before the handshake so a client that never completes it is cut off; `answer` sets the
    // expiry again, so handshake and exchange can together take up to two deadlines.
    connection.expires_after(options.connection_deadline);
    ssl::stream<beast::tcp_stream> stream(std::move(connection), *tls);
    auto [error] = co_await stream.async_handshake(ssl::stream_base::server, use_tuple);
    // A failed handshake closes the socket without any HTTP answer.
    if (error) {
      beast::error_code ignored;
      beast::get_lowest_layer(stream).socket().close(ignored);
      co_return;
    }
    co_await answer(stream, handler, options);
  }

  asio::awaitable<void> answer_plain(beast::tcp_stream stream, const HttpHandler& handler,
                                     ServeOptions options) {
    co_await answer(stream, handler, options);
  }

  // Shared by plain and TLS streams; get_lowest_layer yields the tcp_stream in both cases, which
  // carries the expiry and the socket.
  template <class Stream>
  asio::awaitable<void> answer(Stream& stream, const HttpHandler& handler, ServeOptions options) {
    const auto deadline = options.connection_deadline;
    auto& transport = beast::get_lowest_layer(stream);
    transport.expires_after(deadline);
    beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    // Exceeding either limit produces an HTTP-category error, so the client gets the 400 below.
    parser.header_limit(16 * 1024);
    parser.body_limit(64 * 1024);
    auto [read_error, read_size] = co_await http::async_read(stream, buffer, parser, use_tuple);
    if (read_error) {
      // Malformed or oversized requests get an answer; a client that vanished or stalled does not.
      const bool malformed = read_error.category() == http_error_category() &&
                             read_error != http::error::end_of_stream &&
                             read_error != http::error::partial_message;
      if (malformed) {
        // Version 11 is HTTP/1.1; a failure to write this answer is ignored, since the connection
        // is shut down either way.
        http::response<http::string_body> refusal{http::status::bad_request, 11};
        refusal.set(http::field::content_type, "text/plain; charset=utf-8");
        refusal.body() = "bad request\n";
        refusal.keep_alive(false);
        refusal.prepare_payload();
        co_await http::async_write(stream, refusal, use_tuple);
      }
      beast::error_code ignored;
      transport.socket().shutdown(tcp::socket::shutdown_both, ignored);
      co_return;
    }

    const HttpRequest request = to_request(parser.get());
    // Called synchronously on the serving thread; a handler that blocks stalls every other
    // connection.
    HttpReply reply = handler(request);

    // The delay is a timer wait, so other connections are served meanwhile; the connection's
    // expiry does not interrupt this wait.
    if (reply.delay.count() > 0) {
      asio::steady_timer timer(stream.get_executor(), reply.delay);
      co_await timer.async_wait(use_tuple);
    }
    // Gives the write a fresh full deadline after the read and any delay.
    transport.expires_after(deadline);

    beast::error_code ignored;
    switch (reply.kind) {
      // Nothing is written; the shutdown and close below end the connection.
      case ReplyKind::close_unanswered:
        break;
      case ReplyKind::send_raw:
        co_await asio::async_write(stream, asio::buffer(reply.raw), use_tuple);
        break;
      case ReplyKind::respond: {
        const HttpResponse& r = reply.response;
        http::response<http::string_body> message;
        // Echoes the request's HTTP version.
        message.version(parser.get().version());
        message.result(static_cast<unsigned>(r.status));
        if (!r.content_type.empty()) message.set(http::field::content_type, r.content_type);
        message.set(http::field::cache_control, "no-store");
        // `set` replaces a field of the same name, so an extra header can override the no-store
        // Cache-Control set above.
        for (const auto& [name, value] : r.headers) message.set(name, value);
        message.body() = r.body;
        // Sends Connection: close; prepare_payload then sets Content-Length from the body.
        message.keep_alive(false);
        message.prepare_payload();
        co_await http::async_write(stream, message, use_tuple);
        break;
      }
    }
    // Write errors are ignored and the socket is always shut down and closed.
    transport.socket().shutdown(tcp::socket::shutdown_send, ignored);
    transport.socket().close(ignored);
    // io.stop() halts the whole context, so other connections still in progress are not finished.
    if (reply.after == AfterReply::stop_serving) stop();
  }

  asio::awaitable<void> accept_loop(const HttpHandler& handler, ServeOptions options) {
    for (;;) {
      auto [error, socket] = co_await acceptor.async_accept(use_tuple);
      // Checked before the error, so an accept that completes or fails after a stop ends the loop.
      if (stopping) co_return;
      if (error) {
        if (error == asio::error::operation_aborted) co_return;
        // Out of descriptors and the like: back off briefly instead of spinning.
        asio::steady_timer pause(io, std::chrono::milliseconds(50));
        co_await pause.async_wait(use_tuple);
        continue;
      }
      // Refused sockets are closed without reading any request.
      if (options.refuse_connections || open_connections >= max_open_connections) {
        beast::error_code ignored;
        socket.close(ignored);
        continue;
      }
      ++open_connections;
      beast::tcp_stream stream(std::move(socket));
      // Runs when the connection's coroutine ends, whether it returned or threw, freeing its slot.
      auto done = [this](std::exception_ptr) { --open_connections; };
      if (tls) {
        asio::co_spawn(io, answer_tls(std::move(stream), handler, options), done);
      } else {
        asio::co_spawn(io, answer_plain(std::move(stream), handler, options), done);
      }
    }
  }
};

LoopbackHttpServer::LoopbackHttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LoopbackHttpServer::LoopbackHttpServer(LoopbackHttpServer&&) noexcept = default;
LoopbackHttpServer& LoopbackHttpServer::operator=(LoopbackHttpServer&&) noexcept = default;
LoopbackHttpServer::~LoopbackHttpServer() = default;

std::expected<LoopbackHttpServer, std::string> LoopbackHttpServer::bind(std::uint16_t port) {
  // Ignored process-wide, so writing to a peer that has closed gives an error instead of ending
  // the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Building Impl constructs its signal_set, which catches SIGTERM and SIGINT from here on.
  auto impl = std::make_unique<Impl>();
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  beast::error_code error;
  auto fail = [&](std::string_view step) -> std::unexpected<std::string> {
    return std::unexpected("cannot " + std::string(step) + " 127.0.0.1:" + std::to_string(port) +
                           ": " + error.message());
  };
  impl->acceptor.open(endpoint.protocol(), error);
  if (error) return fail("open a socket for");
  // Lets a restarted server take the port while old connections linger in TIME_WAIT; it does not
  // let two servers listen on the same port.
  impl->acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  impl->acceptor.bind(endpoint, error);
  if (error) return fail("listen on");
  impl->acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return fail("listen on");
  return LoopbackHttpServer(std::move(impl));
}

// After binding port 0, this gives the port the system chose.
std::uint16_t LoopbackHttpServer::port() const { return impl_->acceptor.local_endpoint().port(); }

// Builds a new context and stores it only if every step succeeds, so a failure leaves the server
// as it was; accept_loop checks `tls` per connection, so only connections accepted afterwards use
// TLS.
std::expected<void, std::string> LoopbackHttpServer::use_tls(
    const std::filesystem::path& certificate_chain, const std::filesystem::path& private_key) {
  auto context = std::make_unique<ssl::context>(ssl::context::tls_server);
  beast::error_code error;
  context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                           ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                           ssl::context::no_tlsv1_1 | ssl::context::single_dh_use,
                       error);
  // The option flags and the minimum protocol version both exclude protocols older than TLS 1.2.
  if (error || SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION) != 1) {
    return std::unexpected("cannot set up TLS: " + error.message());
  }
  context->use_certificate_chain_file(certificate_chain.string(), error);
  if (error) {
    return std::unexpected("cannot use the certificate " + certificate_chain.string() + ": " +
                           error.message());
  }
  context->use_private_key_file(private_key.string(), ssl::context::pem, error);
  if (error) {
    return std::unexpected("cannot use the private key " + private_key.string() + ": " +
                           error.message());
  }
  // Rejects a key that does not match the certificate now rather than at the first handshake.
  if (SSL_CTX_check_private_key(context->native_handle()) != 1) {
    return std::unexpected("the private key " + private_key.string() +
                           " does not belong to the certificate " + certificate_chain.string());
  }
  impl_->tls = std::move(context);
  return {};
}

bool LoopbackHttpServer::uses_tls() const { return impl_->tls != nullptr; }

ServeEnd LoopbackHttpServer::serve(const HttpHandler& handler, const ServeOptions& options) {
  ServeEnd end;
  // An aborted wait brings an error and records nothing; a real signal records its number and
  // stops serving.
  impl_->signals.async_wait([&](const beast::error_code& error, int signal_number) {
    if (!error) {
      end.signal_number = signal_number;
      impl_->stop();
    }
  });
  asio::co_spawn(impl_->io, impl_->accept_loop(handler, options), asio::detached);
  // Blocks the caller until stop() ends run(), so `end`, captured by reference, is still alive
  // whenever the signal handler writes it.
  impl_->io.run();
  return end;
}

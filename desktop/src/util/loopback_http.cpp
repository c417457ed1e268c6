#include "util/loopback_http.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

namespace orvex {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {
// A health answer is a few hundred bytes; anything far larger is not one.
constexpr std::uint64_t body_limit = 1 << 20;

// Runs on a strand of its own: the stream's deadline handler closes the socket, and without the
// strand it could do so on one thread while this coroutine ends and closes it on another, where the
// descriptor number may already belong to someone else.
asio::awaitable<std::optional<LoopbackResponse>> exchange(HttpMethod method, std::uint16_t port,
                                                          std::string target,
                                                          std::chrono::milliseconds time_limit,
                                                          std::string bearer_token) {
  auto executor = co_await asio::this_coro::executor;
  beast::tcp_stream stream(executor);
  // One deadline for everything that follows: the stream applies it to every operation started
  // until it is changed.
  stream.expires_after(time_limit);
  boost::system::error_code error;
  const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  co_await stream.async_connect(endpoint, asio::redirect_error(asio::use_awaitable, error));
  if (error) co_return std::nullopt;

  http::request<http::empty_body> request{
      method == HttpMethod::get ? http::verb::get : http::verb::post, std::string(target), 11};
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  request.set(http::field::connection, "close");
  if (!bearer_token.empty())
    request.set(http::field::authorization, "Bearer " + std::string(bearer_token));
  if (method == HttpMethod::post) request.content_length(0);
  co_await http::async_write(stream, request, asio::redirect_error(asio::use_awaitable, error));
  if (error) co_return std::nullopt;

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(body_limit);
  co_await http::async_read(stream, buffer, parser,
                            asio::redirect_error(asio::use_awaitable, error));
  if (error) co_return std::nullopt;
  beast::error_code ignored;
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  auto response = parser.release();
  co_return LoopbackResponse{response.result_int(), std::move(response.body())};
}

}  // namespace

asio::awaitable<std::optional<LoopbackResponse>> loopback_request(
    HttpMethod method, std::uint16_t port, std::string_view target,
    std::chrono::milliseconds time_limit, std::string_view bearer_token) {
  auto executor = co_await asio::this_coro::executor;
  // Built apart from the co_await: g++ 12 corrupts temporaries of class type passed to coroutines
  // inside a co_await expression.
  auto request = exchange(method, port, std::string(target), time_limit, std::string(bearer_token));
  auto strand = asio::make_strand(executor);
  co_return co_await asio::co_spawn(strand, std::move(request), asio::use_awaitable);
}

}  // namespace orvex

// HTTP client on Boost.Beast; see http_client.hpp. This is one of the two translation units of the
// worker tools that include Beast.
#include "http_client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <optional>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t max_answer_size = 1024 * 1024;

using Outcome = std::expected<HttpAnswer, HttpFailure>;

std::unexpected<HttpFailure> network_failure(std::string detail) {
  return std::unexpected(HttpFailure{HttpFailure::Kind::network, std::move(detail)});
}

asio::awaitable<Outcome> exchange(ServiceAddress address, std::string path, std::string body) {
  auto executor = co_await asio::this_coro::executor;
  const std::string where = address.host + ":" + std::to_string(address.port);

  std::vector<tcp::endpoint> endpoints;
  beast::error_code error;
  auto literal = asio::ip::make_address(address.host, error);
  if (!error) {
    endpoints.emplace_back(literal, address.port);
  } else {
    tcp::resolver resolver(executor);
    auto [resolve_error, results] =
        co_await resolver.async_resolve(address.host, std::to_string(address.port), use_tuple);
    if (resolve_error) {
      co_return network_failure("cannot resolve " + address.host + ": " + resolve_error.message());
    }
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  }

  beast::tcp_stream stream(executor);
  auto [connect_error, connected] = co_await stream.async_connect(endpoints, use_tuple);
  if (connect_error) {
    co_return network_failure("cannot connect to " + where + ": " + connect_error.message());
  }

  http::request<http::string_body> request{http::verb::post, path, 11};
  std::string host =
      address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host;
  if (address.port != 80) host += ":" + std::to_string(address.port);
  request.set(http::field::host, host);
  request.set(http::field::user_agent, "orvex-worker-sidecar");
  request.set(http::field::accept, "application/json");
  request.set(http::field::content_type, "application/x-www-form-urlencoded");
  request.keep_alive(false);
  request.body() = std::move(body);
  request.prepare_payload();
  auto [write_error, written] = co_await http::async_write(stream, request, use_tuple);
  if (write_error) {
    co_return network_failure("connection to " + where + " failed: " + write_error.message());
  }

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(max_answer_size);
  auto [read_error, read] = co_await http::async_read(stream, buffer, parser, use_tuple);
  if (!read_error) {
    co_return HttpAnswer{parser.get().result_int(), std::move(parser.get().body())};
  }
  if (read_error == http::error::body_limit || read_error == http::error::header_limit) {
    co_return std::unexpected(
        HttpFailure{HttpFailure::Kind::bad_answer, "the answer from " + where + " is too large"});
  }
  if (read_error == http::error::end_of_stream || read_error == http::error::partial_message ||
      read_error.category() == asio::error::get_system_category() ||
      read_error.category() == asio::error::get_misc_category()) {
    co_return network_failure("connection to " + where + " failed: " + read_error.message());
  }
  co_return std::unexpected(
      HttpFailure{HttpFailure::Kind::bad_answer,
                  "the answer from " + where + " is not valid HTTP: " + read_error.message()});
}

bool is_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::expected<ServiceAddress, std::string> parse_service_address(std::string_view url) {
  constexpr std::string_view scheme = "http://";
  if (url.size() < scheme.size()) return std::unexpected("not an http:// address");
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != scheme[i]) return std::unexpected("not an http:// address");
  }
  std::string_view rest = url.substr(scheme.size());
  if (rest.find_first_of("?#") != std::string_view::npos) {
    return std::unexpected("the address must not have a query or fragment");
  }
  for (unsigned char c : rest) {
    if (c <= ' ' || c == 0x7f) return std::unexpected("the address contains white space");
  }
  auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  if (authority.find('@') != std::string_view::npos) {
    return std::unexpected("the address must not carry user information");
  }

  ServiceAddress address;
  address.text = std::string(url);
  std::string_view port_text;
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected("unclosed '[' in the host");
    address.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::unexpected("unexpected text after the host");
      port_text = after.substr(1);
      if (port_text.empty()) port_text = "80";
    }
  } else {
    auto colon = authority.find(':');
    address.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      port_text = authority.substr(colon + 1);
      if (port_text.empty()) port_text = "80";
    }
  }
  if (address.host.empty()) return std::unexpected("the address has no host");
  if (!port_text.empty()) {
    if (!is_digits(port_text) || port_text.size() > 5 || std::stoul(std::string(port_text)) == 0 ||
        std::stoul(std::string(port_text)) > 65535) {
      return std::unexpected("the port is not a number from 1 to 65535");
    }
    address.port = static_cast<std::uint16_t>(std::stoul(std::string(port_text)));
  }
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  address.base_path = std::string(path);
  return address;
}

std::expected<HttpAnswer, HttpFailure> post_form(const ServiceAddress& address,
                                                 std::string_view path, std::string body,
                                                 std::chrono::milliseconds limit) {
  std::optional<Outcome> outcome;
  asio::io_context io{1};
  asio::co_spawn(io, exchange(address, address.base_path + std::string(path), std::move(body)),
                 [&](std::exception_ptr thrown, Outcome result) {
                   if (thrown) {
                     outcome = network_failure("the request failed unexpectedly");
                   } else {
                     outcome = std::move(result);
                   }
                 });
  io.run_for(limit);
  if (!outcome) {
    return std::unexpected(HttpFailure{HttpFailure::Kind::timed_out, ""});
  }
  return std::move(*outcome);
}

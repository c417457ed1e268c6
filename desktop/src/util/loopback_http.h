// A minimal HTTP/1.1 client for the worker's endpoints on 127.0.0.1: a new connection per
// request, one deadline over the whole exchange (connect, send, head and body), and no proxy,
// whatever the environment says.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvex {

struct LoopbackResponse {
  unsigned status = 0;
  std::string body;
};

enum class HttpMethod { get, post };

// Any transport failure, an over-long body or the deadline yields nothing. A non-empty
// `bearer_token` goes along as "Authorization: Bearer <token>".
boost::asio::awaitable<std::optional<LoopbackResponse>> loopback_request(
    HttpMethod method, std::uint16_t port, std::string_view target,
    std::chrono::milliseconds time_limit, std::string_view bearer_token = {});

}  // namespace orvex

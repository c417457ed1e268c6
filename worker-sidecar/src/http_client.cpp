// HTTP client on Boost.Beast over Boost.Asio's OpenSSL stream; see http_client.h. One of the
// translation units of the worker tools that include Beast.
#include "http_client.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <memory>
#include <optional>
#include <vector>

#include "proxy_settings.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t max_answer_size = 1024 * 1024;

using Outcome = std::expected<HttpAnswer, HttpFailure>;

// How far an exchange got, read by post_form when the deadline passes.
struct Progress {
  bool connected = false;  // the request is being sent or its answer awaited
  std::string step;        // what the connection is waiting for, e.g. "connecting to host:443"
};

void replace_all(std::string& text, std::string_view word, std::string_view replacement) {
  for (auto at = text.find(word); at != std::string::npos;
       at = text.find(word, at + replacement.size())) {
    text.replace(at, word.size(), replacement);
  }
}

std::unexpected<HttpFailure> network_failure(std::string detail) {
  // System and OpenSSL texts ("Connection timed out", "CRL has expired") must not read as the
  // authorisation code's expiry or the end of its waiting.
  replace_all(detail, "timed out", "went unanswered");
  replace_all(detail, "expired", "out of date");
  return std::unexpected(HttpFailure{HttpFailure::Kind::network, std::move(detail)});
}

// A host as it appears in a URL or a Host header: IPv6 addresses in brackets.
std::string host_text(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

std::string authority(const std::string& host, std::uint16_t port) {
  return host_text(host) + ":" + std::to_string(port);
}

// Resolves and connects; the error says which of the two failed, naming `what` is reached
// (host:port, or the proxy).
asio::awaitable<std::expected<void, std::string>> connect(beast::tcp_stream& stream,
                                                          const std::string& host,
                                                          std::uint16_t port,
                                                          const std::string& what) {
  auto executor = co_await asio::this_coro::executor;
  std::vector<tcp::endpoint> endpoints;
  beast::error_code error;
  auto literal = asio::ip::make_address(host, error);
  if (!error) {
    endpoints.emplace_back(literal, port);
  } else {
    tcp::resolver resolver(executor);
    auto [resolve_error, results] =
        co_await resolver.async_resolve(host, std::to_string(port), use_tuple);
    if (resolve_error) {
      co_return std::unexpected("cannot find " + what + ": the name " + host +
                                " does not resolve: " + resolve_error.message());
    }
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  }
  auto [connect_error, connected] = co_await stream.async_connect(endpoints, use_tuple);
  if (connect_error) {
    co_return std::unexpected("cannot connect to " + what + ": " + connect_error.message());
  }
  co_return std::expected<void, std::string>{};
}

// Asks the proxy for a tunnel to the service (HTTP CONNECT); the stream then reaches the service.
asio::awaitable<std::expected<void, std::string>> open_tunnel(beast::tcp_stream& stream,
                                                              const ProxyServer& proxy,
                                                              const std::string& target) {
  const std::string proxy_name = "the proxy " + proxy.display + " (from " + proxy.variable + ")";
  http::request<http::empty_body> request{http::verb::connect, target, 11};
  request.set(http::field::host, target);
  request.set(http::field::user_agent, "orvex-worker-sidecar");
  if (proxy.has_credentials) request.set(http::field::proxy_authorization, proxy.authorization);
  auto [write_error, written] = co_await http::async_write(stream, request, use_tuple);
  if (write_error) {
    co_return std::unexpected("connection to " + proxy_name + " failed: " + write_error.message());
  }
  beast::flat_buffer buffer;
  http::response_parser<http::empty_body> parser;
  parser.skip(true);  // an answer to CONNECT has no body: the tunnel follows the head
  auto [read_error, read] = co_await http::async_read_header(stream, buffer, parser, use_tuple);
  if (read_error) {
    co_return std::unexpected(proxy_name + " did not answer the request for a tunnel to " + target +
                              ": " + read_error.message());
  }
  const auto& answer = parser.get();
  const unsigned status = answer.result_int();
  if (status >= 200 && status < 300) {
    if (buffer.size() != 0) {
      co_return std::unexpected(proxy_name + " sent data before the tunnel to " + target +
                                " was in use");
    }
    co_return std::expected<void, std::string>{};
  }
  const std::string code =
      "HTTP " + std::to_string(status) +
      (answer.reason().empty() ? std::string{} : " " + std::string(answer.reason()));
  // 407 is the proxy's own "who are you"; some proxies (tinyproxy) answer wrong credentials 401.
  const bool asks_for_credentials = status == 407 || status == 401;
  if (asks_for_credentials && !proxy.has_credentials) {
    co_return std::unexpected(proxy_name + " requires a user name and password (" + code +
                              "); give them in the proxy address, http://user:password@host:port");
  }
  if (asks_for_credentials) {
    co_return std::unexpected(proxy_name + " did not accept the user name and password (" + code +
                              ")");
  }
  co_return std::unexpected(proxy_name + " refused to open a tunnel to " + target + " (" + code +
                            ")");
}

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<std::size_t>(size > 0 ? size : 0));
  BIO_free(bio);
  return text;
}

std::string name_text(const X509_NAME* name) {
  if (name == nullptr) return "?";
  BIO* bio = BIO_new(BIO_s_mem());
  X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253);
  return bio_text(bio);
}

std::string time_text(const ASN1_TIME* time) {
  if (time == nullptr) return "?";
  BIO* bio = BIO_new(BIO_s_mem());
  ASN1_TIME_print(bio, time);
  return bio_text(bio);
}

// The DNS names and IP addresses a certificate is for, e.g. "DNS:example.com, IP:127.0.0.1".
std::string certificate_names(X509* certificate) {
  auto* names = static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
  if (names == nullptr) return "no alternative names";
  std::string text;
  for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    std::string entry;
    if (name->type == GEN_DNS) {
      const ASN1_STRING* dns = name->d.dNSName;
      entry = "DNS:" + std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(dns)),
                                   static_cast<std::size_t>(ASN1_STRING_length(dns)));
    } else if (name->type == GEN_IPADD) {
      const ASN1_OCTET_STRING* ip = name->d.iPAddress;
      const unsigned char* bytes = ASN1_STRING_get0_data(ip);
      if (ASN1_STRING_length(ip) == 4) {
        asio::ip::address_v4::bytes_type v4;
        std::copy(bytes, bytes + 4, v4.begin());
        entry = "IP:" + asio::ip::address_v4(v4).to_string();
      } else if (ASN1_STRING_length(ip) == 16) {
        asio::ip::address_v6::bytes_type v6;
        std::copy(bytes, bytes + 16, v6.begin());
        entry = "IP:" + asio::ip::address_v6(v6).to_string();
      }
    }
    if (entry.empty()) continue;
    if (!text.empty()) text += ", ";
    text += entry;
  }
  GENERAL_NAMES_free(names);
  return text.empty() ? "no DNS names or addresses" : text;
}

// The first certificate check that failed during the handshake, in words.
struct CertificateRejection {
  bool recorded = false;
  int error = X509_V_OK;
  int depth = 0;
  std::string subject, issuer, valid_from, valid_until, names;
};

void record_rejection(CertificateRejection& rejection, X509_STORE_CTX* store) {
  if (rejection.recorded) return;
  rejection.recorded = true;
  rejection.error = X509_STORE_CTX_get_error(store);
  rejection.depth = X509_STORE_CTX_get_error_depth(store);
  X509* certificate = X509_STORE_CTX_get_current_cert(store);
  if (certificate == nullptr) return;
  rejection.subject = name_text(X509_get_subject_name(certificate));
  rejection.issuer = name_text(X509_get_issuer_name(certificate));
  rejection.valid_from = time_text(X509_get0_notBefore(certificate));
  rejection.valid_until = time_text(X509_get0_notAfter(certificate));
  rejection.names = certificate_names(certificate);
}

std::string rejection_text(const CertificateRejection& rejection, const std::string& host,
                           const std::string& where) {
  const std::string whose = (rejection.depth == 0 ? "the certificate of " + where
                                                  : "a certificate in the chain of " + where) +
                            " (\"" + rejection.subject + "\", issued by \"" + rejection.issuer +
                            "\")";
  const std::string check = X509_verify_cert_error_string(rejection.error);
  switch (rejection.error) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return whose + " failed the host name check: it is not for " + host + " but for " +
             rejection.names;
    case X509_V_ERR_CERT_HAS_EXPIRED:
      // Not OpenSSL's "certificate has expired": see network_failure.
      return whose + " failed the validity check: it was valid only until " + rejection.valid_until;
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return whose + " failed the validity check: it is valid only from " + rejection.valid_from;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      return whose + " failed the trust check (" + check +
             "): its authority is not in this computer's trust store";
    default:
      return whose + " failed verification: " + check;
  }
}

bool is_protocol_version_refusal(const beast::error_code& error) {
  if (error.category() != asio::error::get_ssl_category()) return false;
  switch (ERR_GET_REASON(static_cast<unsigned long>(error.value()))) {
    case SSL_R_UNSUPPORTED_PROTOCOL:
    case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
    case SSL_R_NO_PROTOCOLS_AVAILABLE:
    case SSL_R_WRONG_SSL_VERSION:
    case SSL_R_VERSION_TOO_LOW:
      return true;
    default:
      return false;
  }
}

bool is_transport_error(const beast::error_code& error) {
  return error == http::error::end_of_stream || error == http::error::partial_message ||
         error.category() == asio::error::get_system_category() ||
         error.category() == asio::error::get_misc_category() ||
         error.category() == asio::error::get_ssl_category() ||
         error.category() == ssl::error::get_stream_category();
}

template <class Stream>
asio::awaitable<Outcome> send_and_read(Stream& stream, http::request<http::string_body> request,
                                       const std::string& where) {
  auto [write_error, written] = co_await http::async_write(stream, request, use_tuple);
  if (write_error) {
    co_return network_failure("the connection to " + where + " failed: " + write_error.message());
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
  if (is_transport_error(read_error)) {
    co_return network_failure("the connection to " + where + " failed: " + read_error.message());
  }
  co_return std::unexpected(
      HttpFailure{HttpFailure::Kind::bad_answer,
                  "the answer from " + where + " is not valid HTTP: " + read_error.message()});
}

// A client context: TLS 1.2 or newer, the system's trust store, peers verified.
std::expected<std::unique_ptr<ssl::context>, std::string> client_context() {
  auto context = std::make_unique<ssl::context>(ssl::context::tls_client);
  beast::error_code error;
  context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                           ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                           ssl::context::no_tlsv1_1,
                       error);
  if (!error && SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION) != 1) {
    return std::unexpected("cannot require TLS 1.2");
  }
  if (!error) context->set_default_verify_paths(error);
  if (!error) context->set_verify_mode(ssl::verify_peer, error);
  if (error) return std::unexpected("cannot set up TLS: " + error.message());
  return context;
}

asio::awaitable<Outcome> exchange(ServiceAddress address, std::string target, std::string body,
                                  Progress& progress) {
  auto executor = co_await asio::this_coro::executor;
  const std::string where = authority(address.host, address.port);
  if (!address.tls && !is_loopback_host(address.host)) {
    co_return network_failure(
        "refusing to send the request over the network without encryption: plain http:// is "
        "only used for this computer's own addresses (localhost, 127.0.0.1, ::1); use https://" +
        (address.port == 80 ? host_text(address.host) : where));
  }

  http::request<http::string_body> request{http::verb::post, target, 11};
  const std::uint16_t default_port = address.tls ? 443 : 80;
  request.set(http::field::host, address.port == default_port ? host_text(address.host) : where);
  request.set(http::field::user_agent, "orvex-worker-sidecar");
  request.set(http::field::accept, "application/json");
  request.set(http::field::content_type, "application/x-www-form-urlencoded");
  request.keep_alive(false);
  request.body() = std::move(body);
  request.prepare_payload();

  auto proxy = proxy_for(address.tls ? "https" : "http", address.host);
  if (!proxy) co_return network_failure(proxy.error());

  beast::tcp_stream tcp(executor);
  if (*proxy) {
    const ProxyServer& via = **proxy;
    const std::string proxy_name = "the proxy " + via.display + " (from " + via.variable + ")";
    progress.step = "connecting to " + proxy_name;
    if (auto connected = co_await connect(tcp, via.host, via.port, proxy_name); !connected) {
      co_return network_failure(connected.error());
    }
    progress.step = "opening a tunnel to " + where + " through " + proxy_name;
    if (auto tunnel = co_await open_tunnel(tcp, via, where); !tunnel) {
      co_return network_failure(tunnel.error());
    }
  } else {
    progress.step = "connecting to " + where;
    if (auto connected = co_await connect(tcp, address.host, address.port, where); !connected) {
      co_return network_failure(connected.error());
    }
  }

  if (!address.tls) {
    progress.connected = true;
    co_return co_await send_and_read(tcp, std::move(request), where);
  }

  auto context = client_context();
  if (!context) co_return network_failure(context.error());
  CertificateRejection rejection;  // outlives the stream whose callback writes it
  ssl::stream<beast::tcp_stream> tls(std::move(tcp), **context);
  beast::error_code literal_error;
  asio::ip::make_address(address.host, literal_error);
  const bool host_is_address = !literal_error;
  // SNI carries host names only, never addresses.
  if (!host_is_address &&
      SSL_set_tlsext_host_name(tls.native_handle(), address.host.c_str()) != 1) {
    co_return network_failure("cannot send the name " + address.host + " in the TLS handshake");
  }
  tls.set_verify_callback(
      [&rejection, host_is_address, check = ssl::host_name_verification(address.host)](
          bool preverified, ssl::verify_context& context) {
        X509_STORE_CTX* store = context.native_handle();
        // The chain is trusted; now the leaf must be for this host. Recording the failure as
        // OpenSSL's own error keeps one way of describing every refusal.
        if (preverified && X509_STORE_CTX_get_error_depth(store) == 0 && !check(true, context)) {
          X509_STORE_CTX_set_error(store, host_is_address ? X509_V_ERR_IP_ADDRESS_MISMATCH
                                                          : X509_V_ERR_HOSTNAME_MISMATCH);
          preverified = false;
        }
        if (!preverified) record_rejection(rejection, store);
        return preverified;
      });
  progress.step = "the TLS handshake with " + where;
  auto [handshake_error] = co_await tls.async_handshake(ssl::stream_base::client, use_tuple);
  if (handshake_error) {
    if (rejection.recorded) {
      co_return network_failure(rejection_text(rejection, address.host, where));
    }
    std::string text = "the TLS handshake with " + where + " failed: " + handshake_error.message();
    if (is_protocol_version_refusal(handshake_error)) {
      text += " (the server offers no TLS version this worker accepts: 1.2 or newer)";
    }
    co_return network_failure(std::move(text));
  }
  progress.connected = true;
  co_return co_await send_and_read(tls, std::move(request), where);
}

std::string seconds_text(std::chrono::milliseconds duration) {
  return std::to_string((duration.count() + 999) / 1000) + " s";
}

bool is_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

std::expected<ServiceAddress, std::string> parse_service_address(std::string_view url) {
  ServiceAddress address;
  std::string_view rest;
  if (starts_with_ignoring_case(url, "https://")) {
    address.tls = true;
    address.port = 443;
    rest = url.substr(8);
  } else if (starts_with_ignoring_case(url, "http://")) {
    rest = url.substr(7);
  } else {
    return std::unexpected("not an https:// or http:// address");
  }
  if (rest.find_first_of("?#") != std::string_view::npos) {
    return std::unexpected("the address must not have a query or fragment");
  }
  for (unsigned char c : rest) {
    if (c <= ' ' || c == 0x7f) return std::unexpected("the address contains white space");
  }
  auto slash = rest.find('/');
  std::string_view authority_text = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  if (authority_text.find('@') != std::string_view::npos) {
    return std::unexpected("the address must not carry user information");
  }

  address.text = std::string(url);
  std::string_view port_text;
  if (!authority_text.empty() && authority_text.front() == '[') {
    auto close = authority_text.find(']');
    if (close == std::string_view::npos) return std::unexpected("unclosed '[' in the host");
    address.host = std::string(authority_text.substr(1, close - 1));
    std::string_view after = authority_text.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::unexpected("unexpected text after the host");
      port_text = after.substr(1);
    }
  } else {
    auto colon = authority_text.find(':');
    address.host = std::string(authority_text.substr(0, colon));
    if (colon != std::string_view::npos) port_text = authority_text.substr(colon + 1);
  }
  if (address.host.empty()) return std::unexpected("the address has no host");
  for (char& c : address.host) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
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
  Progress progress;
  {
    asio::io_context io{1};
    asio::co_spawn(
        io, exchange(address, address.base_path + std::string(path), std::move(body), progress),
        [&](std::exception_ptr thrown, Outcome result) {
          if (thrown) {
            outcome = network_failure("the request failed unexpectedly");
          } else {
            outcome = std::move(result);
          }
        });
    io.run_for(limit);
  }
  if (outcome) return std::move(*outcome);
  if (!progress.connected) {
    return network_failure(progress.step + " did not finish within " + seconds_text(limit));
  }
  return std::unexpected(HttpFailure{HttpFailure::Kind::timed_out, ""});
}

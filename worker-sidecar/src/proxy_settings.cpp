// Proxy choice from the environment; see proxy_settings.h.
#include "proxy_settings.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <boost/asio/ip/address.hpp>
#include <cstdlib>
#include <initializer_list>
#include <utility>
#include <vector>

namespace {

namespace ip = boost::asio::ip;

// Lowers ASCII letters only, the same in every locale.
std::string lower_case(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// All-blank or empty text gives an empty view.
std::string_view trim(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// Only one trailing dot is removed: "example.com." becomes "example.com".
std::string_view without_trailing_dot(std::string_view host) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  return host;
}

std::optional<ip::address> address_of(std::string_view host) {
  if (!host.empty() && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  boost::system::error_code error;
  auto address = ip::make_address(std::string(host), error);
  if (error) return std::nullopt;
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return ip::make_address_v4(ip::v4_mapped, address.to_v6());
  }
  return address;
}

// Whether `address` lies in `network`/`bits`; both of the same family.
bool in_network(const ip::address& address, const ip::address& network, unsigned bits) {
  if (address.is_v4() != network.is_v4()) return false;
  std::array<unsigned char, 16> a{}, n{};
  std::size_t size = 0;
  if (address.is_v4()) {
    auto av = address.to_v4().to_bytes();
    auto nv = network.to_v4().to_bytes();
    std::copy(av.begin(), av.end(), a.begin());
    std::copy(nv.begin(), nv.end(), n.begin());
    size = 4;
  } else {
    a = address.to_v6().to_bytes();
    n = network.to_v6().to_bytes();
    size = 16;
  }
  // A mask wider than the family is refused, for example /33 for IPv4; /0 matches every address of
  // the family.
  if (bits > size * 8) return false;
  // Whole bytes first, then the partial byte: for bits 20 bytes 0 and 1 are compared fully and
  // byte 2 with take 4, giving mask 0xf0.
  for (std::size_t i = 0; i < size && bits > 0; ++i) {
    const unsigned take = std::min(bits, 8u);
    // The shift happens in int; the cast keeps the low 8 bits, so take 8 gives 0xff and take 1
    // gives 0x80.
    const auto mask = static_cast<unsigned char>(0xff << (8 - take));
    if ((a[i] & mask) != (n[i] & mask)) return false;
    bits -= take;
  }
  return true;
}

// An IP host is compared as an address or network only, so a name entry never matches it; a name
// host is compared as a domain suffix.
bool entry_matches(std::string_view entry, std::string_view host) {
  const auto address = address_of(host);
  if (address) {
    std::string_view network = entry;
    std::optional<unsigned> bits;
    if (auto slash = entry.find('/'); slash != std::string_view::npos) {
      network = entry.substr(0, slash);
      const std::string digits(entry.substr(slash + 1));
      // At most three digits keeps stoul far from overflow; widths beyond the family are then
      // refused by in_network.
      if (digits.empty() || digits.size() > 3 ||
          digits.find_first_not_of("0123456789") != std::string::npos) {
        return false;
      }
      bits = static_cast<unsigned>(std::stoul(digits));
    }
    const auto entry_address = address_of(network);
    if (!entry_address) return false;
    if (!bits) return *entry_address == *address;
    return in_network(*address, *entry_address, *bits);
  }
  const std::string name = lower_case(without_trailing_dot(host));
  std::string_view pattern = entry;
  if (pattern.starts_with('.')) pattern.remove_prefix(1);
  const std::string suffix = lower_case(without_trailing_dot(pattern));
  // An entry of just "." or ".." reduces to nothing and matches no host.
  if (suffix.empty()) return false;
  if (name == suffix) return true;
  return name.size() > suffix.size() && name.ends_with(suffix) &&
         name[name.size() - suffix.size() - 1] == '.';
}

// The first of the names that is present and not empty, with the name it was found under.
std::optional<std::pair<std::string, std::string>> first_set(
    const EnvironmentLookup& environment, std::initializer_list<const char*> names) {
  // The list order is the preference order; an empty value is skipped, so "https_proxy=" falls
  // through to HTTPS_PROXY.
  for (const char* name : names) {
    auto value = environment(name);
    if (value && !value->empty()) return std::pair{std::string(name), *value};
  }
  return std::nullopt;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Needs two characters after '%': "ab%2" ends too early and the whole decode fails.
    if (text.size() - i < 3) return std::nullopt;
    const std::string hex(text.substr(i + 1, 2));
    if (hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
      return std::nullopt;
    }
    out.push_back(static_cast<char>(std::stoi(hex, nullptr, 16)));
    i += 2;
  }
  return out;
}

std::string base64(std::string_view bytes) {
  // EVP_EncodeBlock writes four characters per started group of three bytes plus a terminating
  // NUL, hence the +1; for 5 bytes that is 8 + 1. Its return value, the length without the NUL,
  // sizes the string.
  std::vector<unsigned char> out(4 * ((bytes.size() + 2) / 3) + 1);
  const int size = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                   static_cast<int>(bytes.size()));
  return std::string(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(size));
}

std::expected<ProxyServer, std::string> parse_proxy(const std::string& variable,
                                                    std::string_view value) {
  const auto refuse = [&](std::string_view why) {
    return std::unexpected(variable + " is not a usable proxy address: " + std::string(why));
  };
  std::string_view rest = trim(value);
  // A missing scheme is read as http; the scheme is compared case-insensitively, and its refusal
  // text holds only the scheme, never the user information.
  if (auto mark = rest.find("://"); mark != std::string_view::npos) {
    const std::string scheme = lower_case(rest.substr(0, mark));
    if (scheme != "http") {
      return std::unexpected(variable + " names a " + scheme +
                             ":// proxy; only http:// proxies are supported");
    }
    rest.remove_prefix(mark + 3);
  }
  // Everything from the first '/' on (a path, usually just "/") plays no part.
  rest = rest.substr(0, rest.find('/'));

  ProxyServer proxy;
  proxy.variable = variable;
  // Splitting at the last '@' lets a raw '@' stay inside the user information; the password is
  // split at the first ':', so a password may contain ':'.
  if (auto at = rest.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = rest.substr(0, at);
    rest.remove_prefix(at + 1);
    const auto colon = userinfo.find(':');
    auto user = percent_decode(userinfo.substr(0, colon));
    // "user@host" without ':' still sets credentials, with an empty password: "user:" is what gets
    // encoded.
    auto password = percent_decode(colon == std::string_view::npos ? std::string_view{}
                                                                   : userinfo.substr(colon + 1));
    if (!user || !password) return refuse("the user information has a broken %-escape");
    proxy.has_credentials = true;
    // For user "u" and password "p" this gives "Basic dTpw".
    proxy.authorization = "Basic " + base64(*user + ":" + *password);
  }

  std::string_view port_text;
  // Bracketed IPv6 host: the brackets are not stored, and only ":port" may follow them.
  if (rest.starts_with('[')) {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) return refuse("unclosed '[' in the host");
    proxy.host = std::string(rest.substr(1, close - 1));
    const std::string_view after = rest.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) return refuse("unexpected text after the host");
    if (!after.empty()) port_text = after.substr(1);
  } else {
    // Unbracketed hosts split at the first ':', so a bare "::1" gives an empty host and is refused
    // as "no host".
    const auto colon = rest.find(':');
    proxy.host = std::string(rest.substr(0, colon));
    if (colon != std::string_view::npos) port_text = rest.substr(colon + 1);
  }
  if (proxy.host.empty()) return refuse("no host");
  // "host:" with nothing after the colon keeps the default port 1080.
  if (!port_text.empty()) {
    const std::string digits(port_text);
    // The five-digit limit is checked first, so stoul cannot overflow; 0 and values above 65535
    // are refused.
    if (digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(digits) == 0 || std::stoul(digits) > 65535) {
      return refuse("the port is not a number from 1 to 65535");
    }
    proxy.port = static_cast<std::uint16_t>(std::stoul(digits));
  }
  // Only the bracketed form can leave a ':' in the host, so the brackets are put back for display.
  const bool bracketed = proxy.host.find(':') != std::string::npos;
  proxy.display = "http://" + (bracketed ? "[" + proxy.host + "]" : proxy.host) + ":" +
                  std::to_string(proxy.port);
  return proxy;
}

}  // namespace

std::optional<std::string> process_environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Only the name localhost is recognised by name; other names are not resolved.
bool is_loopback_host(std::string_view host) {
  if (lower_case(without_trailing_dot(host)) == "localhost") return true;
  const auto address = address_of(host);
  return address && address->is_loopback();
}

bool no_proxy_matches(std::string_view no_proxy, std::string_view host) {
  const std::string_view list = trim(no_proxy);
  // "*" exempts every host only as the whole list; inside a longer list such as "a,*" it is read
  // as a name and matches nothing.
  if (list == "*") return true;
  std::size_t start = 0;
  // The <= lets the entry after the last comma be read; an empty list runs once with an empty
  // entry and ends.
  while (start <= list.size()) {
    auto comma = list.find(',', start);
    if (comma == std::string_view::npos) comma = list.size();
    const std::string_view entry = trim(list.substr(start, comma - start));
    if (!entry.empty() && entry_matches(entry, host)) return true;
    start = comma + 1;
  }
  return false;
}

std::expected<std::optional<ProxyServer>, std::string> proxy_for(
    std::string_view scheme, std::string_view host, const EnvironmentLookup& environment) {
  // Checked before any variable is read, so a broken proxy value never affects loopback requests.
  if (is_loopback_host(host)) return std::nullopt;
  std::optional<std::pair<std::string, std::string>> chosen;
  if (scheme == "https") {
    chosen = first_set(environment, {"https_proxy", "HTTPS_PROXY"});
  } else if (scheme == "http") {
    chosen = first_set(environment, {"http_proxy"});
  }
  // Schemes other than https and http reach only all_proxy and ALL_PROXY.
  if (!chosen) chosen = first_set(environment, {"all_proxy", "ALL_PROXY"});
  if (!chosen) return std::nullopt;
  // no_proxy is checked before the proxy value is parsed, so an exempt host connects directly even
  // when that value is unusable.
  if (auto exempt = first_set(environment, {"no_proxy", "NO_PROXY"});
      exempt && no_proxy_matches(exempt->second, host)) {
    return std::nullopt;
  }
  auto proxy = parse_proxy(chosen->first, chosen->second);
  if (!proxy) return std::unexpected(proxy.error());
  return std::optional<ProxyServer>(std::move(*proxy));
}

// The URL record of the WHATWG URL Standard and its parser.
//
// A `Url` holds its serialization (href) in one string and remembers where each component lies
// in it, so every getter returns a view into that string without copying. A `Url` is a plain
// value: copy it, move it, share it read-only between threads. Parsing never throws; a text that
// is not a URL yields an empty optional.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvex::url {

// What the host of a URL is. `none` is a URL without host (e.g. "mailto:x"); `empty` is the empty
// host of e.g. "file:///tmp".
enum class HostKind : std::uint8_t { none, domain, ipv4, ipv6, opaque, empty };

namespace detail {
struct UrlBuilder;
}

class Url {
 public:
  // The getters of the URL Standard's API, with the same texts a browser's URL object returns.
  const std::string& href() const { return href_; }
  std::string_view protocol() const { return view(0, scheme_end_ + 1); }  // "https:"
  std::string_view username() const { return view(username_begin_, username_end_); }
  std::string_view password() const { return view(password_begin_, password_end_); }
  std::string_view host() const { return view(host_begin_, port_end_); }  // hostname[:port]
  std::string_view hostname() const { return view(host_begin_, host_end_); }
  std::string_view port() const;  // decimal text, "" when the URL has no port
  std::string_view pathname() const { return view(path_begin_, path_end_); }
  std::string_view search() const;  // "?query", or "" when the query is absent or empty
  std::string_view hash() const;    // "#fragment", or "" when the fragment is absent or empty
  std::string origin() const;       // serialized origin; "null" for an opaque origin

  // The record itself.
  std::string_view scheme() const { return view(0, scheme_end_); }  // "https"
  bool is_special() const { return special_; }
  HostKind host_kind() const { return host_kind_; }
  // The serialized host; absent for a URL without host, "" for the empty host.
  std::optional<std::string_view> host_text() const;
  // The explicit port; absent when none was given or when it equals the scheme's default port.
  std::optional<std::uint16_t> port_number() const;
  // The explicit port, else the scheme's default port, else absent.
  std::optional<std::uint16_t> effective_port() const;
  // The serialized path ("/a/b", or the opaque path text of e.g. "mailto:").
  std::string_view path() const { return pathname(); }
  bool has_opaque_path() const { return opaque_path_; }
  // The query and fragment without their leading "?" / "#"; absent when the URL has none.
  std::optional<std::string_view> query() const;
  std::optional<std::string_view> fragment() const;

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  friend struct detail::UrlBuilder;
  static constexpr std::size_t npos = std::string::npos;

  std::string_view view(std::size_t begin, std::size_t end) const {
    return std::string_view(href_).substr(begin, end - begin);
  }

  // href = scheme ":" ["//" [username [":" password] "@"] host [":" port]] ["/."] path
  //        ["?" query] ["#" fragment]
  std::string href_;
  std::size_t scheme_end_ = 0;  // index of the ':' after the scheme
  std::size_t username_begin_ = 0, username_end_ = 0;
  std::size_t password_begin_ = 0, password_end_ = 0;
  std::size_t host_begin_ = 0, host_end_ = 0;
  std::size_t port_end_ = 0;  // end of ":port", equal to host_end_ without port
  std::size_t path_begin_ = 0, path_end_ = 0;
  std::size_t query_begin_ = npos;     // index of '?'
  std::size_t fragment_begin_ = npos;  // index of '#'
  std::int32_t port_ = -1;
  HostKind host_kind_ = HostKind::none;
  bool opaque_path_ = false;
  bool special_ = false;
};

// Parses `input` as a URL, relative to `base` when one is given. Input is UTF-8; ill-formed byte
// sequences are read as U+FFFD, as a browser does with text it decodes.
std::optional<Url> parse(std::string_view input, const Url* base = nullptr);
// Parses `base` first; fails when either does not parse.
std::optional<Url> parse(std::string_view input, std::string_view base);

// The default port of a special scheme ("http" → 80); absent for "file" and other schemes.
std::optional<std::uint16_t> default_port(std::string_view scheme);
// True for ftp, file, http, https, ws and wss.
bool is_special_scheme(std::string_view scheme);

}  // namespace orvex::url

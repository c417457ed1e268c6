// Getters of Url that do more than slice the href: optional components and the origin.
#include "url/url.h"

namespace orvex::url {

// A port appears in href only as ":digits" after the host, so port_end_ exceeds host_end_ only
// when a port is stored; host_end_ + 1 skips the colon. A port equal to the scheme's default is
// stored as -1, is never serialized, and so reads as empty here.
std::string_view Url::port() const {
  return port_end_ > host_end_ ? view(host_end_ + 1, port_end_) : std::string_view{};
}

std::string_view Url::search() const {
  if (query_begin_ == npos) return {};
  const std::size_t end = fragment_begin_ == npos ? href_.size() : fragment_begin_;
  // The result keeps the leading "?" but is empty when the query is empty: "?" alone gives "",
  // while "?a" gives "?a". Use query() to tell an empty query from an absent one.
  return end - query_begin_ > 1 ? view(query_begin_, end) : std::string_view{};
}

std::string_view Url::hash() const {
  if (fragment_begin_ == npos || href_.size() - fragment_begin_ <= 1) return {};
  return view(fragment_begin_, href_.size());
}

std::optional<std::string_view> Url::host_text() const {
  if (host_kind_ == HostKind::none) return std::nullopt;
  return hostname();
}

std::optional<std::uint16_t> Url::port_number() const {
  if (port_ < 0) return std::nullopt;
  return static_cast<std::uint16_t>(port_);
}

std::optional<std::uint16_t> Url::effective_port() const {
  if (port_ >= 0) return static_cast<std::uint16_t>(port_);
  // Non-special schemes and file have no default, so without an explicit port the result is
  // absent.
  return default_port(scheme());
}

std::optional<std::string_view> Url::query() const {
  if (query_begin_ == npos) return std::nullopt;
  const std::size_t end = fragment_begin_ == npos ? href_.size() : fragment_begin_;
  return view(query_begin_ + 1, end);
}

std::optional<std::string_view> Url::fragment() const {
  if (fragment_begin_ == npos) return std::nullopt;
  return view(fragment_begin_ + 1, href_.size());
}

// A blob URL's path is parsed with no base. Any other scheme outside the special schemes, and file
// itself, gets "null".
std::string Url::origin() const {
  const std::string_view s = scheme();
  if (s == "blob") {
    // A blob URL's origin is that of the URL in its path, for http(s) only.
    const auto inner = parse(pathname());
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) return inner->origin();
    return "null";
  }
  if (special_ && s != "file") {
    std::string out;
    const std::string_view host_and_port = host();
    out.reserve(s.size() + 3 + host_and_port.size());
    out.append(s).append("://").append(host_and_port);
    return out;
  }
  return "null";
}

}  // namespace orvex::url

// Fuzzes parse(input, base): nothing may crash, a parsed URL's href must parse again to itself
// with the same components, and the getters must agree with the href they slice.
//
// Input layout: "base\0input" parses input against base; without a NUL byte the whole input is
// parsed on its own.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "url/form_urlencoded.h"
#include "url/url.h"

namespace {

void require(bool condition, const char* what) {
  if (!condition) {
    __builtin_printf("invariant broken: %s\n", what);
    std::abort();
  }
}

void check(const orvex::url::Url& url) {
  const auto again = orvex::url::parse(url.href());
  require(again.has_value(), "href parses again");
  require(again->href() == url.href(), "href is stable under a second parse");
  require(again->host_kind() == url.host_kind(), "host kind is stable");
  require(again->has_opaque_path() == url.has_opaque_path(), "path kind is stable");
  require(again->pathname() == url.pathname(), "pathname is stable");
  require(again->origin() == url.origin(), "origin is stable");

  const std::string_view href = url.href();
  require(href.starts_with(url.protocol()), "href starts with the protocol");
  require(href.ends_with(url.hash()), "href ends with the hash");
  require(url.protocol().ends_with(':'), "protocol ends with ':'");
  require(href.find(url.pathname()) != std::string_view::npos, "href holds the pathname");
  if (url.port_number()) require(!url.port().empty(), "a port number has its text");
  if (url.host_kind() == orvex::url::HostKind::none) require(url.host().empty(), "no host");
  for (char c : href) require(static_cast<unsigned char>(c) < 0x80, "href is ASCII");
  if (const auto query = url.query()) (void)orvex::url::parse_form_urlencoded(*query);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = bytes.find('\0');
  if (nul == std::string_view::npos) {
    if (const auto url = orvex::url::parse(bytes)) check(*url);
    return 0;
  }
  const auto base = orvex::url::parse(bytes.substr(0, nul));
  if (base) check(*base);
  const auto url = orvex::url::parse(bytes.substr(nul + 1), base ? &*base : nullptr);
  if (url) check(*url);
  return 0;
}

// The host parser: domains, IPv4 and IPv6 addresses, opaque hosts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "url/url.h"

namespace orvex::url::detail {

// Parses `input` (UTF-8, brackets included for IPv6). On success replaces `out` with the
// serialized host and returns its kind; never returns HostKind::none or HostKind::empty.
// `is_opaque` is true for the hosts of non-special URLs.
std::optional<HostKind> parse_host(std::string_view input, bool is_opaque, std::string& out);

// The "ends in a number" test that sends a domain to the IPv4 parser.
bool ends_in_a_number(std::string_view domain);
std::optional<std::uint32_t> parse_ipv4(std::string_view input);

}  // namespace orvex::url::detail

// Domain to ASCII of the URL Standard (beStrict = false), over ICU's UTS #46.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvex::url {

// Maps a domain (UTF-8) to its ASCII form: an all-ASCII domain is lower-cased and accepted as it
// is; any other goes through UTS #46 ToASCII (nontransitional, CheckBidi, CheckJoiners, no STD3
// rules, no hyphen or DNS length checks, so labels of any length; a decoded "xn--" label must
// not start with "xn--" again). Absent when the mapping fails or yields "". The time taken grows
// with the domain's length, not with its square. Does not check for forbidden domain code
// points; the host parser does that. Thread-safe.
std::optional<std::string> domain_to_ascii(std::string_view domain);

}  // namespace orvex::url

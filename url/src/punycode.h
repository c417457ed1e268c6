// Punycode (RFC 3492) for IDNA labels. ICU's own coder refuses labels over 1000 code points,
// while the URL Standard sets no length limit, so labels are coded here. Both directions take
// O(n log n) time for a label of n code points, whatever characters it holds: the textbook
// algorithms rescan or shift the whole label per character, which a long host would make
// quadratic.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvex::url::detail {

// Appends the Punycode form of `label` (code points, without the "xn--" prefix) to `out`.
// Returns false, with `out` unspecified, when a delta overflows 31 bits, as ICU's decoder
// would refuse it.
bool append_punycode(std::string& out, std::u32string_view label);

// Decodes `encoded` (without the "xn--" prefix): absent when it is not valid Punycode (a
// non-ASCII code point before the last delimiter, a character that is not a digit after it,
// an overflow, or a surrogate or out-of-range code point). Letters of either case are digits.
std::optional<std::u32string> punycode_decode(std::string_view encoded);

}  // namespace orvex::url::detail

// UTF-8 validation and decoding with replacement (the WHATWG Encoding Standard's UTF-8 decoder:
// each maximal ill-formed subpart becomes one U+FFFD).
#pragma once

#include <string>
#include <string_view>

namespace orvex::url::detail {

bool is_valid_utf8(std::string_view bytes);

// Appends `bytes` to `out` as well-formed UTF-8, replacing ill-formed sequences with U+FFFD.
// A byte order mark is kept ("without BOM" handling: it is not stripped).
void append_utf8_with_replacement(std::string& out, std::string_view bytes);

inline bool is_ascii(std::string_view bytes) {
  for (char c : bytes) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace orvex::url::detail

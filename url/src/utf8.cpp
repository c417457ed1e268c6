// UTF-8 decoding with replacement, following the state machine of the WHATWG Encoding Standard.
#include "utf8.h"

#include <cstdint>

namespace orvex::url::detail {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";

// Runs the decoder over `bytes`. Calls on_valid(begin, end) for each well-formed sequence and
// on_error() for each replaced subpart. Returns false at the first error when stop_at_error.
template <typename Valid, typename Error>
bool decode(std::string_view bytes, Valid on_valid, Error on_error) {
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      std::size_t j = i + 1;
      while (j < n && static_cast<unsigned char>(bytes[j]) < 0x80) ++j;
      on_valid(i, j);
      i = j;
      continue;
    }
    int needed = 0;
    unsigned lower = 0x80, upper = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      needed = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      needed = 2;
      if (b == 0xE0) lower = 0xA0;
      if (b == 0xED) upper = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      needed = 3;
      if (b == 0xF0) lower = 0x90;
      if (b == 0xF4) upper = 0x8F;
    } else {
      if (!on_error()) return false;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    int seen = 0;
    while (seen < needed) {
      if (j >= n) break;
      const auto next = static_cast<unsigned char>(bytes[j]);
      if (next < lower || next > upper) break;
      lower = 0x80;
      upper = 0xBF;
      ++j;
      ++seen;
    }
    if (seen == needed) {
      on_valid(i, j);
    } else if (!on_error()) {
      return false;
    }
    // On error the offending byte is not consumed; it starts the next sequence.
    i = j;
  }
  return true;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  return decode(
      bytes, [](std::size_t, std::size_t) {}, [] { return false; });
}

void append_utf8_with_replacement(std::string& out, std::string_view bytes) {
  decode(
      bytes,
      [&](std::size_t begin, std::size_t end) { out.append(bytes.substr(begin, end - begin)); },
      [&] {
        out.append(kReplacement, 3);
        return true;
      });
}

}  // namespace orvex::url::detail

/*
 * Validates, repairs and scans UTF-8 text. One decoder, valid_sequence, checks a single sequence
 * against the well-formed byte ranges and reports either its length and code point or how many
 * bytes form the broken prefix. The validating, repairing and control-stripping passes walk the
 * bytes with it, and the white-space helpers decode through decode_at, which turns a broken byte
 * into one U+FFFD unit. Trimming and splitting return views into their input, so the input must
 * outlive the results.
 */
#include "util/text.h"

#include <cstring>

namespace orvex {

namespace {

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when it is invalid. Follows the
// "maximal subpart" rule, so an invalid sequence is replaced by as few U+FFFD as the standard asks.
std::size_t valid_sequence(std::string_view s, char32_t* out, std::size_t* invalid_length) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  *invalid_length = 1;
  if (c < 0x80) {
    *out = c;
    return 1;
  }
  std::size_t need;
  char32_t cp;
  // Only the second byte's range is narrowed: E0 needs A0–BF (no overlong forms), ED needs 80–9F
  // (no surrogates), F0 needs 90–BF, F4 needs 80–8F (nothing above U+10FFFF).
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    // Bytes 80–C1 and F5–FF never start a sequence; C0 and C1 could only start overlong forms. The
    // invalid length stays 1.
    return 0;
  }
  for (std::size_t i = 1; i <= need; ++i) {
    // A sequence cut short by the end counts the valid prefix: "E2 82" at the end gives an invalid
    // length of 2, replaced by one U+FFFD.
    if (i >= s.size()) return 0;
    const unsigned char cc = b(i);
    // Example: "E2 28" fails at the second byte with invalid length 1, so only E2 is replaced and
    // 28 is read again as "(".
    if (cc < (i == 1 ? lo : 0x80) || cc > (i == 1 ? hi : 0xBF)) return 0;
    cp = (cp << 6) | (cc & 0x3F);
    *invalid_length = i + 1;
  }
  *out = cp;
  return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    char32_t cp;
    std::size_t bad;
    const std::size_t n = valid_sequence(bytes, &cp, &bad);
    if (n == 0) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    char32_t cp;
    std::size_t bad;
    const std::size_t n = valid_sequence(bytes, &cp, &bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      bytes.remove_prefix(bad);
    } else {
      out.append(bytes.substr(0, n));
      bytes.remove_prefix(n);
    }
  }
  return out;
}

std::string without_control_characters(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    char32_t cp = 0;
    std::size_t bad;
    const std::size_t n = valid_sequence(bytes, &cp, &bad);
    const bool control =
        n == 0 || cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029;
    if (control) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.substr(0, n));
    }
    // Invalid bytes skip only the broken prefix; valid control characters skip their whole
    // sequence, each becoming one U+FFFD.
    bytes.remove_prefix(n == 0 ? bad : n);
  }
  return out;
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

namespace {

// Decodes the code point that starts at `i`; invalid bytes count as one non-space unit.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t* length) {
  char32_t cp;
  std::size_t bad;
  const std::size_t n = valid_sequence(s.substr(i), &cp, &bad);
  if (n == 0) {
    *length = 1;
    // U+FFFD is not white space, so a broken byte ends trimming and belongs to a piece when
    // splitting.
    return 0xFFFD;
  }
  *length = n;
  return cp;
}

// Start of the code point that ends just before `end`.
std::size_t previous_start(std::string_view s, std::size_t end) {
  std::size_t i = end - 1;
  while (i > 0 && end - i < 4 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

}  // namespace

std::string_view trim_white_space_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    const std::size_t start = previous_start(text, end);
    std::size_t length;
    const char32_t cp = decode_at(text, start, &length);
    // A tail that does not decode back to `end` stops the trim rather than cutting inside a
    // sequence.
    if (start + length != end || !is_unicode_white_space(cp)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) {
  text = trim_white_space_end(text);
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t length;
    if (!is_unicode_white_space(decode_at(text, i, &length))) break;
    i += length;
  }
  return text.substr(i);
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t i = 0, start = 0;
  bool in_piece = false;
  while (i < text.size()) {
    std::size_t length;
    const bool space = is_unicode_white_space(decode_at(text, i, &length));
    if (space && in_piece) {
      pieces.push_back(text.substr(start, i - start));
      in_piece = false;
    } else if (!space && !in_piece) {
      start = i;
      in_piece = true;
    }
    i += length;
  }
  if (in_piece) pieces.push_back(text.substr(start));
  return pieces;
}

std::string os_error_text(int error_number) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = strerror_r(error_number, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(error_number) + ")";
}

}  // namespace orvex

#include "support/log_text.h"

namespace {

// Length of the well-formed UTF-8 sequence at the start of `text`, or 0.
std::size_t utf8_sequence(std::string_view text, char32_t& code_point) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(0);
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;
  if (first < 0x80) {
    code_point = first;
    return 1;
  } else if (first >= 0xC2 && first <= 0xDF) {
    length = 2;
    code_point = first & 0x1F;
  } else if (first >= 0xE0 && first <= 0xEF) {
    length = 3;
    code_point = first & 0x0F;
    if (first == 0xE0) low = 0xA0;
    if (first == 0xED) high = 0x9F;
  } else if (first >= 0xF0 && first <= 0xF4) {
    length = 4;
    code_point = first & 0x07;
    if (first == 0xF0) low = 0x90;
    if (first == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(i);
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return 0;
    code_point = (code_point << 6) | (next & 0x3F);
  }
  return length;
}

}  // namespace

std::string escape_for_log(std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    char32_t code_point = 0;
    const std::size_t length = utf8_sequence(text, code_point);
    const bool plain = length != 0 && code_point >= 0x20 && code_point != 0x7F &&
                       !(code_point >= 0x80 && code_point <= 0x9F) && code_point != 0x2028 &&
                       code_point != 0x2029;
    if (code_point == '\\' && length == 1) {
      out += "\\\\";
    } else if (plain) {
      out.append(text.substr(0, length));
    } else {
      for (std::size_t i = 0; i < (length == 0 ? 1 : length); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        out += "\\x";
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 0x0F]);
      }
    }
    text.remove_prefix(length == 0 ? 1 : length);
  }
  return out;
}

// Percent-encode sets and percent-encoding/decoding over bytes.
//
// Every set contains all bytes >= 0x80, so encoding UTF-8 text byte by byte equals the URL
// Standard's "UTF-8 percent-encode" of its code points.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvex::url::detail {

enum EncodeSet : std::uint8_t {
  kC0ControlSet = 1 << 0,
  kFragmentSet = 1 << 1,
  kQuerySet = 1 << 2,
  kSpecialQuerySet = 1 << 3,
  kPathSet = 1 << 4,
  kUserinfoSet = 1 << 5,
  kComponentSet = 1 << 6,
  kFormSet = 1 << 7,
};

consteval std::array<std::uint8_t, 256> make_encode_table() {
  std::array<std::uint8_t, 256> t{};
  auto add = [&t](std::uint8_t sets, std::string_view chars) {
    for (char c : chars) t[static_cast<unsigned char>(c)] |= sets;
  };
  for (int b = 0; b < 256; ++b) {
    if (b < 0x20 || b > 0x7E) t[b] = 0xFF;  // in every set
  }
  // Each set is the previous one plus the listed characters.
  std::uint8_t from_fragment = kFragmentSet | kQuerySet | kSpecialQuerySet | kPathSet |
                               kUserinfoSet | kComponentSet | kFormSet;
  add(kFragmentSet | kQuerySet | kSpecialQuerySet | kPathSet | kUserinfoSet | kComponentSet |
          kFormSet,
      " \"<>");
  add(from_fragment & ~kQuerySet & ~kSpecialQuerySet, "`");
  add(kQuerySet | kSpecialQuerySet | kPathSet | kUserinfoSet | kComponentSet | kFormSet, "#");
  add(kSpecialQuerySet, "'");
  add(kPathSet | kUserinfoSet | kComponentSet | kFormSet, "?^{}");
  add(kUserinfoSet | kComponentSet | kFormSet, "/:;=@[\\]|");
  add(kComponentSet | kFormSet, "$%&+,");
  add(kFormSet, "!'()~");
  return t;
}

inline constexpr std::array<std::uint8_t, 256> kEncodeTable = make_encode_table();

inline bool in_set(unsigned char byte, EncodeSet set) { return (kEncodeTable[byte] & set) != 0; }

inline void append_percent_encoded_byte(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const char encoded[3] = {'%', kHex[byte >> 4], kHex[byte & 0xF]};
  out.append(encoded, 3);
}

// Appends `input` to `out`, percent-encoding the bytes in `set`.
inline void append_percent_encoded(std::string& out, std::string_view input, EncodeSet set) {
  std::size_t run = 0;  // start of the pending run of bytes copied as they are
  for (std::size_t i = 0; i < input.size(); ++i) {
    const auto byte = static_cast<unsigned char>(input[i]);
    if (in_set(byte, set)) {
      out.append(input.data() + run, i - run);
      append_percent_encoded_byte(out, byte);
      run = i + 1;
    }
  }
  out.append(input.data() + run, input.size() - run);
}

inline int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appends the percent-decoding of `input` to `out`: "%XX" with two hex digits becomes that byte,
// anything else is copied.
inline void append_percent_decoded(std::string& out, std::string_view input) {
  for (std::size_t i = 0; i < input.size(); ++i) {
    const auto c = static_cast<unsigned char>(input[i]);
    if (c == '%' && i + 2 < input.size()) {
      const int hi = hex_value(static_cast<unsigned char>(input[i + 1]));
      const int lo = hex_value(static_cast<unsigned char>(input[i + 2]));
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(static_cast<char>(c));
  }
}

}  // namespace orvex::url::detail

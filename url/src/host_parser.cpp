// Host parsing: percent-decoding and domain to ASCII for domains, the IPv4 forms that browsers
// accept (decimal, octal, hex, fewer than four parts), IPv6 with compression and embedded IPv4,
// and percent-encoded opaque hosts of non-special URLs.
#include "host_parser.h"

#include <array>

#include "percent_encoding.h"
#include "url/idna.h"
#include "utf8.h"

namespace orvex::url::detail {
namespace {

// Each byte gets two flags. Every forbidden host byte is also a forbidden domain byte, and domains
// add the rest of the C0 controls, '%' and DEL.
enum : std::uint8_t { kForbiddenHost = 1, kForbiddenDomain = 2 };

consteval std::array<std::uint8_t, 256> make_forbidden_table() {
  std::array<std::uint8_t, 256> t{};
  constexpr char kHostBytes[] = {'\0', '\t', '\n', '\r', ' ',  '#', '/', ':', '<',
                                 '>',  '?',  '@',  '[',  '\\', ']', '^', '|'};
  for (char c : kHostBytes) t[static_cast<unsigned char>(c)] = kForbiddenHost | kForbiddenDomain;
  for (int c = 0; c <= 0x1F; ++c) t[c] |= kForbiddenDomain;
  t['%'] |= kForbiddenDomain;
  t[0x7F] |= kForbiddenDomain;
  return t;
}

constexpr std::array<std::uint8_t, 256> kForbidden = make_forbidden_table();

bool is_forbidden_host_byte(unsigned char c) { return (kForbidden[c] & kForbiddenHost) != 0; }
bool is_forbidden_domain_byte(unsigned char c) { return (kForbidden[c] & kForbiddenDomain) != 0; }

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Above this an IPv4 number is out of range for every use, so accumulation saturates here.
constexpr std::uint64_t kIpv4Saturation = std::uint64_t{1} << 40;

// A "0x" or "0X" prefix selects hex, and a leading '0' with more characters selects octal: "0x7F"
// is 127, "010" is 8 and "09" fails. A bare "0x" yields 0. Once the value reaches the cap it stops
// growing, but the remaining digits are still checked.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  unsigned radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : s) {
    int digit = hex_value(static_cast<unsigned char>(c));
    if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
    if (value < kIpv4Saturation) value = value * radix + static_cast<unsigned>(digit);
  }
  return value;
}

void append_ipv4(std::string& out, std::uint32_t address) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out.push_back('.');
  }
}

// `compress` holds the piece index where "::" appeared, or -1 when there was none.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  int piece_index = 0;
  int compress = -1;
  std::size_t p = 0;
  const std::size_t n = input.size();
  auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };
  // A leading colon must begin "::". That "::" also consumes one piece, so `compress` becomes 1.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (at(p) != -1) {
    if (piece_index == 8) return std::nullopt;
    // This is the second colon of "::", because the first was consumed after the previous piece.
    // Stepping piece_index here reserves at least one zero piece for the compression.
    if (at(p) == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && at(p) != -1 && hex_value(static_cast<unsigned char>(at(p))) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<unsigned char>(at(p))));
      ++p;
      ++length;
    }
    // A '.' means a dotted IPv4 tail. The pointer rewinds over the digits just read as hex so they
    // are reread as decimal, and at most six pieces may precede the tail because it fills two.
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= static_cast<std::size_t>(length);
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (at(p) == -1 || !is_ascii_digit(static_cast<char>(at(p)))) return std::nullopt;
        while (at(p) != -1 && is_ascii_digit(static_cast<char>(at(p)))) {
          const int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece_index] =
            static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  // Moves the pieces written after the compression point to the end, which leaves zeros in the
  // gap. For "1::2", compress is 2 and address is 1,0,2,... with piece_index 3. One swap of pieces
  // 7 and 2 gives 1:0:0:0:0:0:0:2.
  if (compress != -1) {
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

// best_length starts at 1, so a single zero piece is never compressed, and the strict > keeps the
// first of equal runs. For example, 1,0,0,2,0,0,0,3 becomes "1:0:0:2::3".
void append_ipv6(std::string& out, const std::array<std::uint16_t, 8>& address) {
  // Compress the first longest run of two or more zero pieces.
  int compress = -1, best_length = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_length) {
      best_length = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    // At index 0 both colons are written. Elsewhere the previous piece's trailing ':' plus this
    // one form "::", and the zero pieces after it are skipped, so 1,0,...,0 ends as "1::".
    if (compress == i) {
      out += (i == 0) ? "::" : ":";
      ignore0 = true;
      continue;
    }
    const unsigned piece = address[i];
    bool started = false;
    // Leading zero nibbles are dropped but the last nibble is always written, so 0 prints "0" and
    // 0x00A0 prints "a0".
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (piece >> shift) & 0xF;
      if (digit != 0 || started || shift == 0) {
        out.push_back(kHex[digit]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
}

// '%' is not forbidden here, so existing escapes pass through unchanged. The encode set escapes
// the remaining control bytes, DEL and every byte from 0x80.
bool parse_opaque_host(std::string_view input, std::string& out) {
  for (char c : input) {
    if (is_forbidden_host_byte(static_cast<unsigned char>(c))) return false;
  }
  out.clear();
  append_percent_encoded(out, input, kC0ControlSet);
  return true;
}

}  // namespace

// Ignores one trailing dot and tests the last label. "a.1." and "a.0x1F" end in a number, while
// "a.." and "." do not, because the empty last label fails parse_ipv4_number.
bool ends_in_a_number(std::string_view domain) {
  if (domain.empty()) return false;
  if (domain.back() == '.') domain.remove_suffix(1);
  const std::size_t dot = domain.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && is_ascii_digit(c);
    if (digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

// Takes one to four dot-separated numbers, and any empty part fails. Every number but the last
// must be at most 255. The last fills the remaining bytes: below 2^32 alone, below 2^8 with four
// parts.
std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  if (!input.empty() && input.back() == '.' && input.size() > 1) input.remove_suffix(1);
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = input.find('.', start);
    const std::string_view part =
        input.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (count == 4) return std::nullopt;
    const auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers[count++] = *number;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::uint64_t last = numbers[count - 1];
  // For example, "192.168.1" has count 3, so the last number must be below 2^16. The result is
  // 192<<24 + 168<<16 + 1, which is 192.168.0.1.
  if (last >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
  std::uint64_t ipv4 = last;
  for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

std::optional<HostKind> parse_host(std::string_view input, bool is_opaque, std::string& out) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    out.assign(1, '[');
    append_ipv6(out, *address);
    out.push_back(']');
    return HostKind::ipv6;
  }
  if (is_opaque) {
    if (!parse_opaque_host(input, out)) return std::nullopt;
    return HostKind::opaque;
  }

  // Domain: percent-decode, then map to ASCII. Plain ASCII without escapes is the common case
  // and needs only lower-casing.
  std::string decoded;
  std::string_view domain = input;
  // Percent-decoding runs only when a '%' is present, which saves a copy in the common case.
  if (input.find('%') != std::string_view::npos) {
    append_percent_decoded(decoded, input);
    domain = decoded;
  }
  if (is_ascii(domain)) {
    out.resize(domain.size());
    for (std::size_t i = 0; i < domain.size(); ++i) {
      const char c = domain[i];
      out[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
    }
  } else {
    std::string well_formed;
    // Percent-decoding can produce invalid UTF-8, so it is repaired before domain_to_ascii sees
    // it.
    if (!is_valid_utf8(domain)) {
      append_utf8_with_replacement(well_formed, domain);
      domain = well_formed;
    }
    auto ascii = domain_to_ascii(domain);
    if (!ascii) return std::nullopt;
    out = std::move(*ascii);
  }
  // The forbidden-byte check runs after decoding and mapping because they can create such bytes;
  // "%2F" decodes to '/' and fails here.
  if (out.empty()) return std::nullopt;
  for (char c : out) {
    if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) return std::nullopt;
  }
  if (ends_in_a_number(out)) {
    const auto address = parse_ipv4(out);
    if (!address) return std::nullopt;
    out.clear();
    append_ipv4(out, *address);
    return HostKind::ipv4;
  }
  return HostKind::domain;
}

}  // namespace orvex::url::detail

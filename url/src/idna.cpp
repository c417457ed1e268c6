// Domain to ASCII: UTS #46 processing, with ICU for the mapping and the per-label validity
// checks. The name is mapped once, then split and each label checked on its own: ICU's whole-name
// calls rewrite the name in place label by label, which is quadratic in the number of labels.
// Punycode is coded here (ICU refuses labels over 1000 code points), and the Bidi rule is checked
// here because it spans the whole name. ICU documents its UTS46 and normalizer instances as
// immutable and safe for concurrent use once created, so one of each serves every thread.
#include "url/idna.h"

#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>

#include "punycode.h"
#include "utf8.h"

namespace orvex::url {
namespace {

// Errors the URL Standard does not treat as failures: CheckHyphens and VerifyDnsLength are off.
constexpr std::uint32_t kIgnoredErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// Checks one label at a time; the Bidi rule is left to BidiRule below.
const UIDNA* uts46() {
  static const UIDNA* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(
        UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &status);
    return U_SUCCESS(status) ? idna : nullptr;
  }();
  return instance;
}

// The UTS #46 mapping and normalization that ICU's IDNA applies first (disallowed code points
// become U+FFFD, which the label check rejects). Owned by ICU.
const UNormalizer2* uts46_mapping() {
  static const UNormalizer2* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* mapping = unorm2_getInstance(nullptr, "uts46", UNORM2_COMPOSE, &status);
    return U_SUCCESS(status) ? mapping : nullptr;
  }();
  return instance;
}

std::uint32_t direction_mask(UChar32 c) { return U_MASK(u_charDirection(c)); }

constexpr std::uint32_t kL = U_MASK(U_LEFT_TO_RIGHT);
constexpr std::uint32_t kR = U_MASK(U_RIGHT_TO_LEFT);
constexpr std::uint32_t kAL = U_MASK(U_RIGHT_TO_LEFT_ARABIC);
constexpr std::uint32_t kAN = U_MASK(U_ARABIC_NUMBER);
constexpr std::uint32_t kEN = U_MASK(U_EUROPEAN_NUMBER);
constexpr std::uint32_t kNSM = U_MASK(U_DIR_NON_SPACING_MARK);
constexpr std::uint32_t kNeutrals = U_MASK(U_EUROPEAN_NUMBER_SEPARATOR) |
                                    U_MASK(U_COMMON_NUMBER_SEPARATOR) |
                                    U_MASK(U_EUROPEAN_NUMBER_TERMINATOR) | U_MASK(U_OTHER_NEUTRAL) |
                                    U_MASK(U_BOUNDARY_NEUTRAL) | kNSM;

// The Bidi rule of RFC 5893, section 2. It binds every label of a name once any label is an RTL
// label (holds R, AL or AN), so each label's verdict is kept until the whole name is seen.
class BidiRule {
 public:
  void add_label(std::u16string_view label) {
    std::uint32_t first = 0, last = 0, all = 0;
    for (std::size_t i = 0; i < label.size();) {
      UChar32 c;
      U16_NEXT(label.data(), i, label.size(), c);
      const std::uint32_t direction = direction_mask(c);
      if (all == 0) first = direction;
      if (all == 0 || direction != kNSM) last = direction;
      all |= direction;
    }
    if ((all & (kR | kAL | kAN)) != 0) has_rtl_label_ = true;
    bool ok;
    if (first == kL) {
      ok = (all & ~(kL | kEN | kNeutrals)) == 0 && (last & (kL | kEN)) != 0;
    } else if (first == kR || first == kAL) {
      ok = (all & ~(kR | kAL | kAN | kEN | kNeutrals)) == 0 &&
           (last & (kR | kAL | kEN | kAN)) != 0 && (all & (kEN | kAN)) != (kEN | kAN);
    } else {
      ok = false;
    }
    if (!ok) all_labels_pass_ = false;
  }

  bool holds() const { return !has_rtl_label_ || all_labels_pass_; }

 private:
  bool has_rtl_label_ = false;
  bool all_labels_pass_ = true;
};

bool is_ascii(std::u16string_view text) {
  for (char16_t c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

std::u16string to_utf16(std::u32string_view code_points) {
  std::u16string out;
  out.reserve(code_points.size());
  for (char32_t c : code_points) {
    if (c > 0xFFFF) {
      out.push_back(static_cast<char16_t>(U16_LEAD(c)));
      out.push_back(static_cast<char16_t>(U16_TRAIL(c)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::u32string to_code_points(std::u16string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    UChar32 c;
    U16_NEXT(text.data(), i, text.size(), c);
    out.push_back(static_cast<char32_t>(c));
  }
  return out;
}

// Passes UTS #46 validity for a label already mapped (or decoded and found unchanged by the
// mapping), Bidi aside; ICU reports errors without the result text.
bool is_valid_label(const UIDNA* idna, std::u16string_view label) {
  UErrorCode status = U_ZERO_ERROR;
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  uidna_labelToUnicode(idna, label.data(), static_cast<std::int32_t>(label.size()), nullptr, 0,
                       &info, &status);
  if (U_FAILURE(status) && status != U_BUFFER_OVERFLOW_ERROR) return false;
  return (info.errors & ~kIgnoredErrors) == 0;
}

bool starts_with_ace_prefix(std::u16string_view label) { return label.starts_with(u"xn--"); }

// Appends the ASCII form of one non-empty mapped label; false when the label is not valid.
bool append_label(std::string& out, std::u16string_view label, const UIDNA* idna, BidiRule& bidi) {
  const bool ascii = is_ascii(label);
  if (ascii && !starts_with_ace_prefix(label)) {
    // Mapping has lower-cased it; every ASCII code point is valid without STD3 rules.
    for (char16_t c : label) out.push_back(static_cast<char>(c));
    bidi.add_label(label);
    return true;
  }
  if (starts_with_ace_prefix(label)) {
    if (!ascii) return false;
    std::string encoded;
    encoded.reserve(label.size() - 4);
    for (char16_t c : label.substr(4)) encoded.push_back(static_cast<char>(c));
    // It must decode, and to something that needed encoding: not empty, not all ASCII.
    const auto decoded = detail::punycode_decode(encoded);
    if (!decoded ||
        std::all_of(decoded->begin(), decoded->end(), [](char32_t c) { return c < 0x80; })) {
      return false;
    }
    const std::u16string unicode = to_utf16(*decoded);
    UErrorCode status = U_ZERO_ERROR;
    const UBool unchanged_by_mapping = unorm2_isNormalized(
        uts46_mapping(), unicode.data(), static_cast<std::int32_t>(unicode.size()), &status);
    if (U_FAILURE(status) || !unchanged_by_mapping) return false;
    // With CheckHyphens off, a decoded label must not look encoded once more.
    if (starts_with_ace_prefix(unicode) || !is_valid_label(idna, unicode)) return false;
    // A valid encoded label is kept as written (lower-cased by the mapping).
    out.append("xn--").append(encoded);
    bidi.add_label(unicode);
    return true;
  }
  if (!is_valid_label(idna, label)) return false;
  out.append("xn--");
  if (!detail::append_punycode(out, to_code_points(label))) return false;
  bidi.add_label(label);
  return true;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  if (detail::is_ascii(domain)) {
    // All-ASCII domains are accepted lower-cased whatever UTS #46 would say about their labels
    // (e.g. undecodable "xn--" labels): browsers accept them and so does the URL Standard.
    std::string out(domain);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    }
    if (out.empty()) return std::nullopt;
    return out;
  }
  const UIDNA* idna = uts46();
  const UNormalizer2* mapping = uts46_mapping();
  if (idna == nullptr || mapping == nullptr) return std::nullopt;
  std::string well_formed;
  if (!detail::is_valid_utf8(domain)) {
    detail::append_utf8_with_replacement(well_formed, domain);
    domain = well_formed;
  }
  if (domain.size() > static_cast<std::size_t>(INT32_MAX / 4)) return std::nullopt;

  // UTF-8 never takes fewer code units than UTF-16.
  std::u16string source(domain.size(), u'\0');
  std::int32_t source_length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8(source.data(), static_cast<std::int32_t>(source.size()), &source_length,
                domain.data(), static_cast<std::int32_t>(domain.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  source.resize(static_cast<std::size_t>(source_length));

  // Mapping can lengthen the text (one code point maps to up to 18), hence the second try.
  std::u16string mapped(source.size() + 16, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    const std::int32_t length =
        unorm2_normalize(mapping, source.data(), static_cast<std::int32_t>(source.size()),
                         mapped.data(), static_cast<std::int32_t>(mapped.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      mapped.assign(static_cast<std::size_t>(length), u'\0');
      continue;
    }
    if (U_FAILURE(status)) return std::nullopt;
    mapped.resize(static_cast<std::size_t>(length));
    break;
  }

  // Mapping turns every label separator into U+002E, so the labels are what lies between dots.
  std::string out;
  out.reserve(mapped.size());
  BidiRule bidi;
  const std::u16string_view name = mapped;
  for (std::size_t start = 0;;) {
    const std::size_t dot = name.find(u'.', start);
    const std::u16string_view label =
        name.substr(start, dot == std::u16string_view::npos ? dot : dot - start);
    if (!label.empty() && !append_label(out, label, idna, bidi)) return std::nullopt;
    if (dot == std::u16string_view::npos) break;
    out.push_back('.');
    start = dot + 1;
  }
  if (!bidi.holds() || out.empty()) return std::nullopt;
  return out;
}

}  // namespace orvex::url

// Domain to ASCII through ICU's UTS #46 implementation. One ICU IDNA object serves every thread:
// ICU documents UTS46 instances as immutable and safe for concurrent use once created.
#include "url/idna.h"

#include <unicode/uidna.h>

#include <array>

#include "utf8.h"

namespace orvex::url {
namespace {

// Errors the URL Standard does not treat as failures: CheckHyphens and VerifyDnsLength are off.
constexpr std::uint32_t kIgnoredErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

const UIDNA* uts46() {
  static const UIDNA* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &status);
    return U_SUCCESS(status) ? idna : nullptr;
  }();
  return instance;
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
  if (idna == nullptr) return std::nullopt;
  std::string input;
  if (!detail::is_valid_utf8(domain)) {
    detail::append_utf8_with_replacement(input, domain);
    domain = input;
  }
  if (domain.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;

  std::array<char, 256> stack_buffer;
  std::string heap_buffer;
  char* dest = stack_buffer.data();
  std::int32_t capacity = static_cast<std::int32_t>(stack_buffer.size());
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const std::int32_t length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<std::int32_t>(domain.size()), dest,
                               capacity, &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      heap_buffer.resize(static_cast<std::size_t>(length) + 1);
      dest = heap_buffer.data();
      capacity = static_cast<std::int32_t>(heap_buffer.size());
      continue;
    }
    if (U_FAILURE(status)) return std::nullopt;
    if ((info.errors & ~kIgnoredErrors) != 0) return std::nullopt;
    if (length == 0) return std::nullopt;
    return std::string(dest, static_cast<std::size_t>(length));
  }
  return std::nullopt;
}

}  // namespace orvex::url

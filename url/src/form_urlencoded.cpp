// application/x-www-form-urlencoded parsing.
#include "url/form_urlencoded.h"

#include "percent_encoding.h"
#include "utf8.h"

namespace orvex::url {
namespace {

// Turns '+' into a space before percent-decoding, so "%2B" still decodes to '+'. The decoded bytes
// then pass through UTF-8 repair into a new string; `bytes` is caller-owned scratch, cleared here
// so one buffer serves every call.
std::string decode_form_part(std::string_view part, std::string& bytes) {
  bytes.clear();
  std::string plus_free;
  if (part.find('+') != std::string_view::npos) {
    plus_free.assign(part);
    for (char& c : plus_free) {
      if (c == '+') c = ' ';
    }
    part = plus_free;
  }
  detail::append_percent_decoded(bytes, part);
  std::string out;
  detail::append_utf8_with_replacement(out, bytes);
  return out;
}

}  // namespace

std::vector<FormPair> parse_form_urlencoded(std::string_view input) {
  std::vector<FormPair> pairs;
  std::string bytes;
  std::size_t start = 0;
  // Using <= lets the text after the last '&' be read. Empty segments are skipped, as in "" or
  // "a&&b". For example, "a=1&b" yields ("a","1") and ("b","").
  while (start <= input.size()) {
    std::size_t end = input.find('&', start);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view sequence = input.substr(start, end - start);
    if (!sequence.empty()) {
      const std::size_t equals = sequence.find('=');
      const std::string_view name = sequence.substr(0, equals);
      const std::string_view value =
          equals == std::string_view::npos ? std::string_view{} : sequence.substr(equals + 1);
      std::string decoded_name = decode_form_part(name, bytes);
      std::string decoded_value = decode_form_part(value, bytes);
      pairs.emplace_back(std::move(decoded_name), std::move(decoded_value));
    }
    start = end + 1;
  }
  return pairs;
}

}  // namespace orvex::url

// application/x-www-form-urlencoded parsing, as for a query string or a form body.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvex::url {

using FormPair = std::pair<std::string, std::string>;

// Splits `input` on '&', drops empty pieces, cuts each at its first '=', turns '+' into a space,
// percent-decodes, and decodes the bytes as UTF-8 (invalid sequences become U+FFFD, a leading BOM
// is kept). Names and values come back in input order, duplicates included.
std::vector<FormPair> parse_form_urlencoded(std::string_view input);

}  // namespace orvex::url

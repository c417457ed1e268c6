// application/x-www-form-urlencoded bodies and queries, as the device-authorisation exchange
// sends them: encoding on the worker side, decoding on the stand-in service's side.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using FormFields = std::vector<std::pair<std::string, std::string>>;

// Percent-encodes every byte outside A-Z a-z 0-9 - . _ * and writes space as '+'.
std::string form_encode(const FormFields& fields);

// Splits at '&' and '=', turns '+' into space and decodes %XX; a malformed escape stays as it is.
// When a name repeats, the first value wins.
std::map<std::string, std::string> form_decode(std::string_view text);

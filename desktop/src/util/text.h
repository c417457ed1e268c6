// UTF-8 and white-space helpers shared by the environment rules, the log and the URL policy.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvex {

bool is_valid_utf8(std::string_view bytes);

// Decodes bytes as UTF-8 with every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The text with every control character (C0, DEL, C1), line or paragraph separator and invalid
// sequence replaced by U+FFFD, so that it stays on one line wherever it is written.
std::string without_control_characters(std::string_view bytes);

// The Unicode White_Space property.
bool is_unicode_white_space(char32_t code_point);

// Removes Unicode white space; the input must be valid UTF-8.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);

// Splits valid UTF-8 text at runs of Unicode white space; no piece is empty.
std::vector<std::string_view> split_white_space(std::string_view text);

// The operating system's description of an error number, then " (os error N)".
std::string os_error_text(int error_number);

}  // namespace orvex

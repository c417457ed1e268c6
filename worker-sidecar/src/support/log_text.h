// Text from the outside (a request target from any local caller) made safe for one log line.
#pragma once

#include <string>
#include <string_view>

// Control characters (C0, DEL, C1), the Unicode line and paragraph separators and bytes that are
// not UTF-8 are written as \xHH per byte, and a backslash as \\, so the text cannot start a new
// line in the log or pass itself off as an escape.
std::string escape_for_log(std::string_view text);

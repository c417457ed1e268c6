// Line output of the worker runs. The application reads both streams line by line while the run
// is going, so every line is flushed as soon as it is written. Write failures (the reader has
// gone) are ignored: a daemon whose supervisor vanished keeps serving.
#pragma once

#include <string_view>

void print_line(std::string_view line);        // standard output
void print_error_line(std::string_view line);  // standard error

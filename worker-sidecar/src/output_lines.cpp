// Flushed line output; see output_lines.h.
#include "output_lines.h"

#include <cstdio>
#include <string>

namespace {

void write_line(std::FILE* stream, std::string_view line) {
  // Joining the line and its newline into one buffer writes both with a single fwrite.
  std::string text(line);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
  // Clears the error flag a failed write leaves, so later lines are still attempted.
  std::clearerr(stream);
}

}  // namespace

void print_line(std::string_view line) { write_line(stdout, line); }
void print_error_line(std::string_view line) { write_line(stderr, line); }

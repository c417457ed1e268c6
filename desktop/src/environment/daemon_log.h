// The daemon log's writer. Every line a worker run prints is handed to one thread of its own,
// which writes the lines in the order they were handed over, each with its own open, write and
// close (`write_log_line`). Supervision never waits on the file system: a log that blocks (a hung
// network home) holds up only that thread, and the process still ends while it waits.
//
// Memory is bounded: while the writer is held up, lines wait in a queue of at most
// `log_queue_limit_bytes`. Lines beyond it are dropped and counted, and where they would have
// been the log gets one line saying how many are missing.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "environment/paths.h"

namespace orvex {

inline constexpr std::size_t log_queue_limit_bytes = 16 << 20;

// Hands one line to the writer and returns at once; never fails visibly.
void append_log(std::string_view text, Trim trim = Trim::trailing_white_space);

// Waits until every line handed over so far has been written; false when `timeout` passed first.
bool flush_log(std::chrono::milliseconds timeout);

// Holds the writer before its next line, as a log on a hung file system does, until released; the
// lines handed over meanwhile wait in the queue. Tests use it: nothing else here blocks on demand
// (a FIFO in place of the log is refused by the log's open).
void hold_log_writer();
void release_log_writer();

// The line written in place of `count` dropped lines.
std::string dropped_lines_note(std::uint64_t count);

}  // namespace orvex

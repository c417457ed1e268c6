// The daemon log's writer. Every line a worker run prints is handed to one thread of its own,
// which writes the lines in the order they were handed over: all the lines waiting at that moment
// in one open–write–close, rotating the files as it goes (log_files.h). Supervision never waits
// on the file system: a log that blocks (a hung network home) holds up only that thread, and the
// process still ends while it waits.
//
// Memory is bounded: lines wait in a queue of at most `log_queue_limit_bytes`. The worker's
// output reader waits for room (`append_log_when_room`) without holding a thread, so a worker
// printing faster than the log is written waits on its pipe, as it would on a terminal, and
// nothing is lost. Only when the writer has made no progress for the stall limit (a hung file
// system) are lines dropped and counted, and where they would have been the log gets one line
// saying how many are missing; that way a hung log stalls the worker for the stall limit at most.
// `append_log` never waits: the few lines of the application's own go in, or are dropped and
// counted, at once.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "environment/paths.h"

namespace orvex {

inline constexpr std::size_t log_queue_limit_bytes = 16 << 20;

// How long the writer may make no progress before lines are dropped; `ORVEX_LOG_STALL_MS`, when
// set to a number of milliseconds, replaces it (read afresh on each wait).
inline constexpr std::chrono::milliseconds log_stall_limit{5000};

// Hands one line to the writer and returns at once; never fails visibly.
void append_log(std::string_view text, Trim trim = Trim::trailing_white_space);

// Hands one line to the writer once the queue has room for it, or at once when the writer has made
// no progress for the stall limit (the line is then dropped and counted). Waits on the calling
// task's executor; never blocks a thread.
boost::asio::awaitable<void> append_log_when_room(std::string_view text,
                                                  Trim trim = Trim::trailing_white_space);

// Waits until every line handed over so far has been written; false when `timeout` passed first.
bool flush_log(std::chrono::milliseconds timeout);

// Holds the writer before its next batch, as a log on a hung file system does, until released;
// the lines handed over meanwhile wait in the queue. Tests use it: nothing else here blocks on
// demand (a FIFO in place of the log is refused by the log's open).
void hold_log_writer();
void release_log_writer();

// The line written in place of `count` dropped lines.
std::string dropped_lines_note(std::uint64_t count);

}  // namespace orvex

// The output reader: one task per worker launch that copies every output line into the daemon log
// and reports the launch's termination to whoever launched it. It owns nothing but the launch's
// event stream, and it never touches the status record.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <string>

#include "platform/process.h"

namespace orvex {

// Called once with the termination event, after every line before it was handed to the log.
using TerminationCallback = std::function<void(const ProcessEvent&)>;

// Copies every output line of one launch into the daemon log until the stream ends. While the
// log's queue is full it waits (asynchronously) before reading on, so the worker waits on its
// pipe; lines are dropped, with a note, only once the log's writer is stalled (daemon_log.h).
boost::asio::awaitable<void> read_worker_output(ProcessEvents events,
                                                TerminationCallback on_termination = {});

// Decodes one output line as UTF-8 (invalid sequences become U+FFFD), hands it to the daemon log
// at once (dropped and counted when the log's queue is full) and answers the decoded text. A piece
// of an over-long line keeps its trailing white space: only the line's real end is trimmed.
std::string log_output_line(const ProcessEvent& event);

}  // namespace orvex

// Starting and stopping the worker daemon: launch one if none answers, hold its handle, copy its
// output into the daemon log, wait a bounded time for its first healthy answer; ask it to shut
// down over HTTP, then kill the process this application launched.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <string>

#include "state/snapshot_store.h"
#include "util/process.h"

namespace orvex {

inline constexpr int start_probe_attempts = 30;
inline constexpr std::chrono::milliseconds start_probe_pause{500};
inline constexpr std::chrono::seconds shutdown_time_limit{2};

boost::asio::awaitable<SnapshotResult> start_assistant(App& app, DesktopState& state);
boost::asio::awaitable<SnapshotResult> stop_assistant(App& app, DesktopState& state);

// Copies every output line of one launch into the daemon log until the stream ends.
boost::asio::awaitable<void> read_worker_output(ProcessEvents events);

// Decodes one output line as UTF-8 (invalid sequences become U+FFFD), hands it to the daemon log
// and answers the decoded text. A piece of an over-long line keeps its trailing white space: only
// the line's real end is trimmed.
std::string log_output_line(const ProcessEvent& event);

}  // namespace orvex

// Starting and stopping the worker daemon: launch one if none answers, hold its handle, copy its
// output into the daemon log, wait a bounded time for its first healthy answer; ask it to shut
// down over HTTP, then kill the process this application launched.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <string>

#include "platform/process.h"
#include "state/snapshot_store.h"
#include "worker/output_reader.h"
#include "worker/supervisor.h"

namespace orvex {

inline constexpr int start_probe_attempts = 30;
inline constexpr std::chrono::milliseconds start_probe_pause{500};
inline constexpr std::chrono::seconds shutdown_time_limit{2};

// The operations themselves; callers pass through the lifecycle queue (worker/supervisor.h) so
// that they never overlap. A start that launched or adopted a daemon marks the worker as one that
// should run; a stop asked for after `request` ends its wait (or spares its launch), and the
// record is then the stop's to write.
boost::asio::awaitable<SnapshotResult> start_assistant(App& app, DesktopState& state,
                                                       StartRequest request);
boost::asio::awaitable<SnapshotResult> start_assistant(App& app, DesktopState& state);
// Asks the daemon to shut down, kills the process this copy launched, and waits (bounded) until
// the port is free, so a start that follows never meets the old daemon.
boost::asio::awaitable<SnapshotResult> stop_assistant(App& app, DesktopState& state);

}  // namespace orvex

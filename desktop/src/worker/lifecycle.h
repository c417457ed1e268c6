// Starting and stopping the worker daemon: launch one if none answers, hold its handle, copy its
// output into the daemon log, wait a bounded time for its first healthy answer; ask it to shut
// down over HTTP, then kill the process this application launched.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <string>

#include "state/snapshot_store.h"
#include "util/process.h"
#include "worker/output_reader.h"

namespace orvex {

inline constexpr int start_probe_attempts = 30;
inline constexpr std::chrono::milliseconds start_probe_pause{500};
inline constexpr std::chrono::seconds shutdown_time_limit{2};

boost::asio::awaitable<SnapshotResult> start_assistant(App& app, DesktopState& state);
boost::asio::awaitable<SnapshotResult> stop_assistant(App& app, DesktopState& state);

}  // namespace orvex

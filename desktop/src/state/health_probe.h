// Whether the local worker is alive, and what it can do, learnt only by asking its health
// endpoint; and the refresh that maps the answer (or its absence) onto the status record.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "environment/paths.h"
#include "state/snapshot_store.h"

namespace orvex {

struct WorkerHealth {
  std::string status;
  std::uint64_t uptime_ms = 0;
  std::optional<std::string> worker_name;
  std::optional<std::vector<std::string>> providers;
};

inline constexpr std::chrono::milliseconds probe_time_limit{800};

// Strict decoding: one JSON object, no key twice, `status` a string, `uptimeMs` an integer in
// [0, 2^64), `workerName` null/absent/string, `providers` null/absent/array of strings; other keys
// ignored. Anything else is no answer.
std::optional<WorkerHealth> decode_worker_health(std::string_view body);

// One probe of GET http://127.0.0.1:<port>/health with a fresh connection and one 800 ms limit over
// the whole exchange. Never through a proxy. Any failure yields nothing. It believes whoever
// answers: the application asks through `read_health`.
boost::asio::awaitable<std::optional<WorkerHealth>> probe_health(std::uint16_t port = health_port);

// Whether the socket listening on 127.0.0.1:`port` belongs to this user. Another user may bind the
// worker's port first and answer anything; such a port, or one whose owner cannot be read, counts
// as nobody answering, and the daemon log says why once until the port is this user's again.
bool port_held_by_this_user(App& app, std::uint16_t port = health_port);

// The application's probe of its worker: `probe_health` of the worker's port, only when the port
// is held by this user.
boost::asio::awaitable<std::optional<WorkerHealth>> read_health(App& app);

StoreResult apply_health(App& app, DesktopState& state, WorkerHealth health);

// `apply_health`, then a fresh copy of the record: what a caller that got an answer returns.
SnapshotResult record_health(App& app, DesktopState& state, WorkerHealth health);

// Probes and updates the record; answers a fresh copy of it.
boost::asio::awaitable<SnapshotResult> refresh_snapshot(App& app, DesktopState& state);

}  // namespace orvex

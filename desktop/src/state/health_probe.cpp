#include "state/health_probe.h"

#include <nlohmann/json.hpp>
#include <set>

#include "core/app.h"
#include "environment/daemon_log.h"
#include "environment/paths.h"
#include "util/language.h"
#include "util/loopback_http.h"

namespace orvex {

namespace {

using json = nlohmann::json;

// Finds keys that occur twice in the top-level object; the document object model would keep only
// the last of them silently.
class DuplicateKeyCheck : public nlohmann::json_sax<json> {
 public:
  bool duplicate = false;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    ++depth_;
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool key(string_t& name) override {
    if (depth_ == 1 && !seen_.insert(name).second) duplicate = true;
    return !duplicate;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  int depth_ = 0;
  std::set<std::string> seen_;
};

}  // namespace

std::optional<WorkerHealth> decode_worker_health(std::string_view body) {
  DuplicateKeyCheck check;
  if (!json::sax_parse(body, &check) || check.duplicate) return std::nullopt;
  const json document = json::parse(body, nullptr, false);
  if (!document.is_object()) return std::nullopt;

  WorkerHealth health;
  const auto status = document.find("status");
  if (status == document.end() || !status->is_string()) return std::nullopt;
  health.status = status->get<std::string>();
  // Only a plain non-negative integer that fits in 64 bits: the parser reads fractions, exponents
  // and larger values as floating point, and negative ones as signed.
  const auto uptime = document.find("uptimeMs");
  if (uptime == document.end() || !uptime->is_number_unsigned()) return std::nullopt;
  health.uptime_ms = uptime->get<std::uint64_t>();
  if (const auto name = document.find("workerName"); name != document.end() && !name->is_null()) {
    if (!name->is_string()) return std::nullopt;
    health.worker_name = name->get<std::string>();
  }
  if (const auto list = document.find("providers"); list != document.end() && !list->is_null()) {
    if (!list->is_array()) return std::nullopt;
    std::vector<std::string> providers;
    for (const auto& id : *list) {
      if (!id.is_string()) return std::nullopt;
      providers.push_back(id.get<std::string>());
    }
    health.providers = std::move(providers);
  }
  return health;
}

boost::asio::awaitable<std::optional<WorkerHealth>> probe_health(std::uint16_t port) {
  auto response = co_await loopback_request(HttpMethod::get, port, "/health", probe_time_limit);
  if (!response || (response->status >= 400 && response->status <= 599)) co_return std::nullopt;
  co_return decode_worker_health(response->body);
}

bool port_held_by_this_user(App& app, std::uint16_t port) {
  const auto owner = app.platform.loopback_listener_owner(port);
  if (owner && owner->holder != ListenerOwner::Holder::another_user) {
    if (owner->holder == ListenerOwner::Holder::this_user) app.state.port_distrust_logged = false;
    return owner->holder == ListenerOwner::Holder::this_user;
  }
  if (!app.state.port_distrust_logged.exchange(true)) {
    const std::string address = "127.0.0.1:" + std::to_string(port);
    append_log(owner ? fill(tr("Orvex Hub：端口 {} 被另一个用户（uid {}）占用，不采信它的回答。"),
                            {address, std::to_string(owner->uid)})
                     : fill(tr("Orvex Hub：无法确认端口 {} 的所有者（{}），不采信它的回答。"),
                            {address, owner.error()}));
  }
  return false;
}

boost::asio::awaitable<std::optional<WorkerHealth>> read_health(App& app) {
  // Asked before connecting, so nothing, not even a request, goes to another user's socket.
  if (!port_held_by_this_user(app)) co_return std::nullopt;
  co_return co_await probe_health(health_port);
}

StoreResult apply_health(App& app, DesktopState& state, WorkerHealth health) {
  return update_snapshot(app, state, [&health](AssistantSnapshot& s) {
    s.status = std::move(health.status);
    s.configured = true;
    s.providers = health.providers ? std::move(*health.providers) : std::vector<std::string>{};
    s.worker_name = std::move(health.worker_name);
    s.uptime_ms = health.uptime_ms;
    s.last_error.reset();
    s.setup_message.reset();
  });
}

SnapshotResult record_health(App& app, DesktopState& state, WorkerHealth health) {
  if (auto applied = apply_health(app, state, std::move(health)); !applied) {
    return std::unexpected(applied.error());
  }
  return snapshot_from_state(state);
}

boost::asio::awaitable<SnapshotResult> refresh_snapshot(App& app, DesktopState& state) {
  auto health = co_await read_health(app);
  if (health) {
    state.supervision.with_facts([](SupervisionFacts& f) { f.failed_probes = 0; });
    co_return record_health(app, state, std::move(*health));
  }
  // While the worker should run, supervision decides what a silence means: the record keeps the
  // failure it already shows while a restart is planned or was given up, and an adopted daemon's
  // silences are counted and judged by the supervisor (ended after the second in a row).
  const bool keep_status = state.supervision.with_facts([](SupervisionFacts& f) {
    ++f.failed_probes;
    return f.should_run && (f.restart_pending || f.gave_up || f.current_launch == 0);
  });
  const bool profile_exists = profile_is_set_up();
  if (auto updated =
          update_snapshot(app, state, mutation::probe_failed(profile_exists, keep_status));
      !updated) {
    co_return std::unexpected(updated.error());
  }
  co_return snapshot_from_state(state);
}

}  // namespace orvex

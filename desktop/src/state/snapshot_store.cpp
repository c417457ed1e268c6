/*
 * Keeps the status record in a locked optional slot that is reached only through with_slot.
 * Callers read a copy, apply a mutation or replace it whole. Each copy taken under the lock is
 * published after the lock is released, first to the tray and notifications, then to the page. The
 * first record at start-up is stored without publishing.
 */
#include "state/snapshot_store.h"

#include "core/app.h"
#include "state/tray_status.h"
#include "util/language.h"

namespace orvex {

namespace {

// Runs `work` on the locked slot. A holder that throws poisons the lock; the failure comes back as
// the lock-failure text like every later use of the slot.
template <class Work>
auto with_slot(DesktopState& state, Work&& work) -> std::expected<AssistantSnapshot, std::string> {
  try {
    auto guard = state.snapshot.lock();
    if (guard.poisoned()) return std::unexpected(lock_error(std::move(guard)));
    return work(*guard);
  } catch (...) {
    return std::unexpected(std::string(poisoned_lock_text));
  }
}

}  // namespace

SnapshotResult snapshot_from_state(DesktopState& state) {
  // An empty slot means no record has been stored yet, which is the case before
  // store_first_snapshot runs in setup.
  return with_slot(state, [](std::optional<AssistantSnapshot>& slot) -> SnapshotResult {
    if (!slot) return std::unexpected(tr(not_initialised_text));
    return *slot;
  });
}

StoreResult publish_snapshot(App& app, const AssistantSnapshot& record) {
  show_record_outside_the_window(app, record);
  return app.platform.emit(snapshot_event, to_json(record));
}

bool current_auto_launch(App& app) {
  auto enabled = app.platform.is_auto_launch_enabled();
  return enabled.has_value() && *enabled;
}

StoreResult update_snapshot(App& app, DesktopState& state, const Mutation& mutation) {
  // The copy is taken under the lock and published only after with_slot returns, so the lock is
  // not held while the tray, notifications and page are updated.
  auto copy = with_slot(state, [&](std::optional<AssistantSnapshot>& slot) -> SnapshotResult {
    if (!slot) return std::unexpected(tr(not_initialised_text));
    mutation(*slot);
    return *slot;
  });
  if (!copy) return std::unexpected(copy.error());
  return publish_snapshot(app, *copy);
}

StoreResult replace_snapshot(App& app, DesktopState& state, const AssistantSnapshot& record) {
  auto stored = with_slot(state, [&](std::optional<AssistantSnapshot>& slot) -> SnapshotResult {
    slot = record;
    return record;
  });
  if (!stored) return std::unexpected(stored.error());
  return publish_snapshot(app, record);
}

StoreResult store_first_snapshot(DesktopState& state, AssistantSnapshot record) {
  auto stored = with_slot(state, [&](std::optional<AssistantSnapshot>& slot) -> SnapshotResult {
    slot = std::move(record);
    return *slot;
  });
  if (!stored) return std::unexpected(stored.error());
  return {};
}

namespace mutation {

void starting(AssistantSnapshot& s) {
  s.status = status_word::starting;
  s.configured = true;
  s.last_error.reset();
}

void start_timed_out(AssistantSnapshot& s) {
  s.status = status_word::error;
  s.last_error = tr(start_timeout_text);
}

Mutation start_failed(std::string_view detail) {
  // The message is translated and filled once, when the mutation is made, not each time it is
  // applied.
  return [message = fill(tr(start_failed_text), {detail})](AssistantSnapshot& s) {
    s.status = status_word::error;
    s.last_error = message;
  };
}

void stopped(AssistantSnapshot& s) {
  // The word chosen follows is_configured; uptime and the setup hint are cleared, but last_error
  // is left as it was.
  s.status = s.is_configured() ? status_word::stopped : status_word::unconfigured;
  s.uptime_ms.reset();
  s.setup_message.reset();
}

void connecting(AssistantSnapshot& s) {
  s.status = status_word::connecting;
  s.last_error.reset();
  s.setup_message = tr(connecting_hint_text);
}

Mutation connection_failed(std::string message) {
  return [message = std::move(message)](AssistantSnapshot& s) {
    s.status = status_word::error;
    s.last_error = message;
    s.setup_message.reset();
  };
}

void connected(AssistantSnapshot& s) {
  // Status goes back to starting rather than a running word: only a later health answer, through
  // apply_health, sets the worker's own status.
  s.status = status_word::starting;
  s.configured = true;
  s.setup_message.reset();
}

Mutation worker_failed(std::string message) {
  return [message = std::move(message)](AssistantSnapshot& s) {
    s.status = status_word::error;
    s.last_error = message;
    s.uptime_ms.reset();
  };
}

Mutation probe_failed(bool profile_exists, bool keep_status) {
  // configured follows whether a profile exists now. The status changes only when keep_status is
  // false and the record shows neither starting nor connecting. For example, a record with a
  // profile that shows running becomes stopped and loses its uptime, while an error record with
  // keep_status true stays error.
  return [profile_exists, keep_status](AssistantSnapshot& s) {
    if (profile_exists) {
      s.configured = true;
    } else {
      s.configured.reset();
    }
    if (!keep_status && s.status != status_word::starting && s.status != status_word::connecting) {
      s.status = profile_exists ? status_word::stopped : status_word::unconfigured;
      s.uptime_ms.reset();
    }
  };
}

Mutation auto_launch_switched(bool enabled) {
  return [enabled](AssistantSnapshot& s) { s.auto_launch = enabled; };
}

}  // namespace mutation

}  // namespace orvex

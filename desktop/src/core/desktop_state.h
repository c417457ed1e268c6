// The application's one shared state: the status record, the handle of the worker process this
// application launched last and what supervision knows of the worker, each behind its own lock.
// Every lock is held only for short in-memory work (and, for `child`, a kill); no code holds two
// of them at once.
#pragma once

#include <atomic>
#include <memory>
#include <optional>

#include "core/assistant_snapshot.h"
#include "core/notification_rules.h"
#include "core/poisonable_mutex.h"
#include "core/supervision.h"

namespace orvex {

class ProcessHandle;  // owned by the worker unit; releasing it never ends the process

struct DesktopState {
  DesktopState();
  ~DesktopState();
  PoisonableMutex<std::optional<AssistantSnapshot>> snapshot;
  PoisonableMutex<std::unique_ptr<ProcessHandle>> child;
  Supervision supervision;
  // What the tray shows now, so it changes only when the record's look does.
  PoisonableMutex<std::optional<TrayStatus>> tray_status;
  PoisonableMutex<NotificationRules> notifications{
      NotificationRules(NotificationRules::Clock::now())};
  std::atomic<bool> window_focused{false};
  // Set while the worker's port is held by a socket this user does not own (or whose owner cannot
  // be read), so the daemon log says why its answers are ignored once, not at every probe.
  std::atomic<bool> port_distrust_logged{false};
};

}  // namespace orvex

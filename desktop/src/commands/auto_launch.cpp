// The launch-at-login command: the operating-system call comes first and outside the record's
// lock; the event goes out after the lock is released; the answer is a fresh read.
#include "commands/auto_launch.h"

#include "core/app.h"

namespace orvex {

SnapshotResult set_auto_launch(App& app, DesktopState& state, bool enabled) {
  const Status switched =
      enabled ? app.platform.enable_auto_launch() : app.platform.disable_auto_launch();
  if (!switched) return std::unexpected(switched.error());
  // The store's update takes the lock only for the change and the copy, and publishes after it.
  if (auto updated = update_snapshot(app, state, mutation::auto_launch_switched(enabled));
      !updated) {
    return std::unexpected(updated.error());
  }
  return snapshot_from_state(state);
}

}  // namespace orvex

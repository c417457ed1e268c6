// The launch-at-login switch behind the page's check box. The operating system keeps the setting;
// the record's `autoLaunch` mirrors what was last set. Runs on the main thread.
#pragma once

#include "state/snapshot_store.h"

namespace orvex {

// Enables or disables the login item, then records `enabled` and publishes the record. A failure
// of the login-item facility changes nothing and comes back as the facility's own text.
SnapshotResult set_auto_launch(App& app, DesktopState& state, bool enabled);

}  // namespace orvex

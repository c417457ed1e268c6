// What the tray and the desktop's notifications say of the record. Every published record passes
// here: the tray changes only when its look (badge or sentence) changes, never on each refresh,
// and the notification rules see every record.
#pragma once

#include <functional>

#include "core/assistant_snapshot.h"
#include "platform/platform.h"

namespace orvex {

struct App;

// The badge and the page's own title for the record's status: "running" is ready; "starting" and
// "connecting" busy; "stopped" and "unconfigured" idle; "error" and any word the page does not
// know need attention.
TrayStatus tray_status_of(const AssistantSnapshot& record);

// Builds the tray through `create` with the look of the current record, and remembers it. A record
// published meanwhile waits, so the tray never starts from a look older than the record.
Status build_tray(App& app, const std::function<Status(TrayStatus)>& create);

// Hands the tray its new look when it changed, and the notification rules the record.
void show_record_outside_the_window(App& app, const AssistantSnapshot& record);

inline constexpr const char* unknown_status_sentence = "本地助手状态未知";

}  // namespace orvex

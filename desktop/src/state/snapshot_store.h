// The only way the status record changes: read a copy, update in place, replace whole. Every
// change is published to the page as "assistant:snapshot-changed" after the lock is released.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "core/assistant_snapshot.h"
#include "core/desktop_state.h"

namespace orvex {

struct App;

inline constexpr const char* snapshot_event = "assistant:snapshot-changed";
inline constexpr const char* poisoned_lock_text = "poisoned lock: another task failed inside";
inline constexpr const char* not_initialised_text = "桌面状态尚未初始化";

using SnapshotResult = std::expected<AssistantSnapshot, std::string>;
using StoreResult = std::expected<void, std::string>;
using Mutation = std::function<void(AssistantSnapshot&)>;

// Releases a poisoned guard and answers the lock-failure text.
template <class Guard>
std::string lock_error(Guard&& guard) {
  guard.unlock();
  return poisoned_lock_text;
}

SnapshotResult snapshot_from_state(DesktopState& state);
StoreResult update_snapshot(App& app, DesktopState& state, const Mutation& mutation);
StoreResult replace_snapshot(App& app, DesktopState& state, const AssistantSnapshot& record);

// Stores a record without publishing it: the first record at start-up, which the page asks for.
StoreResult store_first_snapshot(DesktopState& state, AssistantSnapshot record);

// Sends the record to every listening window.
StoreResult publish_snapshot(App& app, const AssistantSnapshot& record);

// The login state a fresh record starts from: what the login-item facility says now; a failure to
// read it counts as off.
bool current_auto_launch(App& app);

// The named changes callers apply through `update_snapshot`.
namespace mutation {
void starting(AssistantSnapshot& s);              // start, first probe unanswered
void start_timed_out(AssistantSnapshot& s);       // start, no healthy answer in time
Mutation start_failed(std::string_view detail);   // start, nothing could be launched
void stopped(AssistantSnapshot& s);               // stop
void connecting(AssistantSnapshot& s);            // connection flow begins
Mutation connection_failed(std::string message);  // setup run ended without a profile
void connected(AssistantSnapshot& s);             // setup run left a profile
Mutation worker_failed(std::string message);      // the worker ended unexpectedly, or gave up
// Refresh without an answer; `keep_status` while supervision already knows better (a restart is
// planned, or an adopted daemon missed its first probe).
Mutation probe_failed(bool profile_exists, bool keep_status = false);
Mutation auto_launch_switched(bool enabled);  // login item switched
}  // namespace mutation

inline constexpr const char* start_timeout_text = "本地助手启动时间过长，请打开日志后重试。";
// With the facility's own text (a missing or unusable worker executable).
inline constexpr const char* start_failed_text = "本地助手无法启动：{}";
inline constexpr const char* connecting_hint_text = "请在浏览器中完成工作区授权。";

}  // namespace orvex

// Connecting this computer to a workspace: drives the worker's one-time setup run, opens the first
// allowed authorisation link it prints, copies its output into the daemon log, and afterwards
// either starts the daemon or records a user-facing failure message. Only the profile file left
// after the run decides success.
//
// The setup run's handle belongs to the call alone: it never goes into the `child` slot, so stop,
// restart, quit and the exit handler do not end it. Releasing it closes the run's standard input
// and does not end the run.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "state/snapshot_store.h"

namespace orvex {

inline constexpr std::string_view setup_timed_out_text = "连接已超时，请重新开始。";
inline constexpr std::string_view setup_network_text = "暂时无法连接 Orvex Hub，请检查网络后重试。";
inline constexpr std::string_view setup_incomplete_text = "连接没有完成，请重试。";
inline constexpr std::string_view default_host_part = "这台电脑";
inline constexpr std::string_view worker_name_suffix = " · Orvex Hub";

// The message for the last standard-error line of a failed run: plain, case-sensitive substring
// search, time-out words first, then network words.
std::string friendly_setup_error(const std::optional<std::string>& detail);

// `HOSTNAME` exactly as set (even empty) when present and valid UTF-8, else "这台电脑"; then
// " · Orvex Hub".
std::string setup_worker_name();

// Runs until the setup run's output streams end; has no time limit of its own. Answers the record,
// which carries the failure message in `lastError` when the run left no profile, or an error text
// when the store, the launch or the opener failed. Whenever the run could not start or the link
// could not be opened, the record leaves "connecting" for "error", and a run whose link could not
// be opened is ended.
boost::asio::awaitable<SnapshotResult> connect_assistant(App& app, DesktopState& state);

}  // namespace orvex

// Keeping the worker running: every lifecycle operation asked for by the page, the tray, the
// start-up task or the connection flow passes through one queue, one at a time, in the order
// asked; a daemon that ends without being asked to is noticed at once (its launch reports the
// exit; an adopted one fails two probes in a row), said so in the record and the log, and started
// again after a back-off of 1, 2, 4 … 60 s, until it has ended 5 times within 10 minutes.
//
// A stop, restart or quit ends the bounded wait of a start asked for before it; quit and the exit
// path end supervision for good. The facts live in `DesktopState::supervision`.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/process.h"
#include "state/snapshot_store.h"

namespace orvex {

// The number of stops asked for when a start was asked for: a later stop supersedes the start.
struct StartRequest {
  std::uint64_t stop_requests = 0;
};
StartRequest start_request(DesktopState& state);
bool stop_asked_since(DesktopState& state, const StartRequest& request);

// The page's and the start-up task's operations. A start, restart, stop (and a connection, see
// `ConnectionUnderWay`) cancels a pending automatic restart and starts the back-off afresh.
boost::asio::awaitable<SnapshotResult> supervised_start(App& app);
boost::asio::awaitable<SnapshotResult> supervised_stop(App& app);
boost::asio::awaitable<SnapshotResult> supervised_restart(App& app);
// The start at the end of a successful connection: its turn in the queue, no reset.
boost::asio::awaitable<SnapshotResult> supervised_start_after_connection(App& app);
// Stops the worker in its turn, then ends the application with status 0.
boost::asio::awaitable<void> quit_after_stop(App& app);
// The exit path (any thread): no restart is started any more.
void end_supervision(App& app);
// Stops the worker in its turn, as quit does, and calls `replace` while the turn is held; it
// answers only when this copy could not be replaced. Supervision then goes on, and the worker is
// started again if it was to run. A stop or quit asked for while this waited for its turn comes
// first: nothing is stopped or replaced, and the answer is false.
boost::asio::awaitable<bool> replace_after_stop(App& app, std::function<void()> replace);
// Whether a connection flow is under way, or this copy is quitting: no time for a move.
bool lifecycle_busy_elsewhere(App& app);

// Held by a connection flow for its whole length: no automatic restart runs meanwhile, and an exit
// of the worker during it only goes into the log (the flow starts the worker when it ends).
class ConnectionUnderWay {
 public:
  explicit ConnectionUnderWay(App& app);
  ~ConnectionUnderWay();
  ConnectionUnderWay(const ConnectionUnderWay&) = delete;
  ConnectionUnderWay& operator=(const ConnectionUnderWay&) = delete;

 private:
  App& app_;
};

// Called by a launch's output reader with its termination event.
void note_launch_ended(App& app, std::uint64_t launch, const ProcessEvent& event);

// Inside a start's wait, once its own launch has ended: a daemon of this user's that answers now
// is kept (the launch lost the race for the port); otherwise the exit is unexpected. Answers the
// record either way.
boost::asio::awaitable<SnapshotResult> settle_ended_launch(App& app, std::uint64_t launch);

// After a periodic refresh: an adopted daemon that failed two probes in a row has ended.
void check_adopted_worker(App& app);

// "退出状态 1", "被信号 SIGKILL 结束".
std::string describe_exit(const ProcessEvent& event);
// The delay before the restart after the `exits`-th unexpected exit in a row (1-based).
std::chrono::milliseconds restart_delay(const SupervisionSettings& settings, int exits);

// The record's sentences, in Chinese: callers translate them (util/language.h).
inline constexpr std::string_view unexpected_exit_text = "本地助手意外退出（{}），正在重新启动。";
inline constexpr std::string_view gave_up_text =
    "本地助手在 10 分钟内意外退出了 5 次，已停止自动重启。请查看日志后重试。";
inline constexpr std::string_view unanswered_probes_text = "连续 2 次健康检查没有回答";

}  // namespace orvex

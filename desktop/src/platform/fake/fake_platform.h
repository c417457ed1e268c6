// A real backend without a screen, for tests: it runs the same start-up, commands and tasks as the
// desktop backend, records every request the application makes, lets a test fail any facility
// with a given text, and drives the shell's events and commands.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace orvex {

enum class Facility {
  build,
  show_window,
  hide_window,
  focus_window,
  emit,
  tray,
  open_url,
  reveal_file,
  clipboard,
  auto_launch_enable,
  auto_launch_disable,
  auto_launch_query,
  listener_owner,
};

struct EmittedEvent {
  std::string name;
  std::string payload;
};

class FakePlatform final : public Platform {
 public:
  explicit FakePlatform(std::vector<std::string> arguments = {"orvex-desktop"});
  ~FakePlatform() override;

  // --- Platform ---
  std::expected<int, StartupError> run(ShellHooks hooks) override;
  void dispatch(std::function<void()> work) override;
  std::vector<std::string> arguments() const override;
  bool has_main_window() override;
  bool window_visible() override;
  Status show_window() override;
  Status hide_window() override;
  Status focus_window() override;
  Status emit(std::string_view event, std::string payload_json) override;
  std::optional<RgbaImage> default_window_icon() override;
  Status create_tray(TraySpec spec, TrayHandlers handlers) override;
  void set_tray_status(TrayStatus status) override;
  void notify(Notification notification) override;
  void withdraw_notification(std::string topic) override;
  void on_open_urls(std::function<void(std::string)> handler) override;
  Status open_url(std::string_view url) override;
  void reveal_file(const std::filesystem::path& path, Completion done) override;
  void write_clipboard(std::string text, Completion done) override;
  Status enable_auto_launch() override;
  Status disable_auto_launch() override;
  std::expected<bool, std::string> is_auto_launch_enabled() override;
  // The real owner of the port, read from the operating system: the fake backend runs real workers.
  std::expected<ListenerOwner, std::string> loopback_listener_owner(std::uint16_t port) override;
  void request_exit(int status) override;

  // --- Test controls ---
  void fail(Facility facility, std::string text);
  void heal(Facility facility);
  void set_default_icon(std::optional<RgbaImage> icon);
  void set_auto_launch_state(bool enabled);
  // Keeps back the answers of an answering facility (reveal_file, clipboard), as a slow file
  // manager or a busy main thread would, until `release` delivers them.
  void hold(Facility facility);
  void release(Facility facility);

  // Runs `run(hooks)` on a thread of its own, as the desktop's main thread; waits until the setup
  // hook has returned. Answers the start-up failure, if any.
  std::optional<StartupError> start(ShellHooks hooks);
  // Ends a loop started by `start`, if it still runs, and waits for it.
  void stop();
  // Waits for the loop started by `start` to end and answers its exit status.
  std::optional<int> wait_for_exit(std::chrono::milliseconds timeout);

  // Shell events, delivered on the main thread like the real shell does.
  std::future<CommandResult> invoke(std::string name,
                                    nlohmann::json args = nlohmann::json::object());
  void choose_menu_item(std::string id);
  void send_tray_event(TrayEvent event);
  void choose_notification(std::string topic);
  void request_window_close();
  void open_urls(std::string payload_json);
  void launch_second_instance(std::vector<std::string> arguments, std::string working_directory);

  // --- Records ---
  struct Window {
    bool exists = false;
    bool visible = false;
    int shown = 0;
    int hidden = 0;
    int focused = 0;
  };
  Window window() const;
  std::vector<EmittedEvent> events() const;
  std::vector<std::string> opened_urls() const;
  std::vector<std::filesystem::path> revealed_paths() const;
  std::optional<std::string> clipboard() const;
  bool auto_launch_state() const;
  std::vector<std::string> auto_launch_calls() const;  // "enable", "disable", "query"
  std::optional<TraySpec> tray() const;
  // Every status the tray was given after its creation, in order.
  std::vector<TrayStatus> tray_statuses() const;
  // Every notification sent, and every topic withdrawn, in order.
  std::vector<Notification> notifications() const;
  std::vector<std::string> withdrawn_notifications() const;
  std::optional<int> exit_status() const;

  // Waits until at least `count` events were emitted.
  bool wait_for_events(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  std::optional<std::string> failure(Facility facility) const;  // caller holds mutex_
  // Answers `done` on the main thread, or keeps it while `facility` is held.
  void complete(Facility facility, Completion done, Status status);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> arguments_;
  std::map<Facility, std::string> failures_;
  std::map<Facility, std::vector<std::function<void()>>> held_;
  std::optional<RgbaImage> icon_;
  ShellHooks hooks_;
  bool running_ = false;
  bool exit_requested_ = false;
  std::deque<std::function<void()>> queue_;
  std::thread::id main_thread_;
  std::thread loop_thread_;
  std::optional<std::expected<int, StartupError>> outcome_;
  bool setup_done_ = false;

  Window window_;
  std::vector<EmittedEvent> events_;
  std::vector<std::string> opened_urls_;
  std::vector<std::filesystem::path> revealed_;
  std::optional<std::string> clipboard_;
  bool auto_launch_ = false;
  std::vector<std::string> auto_launch_calls_;
  std::optional<TraySpec> tray_;
  std::vector<TrayStatus> tray_statuses_;
  std::vector<Notification> notifications_;
  std::vector<std::string> withdrawn_;
  TrayHandlers tray_handlers_;
  std::function<void(std::string)> open_urls_handler_;
  std::optional<int> exit_status_;
};

}  // namespace orvex

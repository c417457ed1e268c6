// The desktop shell on Linux: GTK 3 window with a WebKitGTK view showing the compiled-in page, the
// page bridge, the tray, single instance and deep links, opener, clipboard and launch at login.
//
// Threads: every GTK and WebKit call happens on the thread that called `run` (the main thread).
// `dispatch`, window operations, `emit`, `request_exit`, `reveal_file` and `write_clipboard` may be
// called from any thread (the last two answer on the main thread); `create_tray` and
// `on_open_urls` only on the main thread (the setup hook); `open_url` and the launch-at-login
// operations from any thread.
//
// Automation: with ORVEX_AUTOMATION=1 in the environment the web context accepts a WebDriver
// session (WebKitWebDriver) and hands it the one view. Nothing else changes.
//
// Diagnostics: ORVEX_TRACE_STARTUP=1 prints "orvex-trace page-loaded <ms>" (monotonic clock) on
// stdout each time the page has finished loading (the first line is the start-up figure; later ones
// follow reloads); ORVEX_DEBUG_CONSOLE=1 copies the page's console messages to stdout.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "page_bridge.h"
#include "platform/platform.h"

namespace orvex::gtk {

class SingleInstance;
class TrayIcon;
struct InstanceMessage;

class GtkPlatform final : public Platform {
 public:
  explicit GtkPlatform(std::vector<std::string> arguments);
  ~GtkPlatform() override;

  std::expected<int, StartupError> run(ShellHooks hooks) override;
  void dispatch(std::function<void()> work) override;
  std::vector<std::string> arguments() const override;
  bool has_main_window() override;
  Status show_window() override;
  Status hide_window() override;
  Status focus_window() override;
  Status emit(std::string_view event, std::string payload_json) override;
  std::optional<RgbaImage> default_window_icon() override;
  Status create_tray(TraySpec spec, TrayHandlers handlers) override;
  void on_open_urls(std::function<void(std::string)> handler) override;
  Status open_url(std::string_view url) override;
  void reveal_file(const std::filesystem::path& path, Completion done) override;
  void write_clipboard(std::string text, Completion done) override;
  Status enable_auto_launch() override;
  Status disable_auto_launch() override;
  std::expected<bool, std::string> is_auto_launch_enabled() override;
  std::expected<ListenerOwner, std::string> loopback_listener_owner(std::uint16_t port) override;
  void request_exit(int status) override;

 private:
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  // Runs `work` now when on the main thread, else queues it there.
  void on_main(std::function<void()> work);

  void build_window();
  void teardown();
  void exit_on_main(int status);
  // The display went away (main thread): runs the exit path, logs one line and ends the process
  // with status 1. Never returns.
  [[noreturn]] void lose_display(std::string_view name);
  void deliver_instance_message(InstanceMessage message);
  // Brings the window to the front with the pending activation token, if any (main thread).
  void present_window();
  // Ends the launcher's startup notification for a token no presentation used (main thread).
  void end_activation();

  // Page bridge (main thread).
  void handle_page_message(std::string_view text);
  void answer(std::uint64_t page, std::int64_t id, bool ok, const nlohmann::ordered_json& payload);
  void evaluate(const std::string& script);
  void flush_held_events();
  void retry_given_up_page();

  // GTK and WebKit signal handlers.
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                        gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession*, gpointer self);
  static gboolean on_exit_signal(gpointer self);

  std::vector<std::string> arguments_;
  std::thread::id main_thread_;
  ShellHooks hooks_;
  bool automation_ = false;
  bool trace_startup_ = false;
  bool debug_console_ = false;

  std::unique_ptr<SingleInstance> single_instance_;
  std::filesystem::path runtime_dir_;

  WebKitWebContext* context_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::atomic<bool> window_exists_ = false;
  int last_width_ = 0, last_height_ = 0, last_x_ = 0, last_y_ = 0;
  // Counts committed page loads: an answer meant for an earlier page is not delivered to a new one.
  std::uint64_t page_ = 0;
  // Events emitted while the window is hidden: (name, script), the latest of each name.
  std::vector<std::pair<std::string, std::string>> held_events_;
  // Crash reloads in a row, when the page last finished loading (monotonic µs, 0 while it is not
  // up), and whether the reloads were given up.
  int crash_reloads_ = 0;
  gint64 page_up_since_ = 0;
  bool page_given_up_ = false;

  std::unique_ptr<TrayIcon> tray_;
  // The token a second copy's launcher or a tray host handed over for the window's next
  // presentation (main thread).
  std::string activation_token_;
  std::function<void(std::string)> open_urls_handler_;

  GMainLoop* loop_ = nullptr;
  bool exiting_ = false;
  int exit_status_ = 0;
  std::vector<guint> signal_sources_;
};

}  // namespace orvex::gtk

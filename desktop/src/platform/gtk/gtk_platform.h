// The desktop shell on Linux: GTK 3 window with a WebKitGTK view showing the compiled-in page, the
// page bridge, the tray and notifications, single instance and deep links, opener, clipboard and
// launch at login.
//
// The web view comes from a module loaded on the first show (web_view_module.h): a copy started
// hidden maps no WebKit and runs no web process. The window appears once the page has loaded and
// its first calls (the record) are answered, or after `show_bound_ms`, so a slow page never keeps
// it away. A window hidden for `release_view_after_ms` (the build's ORVEX_RELEASE_VIEW_AFTER_MS;
// ORVEX_DESKTOP_RELEASE_VIEW_AFTER_MS in the environment overrides it) lets its view go, and with
// it the web and network processes; the next show loads the page afresh, and the page asks for the
// record again.
//
// Threads: every GTK and WebKit call happens on the thread that called `run` (the main thread).
// `dispatch`, window operations, `emit`, `request_exit`, `reveal_file`, `write_clipboard`,
// `set_tray_status` and the notifications may be called from any thread (the clipboard and the
// file manager answer on the main thread); `create_tray` and
// `on_open_urls` only on the main thread (the setup hook); `open_url` and the launch-at-login
// operations from any thread.
//
// Automation: with ORVEX_AUTOMATION=1 in the environment the web context accepts a WebDriver
// session (WebKitWebDriver) and hands it the one view, which is then never let go (the session
// would lose its page). A session of a copy started hidden begins with the first show.
//
// Diagnostics: ORVEX_TRACE_STARTUP=1 prints "orvex-trace page-loaded <ms>" (monotonic clock) on
// stdout each time the page has finished loading (the first line is the start-up figure; later ones
// follow reloads), "orvex-trace window-mapped <ms>" each time the window is mapped and
// "orvex-trace view-released <ms>" when a long hide let the view go; ORVEX_DEBUG_CONSOLE=1 copies
// the page's console messages to stdout.
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "page_bridge.h"
#include "platform/platform.h"
#include "web_view_module.h"

namespace orvex::gtk {

class SingleInstance;
class TrayIcon;
class DesktopNotifications;
struct InstanceMessage;

class GtkPlatform final : public Platform, private WebViewEvents {
 public:
  explicit GtkPlatform(std::vector<std::string> arguments);
  ~GtkPlatform() override;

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

  // The web view (main thread). `ensure_view` loads the module and creates the view when there is
  // none; false (said on standard error and in the log) when the module cannot be had.
  bool ensure_view();
  void release_view();
  // Nothing is known of a page any more: a new view is made, or the view was let go.
  void forget_page();
  void page_out_view_files();
  // Shows the window now if the page is ready, else once it is (or the bound passes).
  void show_when_ready();
  bool page_can_show() const;
  void show_if_ready();
  void show_now();
  void schedule_release();
  void cancel_timer(guint& source);
  // Runs `action` once after `ms` in place of whatever `source` was waiting for; `source` is 0
  // again once it ran.
  void start_timer(guint& source, guint ms, void (GtkPlatform::*action)());

  // WebViewEvents.
  void page_message(std::string_view text) override;
  void page_committed() override;
  void page_loaded() override;
  void page_crashed() override;

  // Page bridge (main thread).
  void answer(std::uint64_t page, std::int64_t id, bool ok, const nlohmann::ordered_json& payload);
  void evaluate(const std::string& script);
  void flush_held_events();
  void retry_given_up_page();

  // GTK signal handlers.
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_exit_signal(gpointer self);

  std::vector<std::string> arguments_;
  std::thread::id main_thread_;
  ShellHooks hooks_;
  bool automation_ = false;
  bool trace_startup_ = false;
  bool debug_console_ = false;

  std::unique_ptr<SingleInstance> single_instance_;
  std::filesystem::path runtime_dir_;

  GtkWidget* window_ = nullptr;
  std::unique_ptr<WebView> view_;
  std::atomic<bool> window_exists_ = false;
  int last_width_ = 0, last_height_ = 0, last_x_ = 0, last_y_ = 0;
  // Counts committed page loads: an answer meant for an earlier page is not delivered to a new one.
  std::uint64_t page_ = 0;
  // Whether the view holds a committed page (listeners may exist), and whether it finished loading.
  bool page_live_ = false;
  bool page_ready_ = false;
  // Calls of the current page not answered yet, and whether the window has shown this page: the
  // first show of a page waits for the answers to its first calls too.
  int unanswered_calls_ = 0;
  bool page_shown_ = false;
  // A show (and a focus) waiting for the page; the source that shows the window anyway.
  bool show_pending_ = false;
  bool focus_pending_ = false;
  // Shown, or about to be (a show waiting for its page); read from any thread.
  std::atomic<bool> window_up_{false};
  guint show_bound_source_ = 0;
  // How long the window stays hidden before its view is let go, and the source that does it.
  guint release_view_after_ms_ = 0;
  guint release_source_ = 0;
  guint page_out_source_ = 0;
  // Events emitted while the window is hidden: (name, script), the latest of each name.
  std::vector<std::pair<std::string, std::string>> held_events_;
  // Crash reloads in a row, when the page last finished loading (monotonic µs, 0 while it is not
  // up), and whether the reloads were given up.
  int crash_reloads_ = 0;
  gint64 page_up_since_ = 0;
  bool page_given_up_ = false;
  // The files mapped before the web view was first made: what a release leaves resident.
  std::optional<std::set<std::string>> files_before_view_;

  std::unique_ptr<TrayIcon> tray_;
  std::unique_ptr<DesktopNotifications> notifications_;  // made at the first notification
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

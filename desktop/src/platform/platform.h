// The desktop seam: everything the application core needs from the windowing system, and nothing
// more. The core never includes GTK, WebKit or any platform header; each backend (gtk, fake, later
// macos) implements this interface.
//
// Threads: `dispatch` may be called from any thread and runs its work on the main thread. Window
// operations, `emit` and `request_exit` may also be called from any thread: a backend posts them to
// its main thread itself. Every other operation is called on the main thread or from tasks, and a
// backend says in its own header if it needs more. Operations that may have to wait for another
// program (the file manager, the clipboard on the main thread) never block their caller: they
// answer through a completion, called once, on the main thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvex {

// Outcome of a facility operation: nothing, or the facility's own display text.
using Status = std::expected<void, std::string>;
using Completion = std::function<void(Status)>;

// A straight RGBA image (row-major, 4 bytes a pixel).
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

struct TrayMenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
};

// What the tray tells of the worker at a glance. The badge is drawn on the icon by shape, never by
// colour alone: none when ready, dots while busy, an exclamation mark when the user is needed, a
// bar when idle. The sentence is the page's for the same record.
enum class TrayBadge { none, busy, attention, idle };
struct TrayStatus {
  TrayBadge badge = TrayBadge::idle;
  std::string sentence;
  bool operator==(const TrayStatus&) const = default;
};

struct TraySpec {
  std::string id;
  RgbaImage icon;
  std::string tooltip;  // the title; the status sentence follows it where a host shows a tooltip
  // Shown first in the menu, as an item nobody can choose and a separator, before `menu`.
  TrayStatus status;
  std::vector<TrayMenuItem> menu;
};

// A desktop notification. One is shown per topic at a time: a new one of the same topic replaces
// it. Choosing it (its default action) brings the window to the front.
struct Notification {
  std::string topic;
  std::string title;
  std::string body;
};

enum class MouseButton { left, right, middle };
enum class ButtonState { down, up };

struct TrayEvent {
  enum class Kind { click, double_click, enter, move, leave };
  Kind kind = Kind::click;
  MouseButton button = MouseButton::left;
  ButtonState state = ButtonState::up;  // meaningful for clicks only
};

struct TrayHandlers {
  std::function<void(std::string_view item_id)> on_menu;
  std::function<void(const TrayEvent&)> on_tray;
};

enum class WindowEventKind { close_requested, focused, blurred, resized, moved, other };

// What a window-event handler answers: whether the platform should go on closing the window.
enum class CloseDecision { proceed, cancel };

enum class RunEventKind { ready, exit_requested, exit, reopen, other };

// One call of a command from the page. `respond` may be called from any thread, exactly once.
// Ordered, so a record keeps its key order on the way to the page.
using CommandResult = std::expected<nlohmann::ordered_json, std::string>;
struct CommandCall {
  std::string name;
  nlohmann::json args;  // always an object
  std::function<void(CommandResult)> respond;
};

// Why start-up stopped: the shell could not be built, or the setup hook failed with `text`.
struct StartupError {
  enum class Stage { build, setup };
  Stage stage = Stage::build;
  std::string text;
};

// Who holds the TCP socket that a connection to a port on 127.0.0.1 reaches.
struct ListenerOwner {
  enum class Holder { nobody, this_user, another_user };
  Holder holder = Holder::nobody;
  std::uint32_t uid = 0;  // the holder's user id, when there is one
};

// The hooks the application installs before the shell is built.
struct ShellHooks {
  // Called once on the main thread when the loop is ready and the window `main` exists (hidden).
  // An error stops start-up with that text.
  std::function<Status()> setup;
  // Called on the main thread for every window event.
  std::function<CloseDecision(WindowEventKind)> window_event;
  // Called on the main thread for every page command; answers whether it took the call. The shell
  // rejects a call that was not taken with its own not-found text.
  std::function<bool(CommandCall)> command_router;
  // Called on the main thread for every run-loop event.
  std::function<void(RunEventKind)> run_event;
  // Called when a second copy of the program starts; may run on a background thread.
  std::function<void(std::vector<std::string> arguments, std::string working_directory)>
      second_instance;
  // Called on the main thread when the user chose a notification of `topic`.
  std::function<void(std::string topic)> notification_chosen;
  // Called with one line for the application's log when the backend meets a fault it goes on
  // without (the window cannot show its page); may run on any thread.
  std::function<void(std::string)> log;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // Builds the shell (single instance first, then the other facilities), then runs the event loop
  // until the application ends, and answers the exit status. A second copy hands over to the first
  // and answers 0 without running a loop.
  virtual std::expected<int, StartupError> run(ShellHooks hooks) = 0;

  // The one door to the main thread.
  virtual void dispatch(std::function<void()> work) = 0;

  // The process arguments, program path first.
  virtual std::vector<std::string> arguments() const = 0;

  // The window `main`. `has_main_window` is false before the shell created it.
  virtual bool has_main_window() = 0;
  // Whether the window is shown, or about to be (a show waiting for its page). Any thread.
  virtual bool window_visible() = 0;
  virtual Status show_window() = 0;
  virtual Status hide_window() = 0;
  virtual Status focus_window() = 0;

  // Sends an event with a JSON payload to every listener of every window.
  virtual Status emit(std::string_view event, std::string payload_json) = 0;

  // The application's default window icon, if it has one.
  virtual std::optional<RgbaImage> default_window_icon() = 0;
  virtual Status create_tray(TraySpec spec, TrayHandlers handlers) = 0;
  // Changes the tray's badge, tooltip, attention state and menu status line. Any thread; a
  // backend without a tray yet ignores it.
  virtual void set_tray_status(TrayStatus status) = 0;

  // Desktop notifications. Any thread; they never wait: where no notification service runs,
  // nothing happens. `withdraw_notification` takes back the topic's notification if it shows.
  virtual void notify(Notification notification) = 0;
  virtual void withdraw_notification(std::string topic) = 0;

  // Registers the handler for URLs of the application's scheme opened by the system. The payload is
  // a JSON array of URL strings.
  virtual void on_open_urls(std::function<void(std::string payload_json)> handler) = 0;

  // Opener: a URL in the default browser without waiting for it; a file in the file manager,
  // answered through `done` once the file manager has taken the request (or refused it).
  virtual Status open_url(std::string_view url) = 0;
  virtual void reveal_file(const std::filesystem::path& path, Completion done) = 0;

  // Replaces the clipboard's text; `done` answers once it is written.
  virtual void write_clipboard(std::string text, Completion done) = 0;

  // Launch at login: a per-user entry that runs this executable with "--hidden".
  virtual Status enable_auto_launch() = 0;
  virtual Status disable_auto_launch() = 0;
  virtual std::expected<bool, std::string> is_auto_launch_enabled() = 0;

  // The owner of the socket listening where a connection to 127.0.0.1:`port` arrives, as the
  // operating system records it. An answer on that port is believed only from this user's own.
  // May be called from any thread.
  virtual std::expected<ListenerOwner, std::string> loopback_listener_owner(std::uint16_t port) = 0;

  // Raises the exit request; the loop ends and `run` answers `status`.
  virtual void request_exit(int status) = 0;
};

}  // namespace orvex

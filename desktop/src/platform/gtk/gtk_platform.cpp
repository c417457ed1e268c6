// The GTK backend's shell: start-up, the window and its web view, the page bridge, the run loop;
// see gtk_platform.h. The desktop services (tray, notifications, opener, clipboard, launch at
// login) are in desktop_services.cpp; single instance and the page scheme in their own units.
#include "gtk_platform.h"

#include <glib-unix.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ranges>
#include <utility>

#include "core/app_config.h"
#include "display_watch.h"
#include "notifications.h"
#include "platform/backend.h"
#include "single_instance.h"
#include "tray_icon.h"
#include "web_view_loader.h"

namespace orvex::gtk {

namespace {

// A page whose web process crashes this many times in a row, each time soon after it loaded, is
// left as it is rather than reloaded forever; the next show request tries it once more.
constexpr int max_crash_reloads = 3;
// A page that stayed up this long before its web process crashed was not part of a crash loop:
// the count starts afresh.
constexpr gint64 page_stable_us = 10 * G_USEC_PER_SEC;
// A first show waits this long at most for the page: a slow load must not keep the window away.
constexpr guint show_bound_ms = 1000;
// How long after a release the web view's library pages are given back: its web and network
// processes have ended by then.
constexpr guint page_out_after_release_ms = 5000;

#ifndef ORVEX_RELEASE_VIEW_AFTER_MS
#define ORVEX_RELEASE_VIEW_AFTER_MS 600000
#endif

// How long a hidden window keeps its view: the build's setting unless the environment names a
// whole number of milliseconds.
guint release_view_after_ms() {
  const char* text = g_getenv("ORVEX_DESKTOP_RELEASE_VIEW_AFTER_MS");
  if (text != nullptr && *text != '\0') {
    char* end = nullptr;
    const guint64 value = g_ascii_strtoull(text, &end, 10);
    if (*end == '\0' && g_ascii_isdigit(*text) && value <= G_MAXUINT)
      return static_cast<guint>(value);
  }
  return ORVEX_RELEASE_VIEW_AFTER_MS;
}

// The file a line of /proc/self/maps names, or nothing for an anonymous mapping.
std::string mapped_file(const std::string& line) {
  const auto slash = line.find(" /");
  return slash == std::string::npos ? std::string() : line.substr(slash + 1);
}

// The files mapped into this process.
std::set<std::string> mapped_files() {
  std::set<std::string> files;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    if (auto file = mapped_file(line); !file.empty()) files.insert(std::move(file));
  }
  return files;
}

// Asks the kernel to take back the resident pages of the read-only mappings of every file not in
// `kept`. The web view's libraries stay mapped once loaded (GObject types cannot be unloaded), and
// with their other processes gone their pages are this process's alone; a page needed again is
// read back from the page cache.
void page_out_files_except(const std::set<std::string>& kept) {
#ifdef MADV_PAGEOUT
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    if (const auto file = mapped_file(line); file.empty() || kept.contains(file)) continue;
    unsigned long start = 0, end = 0;
    char permissions[5] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, permissions) != 3) continue;
    if (permissions[1] == 'w') continue;
    (void)::madvise(reinterpret_cast<void*>(start), end - start, MADV_PAGEOUT);
  }
#else
  (void)kept;
#endif
}

bool environment_flag(const char* name) {
  const char* value = g_getenv(name);
  return value != nullptr && std::string_view(value) == "1";
}

double monotonic_ms() { return static_cast<double>(g_get_monotonic_time()) / 1000.0; }

RgbaImage default_icon() {
  RgbaImage icon{default_icon_size, default_icon_size, {}};
  auto bytes = default_icon_rgba();
  icon.pixels.assign(bytes.begin(), bytes.end());
  return icon;
}

// The scheme of an absolute URL (lower-cased), as a URL parser reads it: leading spaces and
// control characters skipped, a letter, then letters, digits, "+", "-" or ".", up to ":".
std::optional<std::string> url_scheme(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = text[i];
    const bool letter = g_ascii_isalpha(c);
    if (!letter && (i == 0 || !(g_ascii_isdigit(c) || c == '+' || c == '-' || c == '.'))) {
      return std::nullopt;
    }
    scheme += g_ascii_tolower(c);
  }
  return scheme;
}

// The arguments that are URLs of the application's own schemes, as the opened-URL payload.
std::optional<std::string> own_scheme_urls(const std::vector<std::string>& arguments) {
  nlohmann::json urls = nlohmann::json::array();
  const auto schemes = app_config().deep_link_schemes;
  for (const auto& argument : arguments | std::views::drop(1)) {
    auto scheme = url_scheme(argument);
    if (scheme && std::ranges::find(schemes, *scheme) != schemes.end()) urls.push_back(argument);
  }
  if (urls.empty()) return std::nullopt;
  return json_text(urls);
}

// The token a launcher gave this process to raise its window with: Wayland's, else the X11
// startup-notification id.
constexpr const char* activation_token_variables[] = {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"};

std::string activation_token_in_environment() {
  for (const char* name : activation_token_variables) {
    if (const char* value = g_getenv(name); value != nullptr && *value != '\0') return value;
  }
  return {};
}

// The launcher's token, taken out of the environment so that no child (the worker) inherits it.
std::string take_activation_token() {
  std::string token = activation_token_in_environment();
  for (const char* name : activation_token_variables) g_unsetenv(name);
  return token;
}

void print_trace(const char* mark) {
  std::printf("orvex-trace %s %.1f\n", mark, monotonic_ms());
  std::fflush(stdout);
}

GdkPixbuf* window_icon_pixbuf() {
  auto bytes = default_icon_rgba();
  GBytes* data = g_bytes_new_static(bytes.data(), bytes.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(data, GDK_COLORSPACE_RGB, TRUE, 8, default_icon_size,
                                default_icon_size, default_icon_size * 4);
  g_bytes_unref(data);
  return pixbuf;
}

}  // namespace

GtkPlatform::GtkPlatform(std::vector<std::string> arguments)
    : arguments_(std::move(arguments)), main_thread_(std::this_thread::get_id()) {
  automation_ = environment_flag("ORVEX_AUTOMATION");
  trace_startup_ = environment_flag("ORVEX_TRACE_STARTUP");
  debug_console_ = environment_flag("ORVEX_DEBUG_CONSOLE");
  release_view_after_ms_ = release_view_after_ms();
  // Before anything else of this copy runs: the module loaded on the first show is this file, even
  // after a package upgrade put another release's in its place.
  open_web_view_module_at_start();
}

GtkPlatform::~GtkPlatform() = default;

// --- Start-up and the run loop --------------------------------------------------------------

std::expected<int, StartupError> GtkPlatform::run(ShellHooks hooks) {
  using Stage = StartupError::Stage;
  hooks_ = std::move(hooks);
  main_thread_ = std::this_thread::get_id();

  // Single instance first: a second copy hands over before anything else of it starts.
  auto dir = runtime_dir();
  if (!dir) return std::unexpected(StartupError{Stage::build, dir.error()});
  runtime_dir_ = *dir;
  std::error_code error;
  const auto cwd = std::filesystem::current_path(error);
  // The toolkit reads the startup-notification id at start; the token is kept here for the first
  // presentation and taken out of the environment once the toolkit has started.
  auto claimed = SingleInstance::claim(
      runtime_dir_, InstanceMessage{arguments_, cwd.string(), activation_token_in_environment()},
      [this](InstanceMessage message) { deliver_instance_message(std::move(message)); });
  if (!claimed) return std::unexpected(StartupError{Stage::build, claimed.error()});
  if (*claimed == nullptr) {
    (void)take_activation_token();  // handed over: it is the running copy's now
    return 0;
  }
  single_instance_ = std::move(*claimed);

  // The program name is the X11 WM_CLASS and must be set before the toolkit starts.
  g_set_prgname(std::string(app_config().package_name).c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    single_instance_.reset();
    const char* display = g_getenv("DISPLAY");
    return std::unexpected(StartupError{
        Stage::build, std::string("cannot open display: ") + (display != nullptr ? display : "")});
  }
  g_set_application_name(std::string(app_config().product_name).c_str());
  activation_token_ = take_activation_token();
  build_window();
  // A hang-up (the terminal or session that started the app went away) is one more request to
  // end, like the other two.
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    signal_sources_.push_back(g_unix_signal_add(signal, &GtkPlatform::on_exit_signal, this));
  }
  watch_display_loss([this](std::string_view name) { lose_display(name); });

  if (hooks_.setup) {
    if (auto setup = hooks_.setup(); !setup) {
      teardown();
      return std::unexpected(StartupError{Stage::setup, setup.error()});
    }
  }
  // A launch by a URL of the application's scheme delivers that URL like a later one would.
  if (auto urls = own_scheme_urls(arguments_); urls && open_urls_handler_) {
    open_urls_handler_(*urls);
  }
  // A start without a window (--hidden) ends the launcher's startup notification all the same.
  end_activation();
  if (hooks_.run_event) hooks_.run_event(RunEventKind::ready);

  loop_ = g_main_loop_new(nullptr, FALSE);
  if (!exiting_) g_main_loop_run(loop_);
  if (hooks_.run_event) hooks_.run_event(RunEventKind::exit);
  teardown();
  return exit_status_;
}

void GtkPlatform::teardown() {
  for (guint source : signal_sources_) g_source_remove(source);
  signal_sources_.clear();
  single_instance_.reset();
  tray_.reset();
  notifications_.reset();
  cancel_timer(show_bound_source_);
  cancel_timer(release_source_);
  cancel_timer(page_out_source_);
  view_.reset();
  if (window_ != nullptr) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
    window_ = nullptr;
    window_exists_ = false;
  }
  if (loop_ != nullptr) {
    g_main_loop_unref(loop_);
    loop_ = nullptr;
  }
}

void GtkPlatform::request_exit(int status) {
  on_main([this, status] { exit_on_main(status); });
}

void GtkPlatform::exit_on_main(int status) {
  if (exiting_) return;
  exiting_ = true;
  exit_status_ = status;
  // Stop taking hand-overs now: a copy started while this one winds down starts afresh.
  single_instance_.reset();
  if (hooks_.run_event) hooks_.run_event(RunEventKind::exit_requested);
  if (loop_ != nullptr && g_main_loop_is_running(loop_)) g_main_loop_quit(loop_);
}

gboolean GtkPlatform::on_exit_signal(gpointer self) {
  static_cast<GtkPlatform*>(self)->exit_on_main(0);
  return G_SOURCE_CONTINUE;
}

// --- Losing the display ---------------------------------------------------------------------

void GtkPlatform::lose_display(std::string_view name) {
  // Nothing can be drawn any more, and GTK must not be called again: the loop cannot be left
  // the usual way. Run the exit path (it kills the held worker), say why, and end with failure,
  // or with the status of an exit already under way.
  if (!exiting_) {
    exiting_ = true;
    exit_status_ = 1;
    single_instance_.reset();
    if (hooks_.run_event) hooks_.run_event(RunEventKind::exit_requested);
  }
  std::fprintf(stderr, "Orvex Hub lost its display %.*s and ends\n", static_cast<int>(name.size()),
               name.data());
  std::fflush(stderr);
  ::_exit(exit_status_);
}

void GtkPlatform::dispatch(std::function<void()> work) { on_main(std::move(work)); }

void GtkPlatform::on_main(std::function<void()> work) {
  if (on_main_thread()) {
    work();
    return;
  }
  // The default context is the main thread's; g_main_context_invoke is not used because, before
  // the loop runs, it would run the work on the calling thread.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)),
      +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::vector<std::string> GtkPlatform::arguments() const { return arguments_; }

// --- Single instance and deep links ---------------------------------------------------------

void GtkPlatform::deliver_instance_message(InstanceMessage message) {
  auto urls = own_scheme_urls(message.arguments);
  // Queued before anything the message makes the window do, so that a presentation uses it.
  on_main([this, token = std::move(message.activation_token)]() mutable {
    activation_token_ = std::move(token);
  });
  if (hooks_.second_instance) {
    hooks_.second_instance(message.arguments, message.working_directory);
  }
  if (urls) {
    on_main([this, payload = std::move(*urls)] {
      if (open_urls_handler_) open_urls_handler_(payload);
    });
  }
  // Where no tray shows the icon (GNOME without a tray extension, say), starting the app again
  // from the desktop's launcher is the only way back to a closed window: a copy started with
  // nothing but its program path brings the window up. One started with "--hidden" does not.
  const bool from_launcher = message.arguments.size() <= 1;
  on_main([this, from_launcher] {
    if (from_launcher && !exiting_ && !(tray_ != nullptr && tray_->visible())) {
      (void)show_window();
      (void)focus_window();
    }
    end_activation();
  });
}

void GtkPlatform::present_window() {
  if (window_ == nullptr) return;
  const std::string token = std::exchange(activation_token_, {});
  if (!token.empty()) {
    // With the launcher's token the compositor (xdg-activation) or the X11 window manager (the
    // id's time stamp) lets the window come to the front instead of only asking for attention.
#ifdef GDK_WINDOWING_WAYLAND
    GdkDisplay* display = gtk_widget_get_display(window_);
    if (GDK_IS_WAYLAND_DISPLAY(display)) {
      gdk_wayland_display_set_startup_notification_id(display, token.c_str());
    } else {
      gtk_window_set_startup_id(GTK_WINDOW(window_), token.c_str());
    }
#else
    gtk_window_set_startup_id(GTK_WINDOW(window_), token.c_str());
#endif
  }
  gtk_window_present(GTK_WINDOW(window_));
  if (!token.empty()) gdk_notify_startup_complete_with_id(token.c_str());
}

void GtkPlatform::end_activation() {
  // A show waiting for its page presents the window with the token once the page is ready.
  if (show_pending_) return;
  const std::string token = std::exchange(activation_token_, {});
  if (!token.empty()) gdk_notify_startup_complete_with_id(token.c_str());
}

void GtkPlatform::on_open_urls(std::function<void(std::string)> handler) {
  open_urls_handler_ = std::move(handler);
}

// --- Window ---------------------------------------------------------------------------------

void GtkPlatform::build_window() {
  const auto& config = app_config();
  const auto* rgba = config.window.background_rgba;

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, std::string(config.window.title).c_str());
  gtk_window_set_role(window, std::string(config.window.label).c_str());
  gtk_window_set_default_size(window, config.window.width, config.window.height);
  GdkGeometry hints{};
  hints.min_width = config.window.min_width;
  hints.min_height = config.window.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window, config.window.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(window, config.window.decorations ? TRUE : FALSE);
  if (GdkPixbuf* icon = window_icon_pixbuf()) {
    gtk_window_set_icon(window, icon);
    g_object_unref(icon);
  }
  char css[96];
  std::snprintf(css, sizeof css, "window { background-color: #%02x%02x%02x; }", rgba[0], rgba[1],
                rgba[2]);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_),
                                 GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);

  g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkPlatform::on_delete), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(&GtkPlatform::on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(&GtkPlatform::on_focus_out), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(&GtkPlatform::on_configure), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&GtkPlatform::on_destroy), this);
  // However the window comes up (show, present), the page catches up on what it missed, and a
  // view waiting to be let go stays.
  g_signal_connect_swapped(window_, "show", G_CALLBACK(+[](GtkPlatform* self) {
                             self->window_up_ = true;
                             self->cancel_timer(self->release_source_);
                             self->flush_held_events();
                           }),
                           this);
  g_signal_connect_swapped(window_, "hide", G_CALLBACK(+[](GtkPlatform* self) {
                             self->window_up_ = self->show_pending_;
                             self->schedule_release();
                           }),
                           this);
  if (trace_startup_) {
    g_signal_connect(window_, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*) -> gboolean {
                       print_trace("window-mapped");
                       return FALSE;
                     }),
                     nullptr);
  }
  window_exists_ = true;
}

bool GtkPlatform::has_main_window() { return window_exists_; }

bool GtkPlatform::window_visible() { return window_up_; }

Status GtkPlatform::show_window() {
  if (!window_exists_) return std::unexpected(std::string("the window main does not exist"));
  on_main([this] {
    if (window_ == nullptr || exiting_) return;
    show_when_ready();
    // A window shown with a page that crashed for good would stay blank: try the page again.
    retry_given_up_page();
  });
  return {};
}

Status GtkPlatform::hide_window() {
  if (!window_exists_) return std::unexpected(std::string("the window main does not exist"));
  on_main([this] {
    const bool was_pending = std::exchange(show_pending_, false);
    focus_pending_ = false;
    if (window_ == nullptr || !gtk_widget_get_visible(window_)) window_up_ = false;
    cancel_timer(show_bound_source_);
    if (was_pending) end_activation();
    if (window_ == nullptr) return;
    if (gtk_widget_get_visible(window_)) {
      gtk_widget_hide(window_);  // the "hide" handler starts the count to letting the view go
    } else {
      schedule_release();  // a show given up before the page loaded
    }
  });
  return {};
}

Status GtkPlatform::focus_window() {
  if (!window_exists_) return std::unexpected(std::string("the window main does not exist"));
  on_main([this] {
    if (window_ == nullptr || exiting_) return;
    // Presenting a hidden window would show it without its page: a show waiting for the page
    // presents it when it comes up, and a window that cannot show its page stays hidden.
    if (show_pending_) {
      focus_pending_ = true;
    } else if (gtk_widget_get_visible(window_)) {
      present_window();
    }
  });
  return {};
}

void GtkPlatform::show_when_ready() {
  if (gtk_widget_get_visible(window_)) return;
  if (!ensure_view()) return;
  if (page_can_show()) {
    show_now();
    return;
  }
  if (show_pending_) return;
  show_pending_ = true;
  window_up_ = true;
  start_timer(show_bound_source_, show_bound_ms, &GtkPlatform::show_now);
}

void GtkPlatform::show_now() {
  cancel_timer(show_bound_source_);
  const bool waited = std::exchange(show_pending_, false);
  if (window_ == nullptr) return;
  page_shown_ = page_ready_;
  if (std::exchange(focus_pending_, false)) {
    present_window();  // shows it, with the launcher's token
  } else {
    gtk_widget_show(window_);
    // The token was kept for a focus that did not come while the show waited for its page.
    if (waited) end_activation();
  }
}

void GtkPlatform::cancel_timer(guint& source) {
  if (source != 0) g_source_remove(std::exchange(source, 0));
}

void GtkPlatform::start_timer(guint& source, guint ms, void (GtkPlatform::*action)()) {
  cancel_timer(source);
  struct Pending {
    GtkPlatform* self;
    guint* source;
    void (GtkPlatform::*action)();
  };
  source = g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms,
      +[](gpointer data) -> gboolean {
        auto* pending = static_cast<Pending*>(data);
        *pending->source = 0;
        (pending->self->*pending->action)();
        return G_SOURCE_REMOVE;
      },
      new Pending{this, &source, action},
      +[](gpointer data) { delete static_cast<Pending*>(data); });
}

gboolean GtkPlatform::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkPlatform*>(data);
  if (!self->hooks_.window_event) return FALSE;
  // TRUE keeps the window (and its page) alive; the handler has hidden it.
  return self->hooks_.window_event(WindowEventKind::close_requested) == CloseDecision::cancel;
}

gboolean GtkPlatform::on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkPlatform*>(data);
  if (self->hooks_.window_event) (void)self->hooks_.window_event(WindowEventKind::focused);
  return FALSE;
}

gboolean GtkPlatform::on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkPlatform*>(data);
  if (self->hooks_.window_event) (void)self->hooks_.window_event(WindowEventKind::blurred);
  return FALSE;
}

gboolean GtkPlatform::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* self = static_cast<GtkPlatform*>(data);
  const bool resized = event->width != self->last_width_ || event->height != self->last_height_;
  const bool moved = event->x != self->last_x_ || event->y != self->last_y_;
  self->last_width_ = event->width;
  self->last_height_ = event->height;
  self->last_x_ = event->x;
  self->last_y_ = event->y;
  if (self->hooks_.window_event && (resized || moved)) {
    (void)self->hooks_.window_event(resized ? WindowEventKind::resized : WindowEventKind::moved);
  }
  return FALSE;
}

void GtkPlatform::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkPlatform*>(data);
  self->window_exists_ = false;
  self->window_ = nullptr;
}

// --- Web view ----------------------------------------------------------------------------------

bool GtkPlatform::ensure_view() {
  if (view_ != nullptr) return true;
  if (!files_before_view_) files_before_view_ = mapped_files();
  auto module = load_web_view_module();
  if (!module) {
    const std::string text = "the window cannot show its page: " + module.error();
    std::fprintf(stderr, "orvex-desktop: %s\n", text.c_str());
    std::fflush(stderr);
    if (hooks_.log) hooks_.log(text);
    return false;
  }
  view_.reset((*module)->create(WebViewOptions{automation_, debug_console_}, *this));
  forget_page();
  crash_reloads_ = 0;
  gtk_container_add(GTK_CONTAINER(window_), view_->widget());
  view_->load_page();
  return true;
}

void GtkPlatform::schedule_release() {
  cancel_timer(release_source_);
  if (view_ == nullptr || automation_ || exiting_) return;
  start_timer(release_source_, release_view_after_ms_, &GtkPlatform::release_view);
}

void GtkPlatform::release_view() {
  if (view_ == nullptr || window_ == nullptr || gtk_widget_get_visible(window_)) return;
  view_.reset();
  // Answers still on their way belong to the page that is gone, and so do the held events: the
  // next page asks for the record when it loads.
  ++page_;
  forget_page();
  held_events_.clear();
  // Give the pages freed with the view back to the system: the copy waits in the tray again.
  ::malloc_trim(0);
  // The libraries' pages are shared with the web and network processes until those have ended,
  // and the kernel takes back only pages this process alone maps: wait for them first.
  start_timer(page_out_source_, page_out_after_release_ms, &GtkPlatform::page_out_view_files);
  if (trace_startup_) print_trace("view-released");
}

void GtkPlatform::forget_page() {
  page_live_ = page_ready_ = page_shown_ = false;
  unanswered_calls_ = 0;
  page_up_since_ = 0;
  page_given_up_ = false;
}

void GtkPlatform::page_out_view_files() {
  if (view_ == nullptr && files_before_view_) page_out_files_except(*files_before_view_);
}

void GtkPlatform::page_committed() {
  ++page_;
  page_live_ = true;
  page_ready_ = page_shown_ = false;
  unanswered_calls_ = 0;
  held_events_.clear();  // meant for the page that is gone
}

void GtkPlatform::page_loaded() {
  if (trace_startup_) print_trace("page-loaded");
  page_up_since_ = g_get_monotonic_time();
  page_ready_ = true;
  if (gtk_widget_get_visible(window_)) page_shown_ = true;  // shown early, by the bound
  show_if_ready();
}

bool GtkPlatform::page_can_show() const {
  // The page asks for the record as it loads: with the answer evaluated before the window first
  // maps, the first frame the page draws shows the record, not the placeholder. Later calls (a
  // connection waiting for the browser) do not hold a show back.
  return page_ready_ && (page_shown_ || unanswered_calls_ == 0);
}

void GtkPlatform::show_if_ready() {
  if (show_pending_ && page_can_show()) show_now();
}

void GtkPlatform::page_crashed() {
  if (exiting_) return;
  page_ready_ = false;
  const gint64 up_since = std::exchange(page_up_since_, 0);
  if (up_since != 0 && g_get_monotonic_time() - up_since >= page_stable_us) {
    crash_reloads_ = 0;
  }
  if (crash_reloads_ >= max_crash_reloads) {
    page_given_up_ = true;
    if (show_pending_) show_now();
    return;
  }
  // The page reloads from the compiled-in files and asks for the record again.
  ++crash_reloads_;
  view_->reload();
}

void GtkPlatform::retry_given_up_page() {
  if (!page_given_up_ || view_ == nullptr || exiting_) return;
  // One more try: a quick crash of this page gives up again, until the next show.
  page_given_up_ = false;
  crash_reloads_ = max_crash_reloads - 1;
  view_->reload();
}

// --- Page bridge ------------------------------------------------------------------------------

void GtkPlatform::page_message(std::string_view text) {
  auto message = parse_page_message(text);
  if (!message) return;
  const auto page = page_;
  const auto id = message->id;
  ++unanswered_calls_;  // every call read is answered once, by `answer`
  if (!message->cmd) {
    answer(page, id, false, "the call names no command");
    return;
  }
  const std::string cmd = std::move(*message->cmd);
  if (cmd == listen_command || cmd == unlisten_command) {
    // Every event goes to the page, which hands it to the listeners it has; nothing to record.
    auto event = message->args.find("event");
    if (event == message->args.end() || !event->is_string()) {
      answer(page, id, false, cmd + " needs an event name");
    } else {
      answer(page, id, true, nullptr);
    }
    return;
  }
  const auto commands = app_config().page_commands;
  if (std::ranges::find(commands, cmd) == commands.end() || !hooks_.command_router) {
    answer(page, id, false, "command " + cmd + " not found");
    return;
  }
  auto answered = std::make_shared<std::atomic<bool>>(false);
  CommandCall call{cmd, std::move(message->args), [this, page, id, answered](CommandResult result) {
                     if (answered->exchange(true)) return;
                     on_main([this, page, id, result = std::move(result)] {
                       if (result) {
                         answer(page, id, true, *result);
                       } else {
                         answer(page, id, false, result.error());
                       }
                     });
                   }};
  auto respond = call.respond;
  if (!hooks_.command_router(std::move(call))) {
    respond(std::unexpected("command " + cmd + " not found"));
  }
}

void GtkPlatform::answer(std::uint64_t page, std::int64_t id, bool ok,
                         const nlohmann::ordered_json& payload) {
  if (page != page_) return;
  // Events emitted before this answer reach the page before it, as they would have unheld.
  flush_held_events();
  evaluate(answer_script(id, ok, payload));
  if (unanswered_calls_ > 0) --unanswered_calls_;
  show_if_ready();
}

void GtkPlatform::evaluate(const std::string& script) {
  if (view_ != nullptr) view_->evaluate(script);
}

Status GtkPlatform::emit(std::string_view event, std::string payload_json) {
  if (!nlohmann::json::accept(payload_json)) {
    return std::unexpected(std::string("the event payload is not JSON"));
  }
  on_main([this, name = std::string(event), script = emit_script(event, payload_json)] {
    // Before a page commits (or once its view was let go) there is no listener to deliver to.
    if (!page_live_ || view_ == nullptr) return;
    if (window_ != nullptr && gtk_widget_get_visible(window_)) {
      flush_held_events();
      evaluate(script);
      return;
    }
    // Hidden: every script run wakes the web process's engine (a few ms of CPU each, with
    // a refresh every 3 s), for a page nobody sees. Keep only the latest event of each name, in
    // the order of their last emission, for the moment the page is seen or answers a call.
    std::erase_if(held_events_, [&](const auto& held) { return held.first == name; });
    held_events_.emplace_back(name, script);
  });
  return {};
}

void GtkPlatform::flush_held_events() {
  auto held = std::exchange(held_events_, {});
  for (const auto& [name, script] : held) evaluate(script);
}

std::optional<RgbaImage> GtkPlatform::default_window_icon() { return default_icon(); }

}  // namespace orvex::gtk

namespace orvex {

std::unique_ptr<Platform> make_platform(int argc, char** argv) {
  return std::make_unique<gtk::GtkPlatform>(std::vector<std::string>(argv, argv + argc));
}

}  // namespace orvex

// The seam between the program and its web-view module. The web view (WebKitGTK, the page scheme,
// the page's half of the bridge) lives in a shared module the program loads the first time the
// window is shown, so a copy waiting in the tray maps GTK and the tray only, and no web or network
// process runs. This header is all the two halves share: GTK types, standard library views and one
// `extern "C"` entry point whose table carries a version the program checks before using it.
//
// Everything here is called on the main thread.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <string_view>

namespace orvex::gtk {

// Raised whenever a type below changes shape: a module of another version is refused.
inline constexpr std::uint32_t web_view_module_version = 1;
// The module's file name, as installed beside the program.
inline constexpr std::string_view web_view_module_file = "orvex-web-view.so";
inline constexpr const char* web_view_module_entry = "orvex_web_view_module";

// What the view reports to the program.
class WebViewEvents {
 public:
  // A message the page posted to the bridge's handler (a string; anything else is dropped unread).
  virtual void page_message(std::string_view text) = 0;
  // A new document replaced the previous one.
  virtual void page_committed() = 0;
  // The page finished loading.
  virtual void page_loaded() = 0;
  // The web process ended on its own (a crash or the system killing it), not by the view's end.
  virtual void page_crashed() = 0;

 protected:
  ~WebViewEvents() = default;
};

struct WebViewOptions {
  // Accept a WebDriver session and hand it this view.
  bool automation = false;
  // Copy the page's console messages to standard output.
  bool debug_console = false;
};

// One web view showing the compiled-in page, with its own web context. Deleting it destroys the
// view and the context, and with them the web and network processes.
class WebView {
 public:
  virtual ~WebView() = default;
  // The view's widget, shown; the program puts it in the window.
  virtual GtkWidget* widget() = 0;
  // Loads the page from the application's scheme.
  virtual void load_page() = 0;
  virtual void reload() = 0;
  virtual void evaluate(std::string_view script) = 0;
};

struct WebViewModule {
  std::uint32_t version;
  // A new view reporting to `events`, which must outlive it.
  WebView* (*create)(const WebViewOptions& options, WebViewEvents& events);
};

}  // namespace orvex::gtk

extern "C" {
// The module's one entry point (`web_view_module_entry`).
const orvex::gtk::WebViewModule* orvex_web_view_module();
}

// The tray icon: a StatusNotifierItem of our own on the session bus (the icon sent as pixmaps, the
// menu exported as com.canonical.dbusmenu), registered with the StatusNotifierWatcher whenever one
// appears, and on X11 a GtkStatusIcon in its place while no StatusNotifier host shows the item.
// Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

struct _DbusmenuServer;

namespace orvex::gtk {

class TrayIcon {
 public:
  // `on_activation_token` receives the token a host hands over before it
  // activates the item, for the window's next presentation. Errors are display texts.
  static std::expected<std::unique_ptr<TrayIcon>, std::string> create(
      const TraySpec& spec, TrayHandlers handlers,
      std::function<void(std::string)> on_activation_token);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // Whether a tray shows the icon now: a StatusNotifier host has the item, or the status icon is
  // embedded in an X11 tray.
  bool visible() const;

 private:
  struct MenuEntry {
    TrayIcon* tray;
    std::string id;
  };

  TrayIcon() = default;
  static void on_bus(GObject*, GAsyncResult* result, gpointer data);
  static void on_watcher_appeared(GDBusConnection*, const char*, const char*, gpointer data);
  static void on_watcher_vanished(GDBusConnection*, const char* name, gpointer data);
  static void on_method_call(GDBusConnection*, const char*, const char*, const char*,
                             const char* method, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer data);
  static GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char*,
                                   const char* property, GError** error, gpointer data);
  void start_on(GDBusConnection* bus);
  void register_with_watcher();
  void read_host_registered();
  void set_host_shown(bool shown);
  void update_status_icon();
  void pop_up_menu();
  void chose(const std::string& id);

  TraySpec spec_;
  TrayHandlers handlers_;
  std::function<void(std::string)> on_activation_token_;
  GdkPixbuf* pixbuf_ = nullptr;
  GVariant* pixmaps_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::vector<std::unique_ptr<MenuEntry>> entries_;
  GtkStatusIcon* status_icon_ = nullptr;

  GCancellable* cancellable_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  _DbusmenuServer* menu_server_ = nullptr;
  std::string bus_name_;
  guint object_id_ = 0;
  guint name_id_ = 0;
  guint watch_id_ = 0;
  guint host_signals_[2] = {0, 0};
  bool name_owned_ = false;
  bool watcher_present_ = false;
  bool registered_ = false;
  bool host_registered_ = false;
  // The menu's own window on Wayland, made at the first request.
  GtkWidget* menu_window_ = nullptr;
};

}  // namespace orvex::gtk

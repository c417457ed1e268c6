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
struct _DbusmenuMenuitem;

namespace orvex::gtk {

inline constexpr const char* tray_menu_path = "/MenuBar";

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

  // The worker's state at a glance: the badge, the tooltip, the attention state and the menu's
  // status line. Hosts hear of each change through the item's signals.
  void set_status(const TrayStatus& status);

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
  void chose(const std::string& id);
  const char* status_text() const;
  std::string themed_icon_name() const;
  void show_status_on_status_icon();
  // The menus (tray_menu.cpp): the GTK menu, its D-Bus export, the Wayland menu window; each begins
  // with the status line.
  void build_menu();
  void export_menu();
  void pop_up_menu();
  void show_status_in_menus();

  TraySpec spec_;
  TrayStatus status_;
  TrayHandlers handlers_;
  std::function<void(std::string)> on_activation_token_;
  GdkPixbuf* pixbuf_ = nullptr;
  GVariant* pixmaps_ = nullptr;
  GtkWidget* menu_ = nullptr;
  GtkWidget* menu_status_ = nullptr;              // the GTK menu's status line
  GtkWidget* window_status_ = nullptr;            // the Wayland menu window's
  GtkWidget* first_window_item_ = nullptr;        // where its keyboard focus starts
  _DbusmenuMenuitem* exported_status_ = nullptr;  // owned by the exported root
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

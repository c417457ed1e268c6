// The tray icon: an Ayatana AppIndicator (StatusNotifierItem with a D-Bus menu), and a
// GtkStatusIcon in its place while no StatusNotifier host is present. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

struct _AppIndicator;

namespace orvex::gtk {

class TrayIcon {
 public:
  // `icon_dir` is a private folder where the icon is written as a PNG for the indicator's icon
  // theme path. Errors are display texts.
  static std::expected<std::unique_ptr<TrayIcon>, std::string> create(
      const TraySpec& spec, TrayHandlers handlers, const std::filesystem::path& icon_dir);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

 private:
  struct MenuEntry {
    TrayIcon* tray;
    std::string id;
  };

  TrayIcon() = default;
  static GtkStatusIcon* make_fallback(_AppIndicator* indicator);
  static void drop_fallback(_AppIndicator* indicator, GtkStatusIcon* icon);
  static gboolean check_indicator(gpointer data);
  void make_indicator();
  void drop_indicator();

  TraySpec spec_;
  TrayHandlers handlers_;
  GdkPixbuf* pixbuf_ = nullptr;
  GtkWidget* menu_ = nullptr;
  _AppIndicator* indicator_ = nullptr;
  GtkStatusIcon* status_icon_ = nullptr;
  std::vector<std::unique_ptr<MenuEntry>> entries_;
  std::filesystem::path icon_dir_;
  guint watchdog_ = 0;
  int indicator_attempts_ = 0;
};

}  // namespace orvex::gtk

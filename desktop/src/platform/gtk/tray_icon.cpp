// The AppIndicator tray icon with its menu, and the status-icon stand-in; see tray_icon.h.
#include "tray_icon.h"

#include <libayatana-appindicator/app-indicator.h>

#include <mutex>

namespace orvex::gtk {

namespace {

constexpr const char* tray_key = "orvex-tray";
// How often a new indicator is checked for a host or its stand-in, and how many times it is
// created again before the tray is left as it is.
constexpr guint indicator_check_ms = 2000;
constexpr int indicator_max_attempts = 5;

// The name the indicator's host looks the icon file up by, in the icon theme path.
std::string icon_name_of(const TraySpec& spec) { return "orvex-tray-" + spec.id; }

std::string take_error(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

// Copies the straight RGBA pixels into a pixbuf (GdkPixbuf's own layout: non-premultiplied RGBA).
std::expected<GdkPixbuf*, std::string> pixbuf_of(const RgbaImage& image) {
  const std::size_t expected = std::size_t{image.width} * image.height * 4;
  if (image.width == 0 || image.height == 0 || image.pixels.size() != expected) {
    return std::unexpected(std::string("the tray icon is not a valid RGBA image"));
  }
  GBytes* bytes = g_bytes_new(image.pixels.data(), image.pixels.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                static_cast<int>(image.height), static_cast<int>(image.width * 4));
  g_bytes_unref(bytes);
  if (pixbuf == nullptr) return std::unexpected(std::string("cannot create the tray icon image"));
  return pixbuf;
}

// The indicator names its icon; the host looks the name up in the icon theme path. The file is
// written beside and renamed into place, so a host never reads half an image.
std::expected<void, std::string> write_png(GdkPixbuf* pixbuf, const std::filesystem::path& path) {
  const auto partial = path.string() + ".partial";
  GError* error = nullptr;
  if (!gdk_pixbuf_save(pixbuf, partial.c_str(), "png", &error, nullptr)) {
    return std::unexpected(take_error(error));
  }
  std::error_code code;
  std::filesystem::rename(partial, path, code);
  if (code) return std::unexpected(code.message());
  return {};
}

// The tray's X11 stand-in reports its own button events: map them to the shell's events. Buttons
// other than the three named ones are not reported.
std::optional<TrayEvent> tray_event_of(const GdkEventButton* event) {
  TrayEvent tray;
  switch (event->button) {
    case GDK_BUTTON_PRIMARY:
      tray.button = MouseButton::left;
      break;
    case GDK_BUTTON_MIDDLE:
      tray.button = MouseButton::middle;
      break;
    case GDK_BUTTON_SECONDARY:
      tray.button = MouseButton::right;
      break;
    default:
      return std::nullopt;
  }
  switch (event->type) {
    case GDK_BUTTON_PRESS:
      tray.kind = TrayEvent::Kind::click;
      tray.state = ButtonState::down;
      break;
    case GDK_BUTTON_RELEASE:
      tray.kind = TrayEvent::Kind::click;
      tray.state = ButtonState::up;
      break;
    case GDK_2BUTTON_PRESS:
      tray.kind = TrayEvent::Kind::double_click;
      break;
    default:
      return std::nullopt;
  }
  return tray;
}

}  // namespace

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

GtkStatusIcon* TrayIcon::make_fallback(AppIndicator* indicator) {
  auto* tray = static_cast<TrayIcon*>(g_object_get_data(G_OBJECT(indicator), tray_key));
  if (tray == nullptr) return nullptr;
  if (tray->status_icon_ == nullptr) {
    GtkStatusIcon* icon = gtk_status_icon_new_from_pixbuf(tray->pixbuf_);
    gtk_status_icon_set_name(icon, tray->spec_.id.c_str());
    gtk_status_icon_set_title(icon, tray->spec_.tooltip.c_str());
    gtk_status_icon_set_tooltip_text(icon, tray->spec_.tooltip.c_str());
    auto on_button = +[](GtkStatusIcon*, GdkEventButton* event, gpointer data) -> gboolean {
      auto* self = static_cast<TrayIcon*>(data);
      if (auto tray_event = tray_event_of(event); tray_event && self->handlers_.on_tray) {
        self->handlers_.on_tray(*tray_event);
      }
      return FALSE;  // the menu still pops up through "popup-menu"
    };
    g_signal_connect(icon, "button-press-event", G_CALLBACK(on_button), tray);
    g_signal_connect(icon, "button-release-event", G_CALLBACK(on_button), tray);
    auto on_popup = +[](GtkStatusIcon*, guint, guint, gpointer data) {
      auto* self = static_cast<TrayIcon*>(data);
      gtk_menu_popup_at_pointer(GTK_MENU(self->menu_), nullptr);
    };
    g_signal_connect(icon, "popup-menu", G_CALLBACK(on_popup), tray);
    tray->status_icon_ = icon;
  }
  gtk_status_icon_set_visible(tray->status_icon_, TRUE);
  return tray->status_icon_;
}

void TrayIcon::drop_fallback(AppIndicator* indicator, GtkStatusIcon* icon) {
  // A host appeared: the indicator shows the icon now. Keep the stand-in for the next time the
  // host goes away, hidden.
  (void)indicator;
  if (icon != nullptr) gtk_status_icon_set_visible(icon, FALSE);
}

std::expected<std::unique_ptr<TrayIcon>, std::string> TrayIcon::create(
    const TraySpec& spec, TrayHandlers handlers, const std::filesystem::path& icon_dir) {
  // The library's own stand-in only opens the menu; ours reports clicks to the shell as well.
  static std::once_flag overridden;
  std::call_once(overridden, [] {
    auto* klass = static_cast<AppIndicatorClass*>(g_type_class_ref(APP_INDICATOR_TYPE));
    klass->fallback = &TrayIcon::make_fallback;
    klass->unfallback = &TrayIcon::drop_fallback;
  });

  std::unique_ptr<TrayIcon> tray(new TrayIcon());
  tray->spec_ = spec;
  tray->handlers_ = std::move(handlers);
  auto pixbuf = pixbuf_of(spec.icon);
  if (!pixbuf) return std::unexpected(pixbuf.error());
  tray->pixbuf_ = *pixbuf;

  const std::string icon_name = icon_name_of(spec);
  if (auto written = write_png(tray->pixbuf_, icon_dir / (icon_name + ".png")); !written) {
    return std::unexpected("cannot write the tray icon: " + written.error());
  }

  tray->menu_ = gtk_menu_new();
  g_object_ref_sink(tray->menu_);
  for (const auto& item : spec.menu) {
    GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
    gtk_widget_set_sensitive(widget, item.enabled);
    auto& entry = tray->entries_.emplace_back(new MenuEntry{tray.get(), item.id});
    auto on_activate = +[](GtkMenuItem*, gpointer data) {
      auto* chosen = static_cast<MenuEntry*>(data);
      if (chosen->tray->handlers_.on_menu) chosen->tray->handlers_.on_menu(chosen->id);
    };
    g_signal_connect(widget, "activate", G_CALLBACK(on_activate), entry.get());
    gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu_), widget);
  }
  gtk_widget_show_all(tray->menu_);

  tray->icon_dir_ = icon_dir;
  tray->make_indicator();
  if (tray->indicator_ == nullptr) return std::unexpected(std::string("cannot create the tray icon"));
  tray->watchdog_ = g_timeout_add(indicator_check_ms, &TrayIcon::check_indicator, tray.get());
  return tray;
}

void TrayIcon::make_indicator() {
  const std::string icon_name = icon_name_of(spec_);
  AppIndicator* indicator =
      app_indicator_new_with_path(spec_.id.c_str(), icon_name.c_str(),
                                  APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir_.c_str());
  if (indicator == nullptr) return;
  // Set before the indicator first looks for a host: the stand-in finds its tray through it.
  g_object_set_data(G_OBJECT(indicator), tray_key, this);
  indicator_ = indicator;
  app_indicator_set_title(indicator, spec_.tooltip.c_str());
  app_indicator_set_icon_full(indicator, icon_name.c_str(), spec_.tooltip.c_str());
  app_indicator_set_menu(indicator, GTK_MENU(menu_));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
}

void TrayIcon::drop_indicator() {
  if (indicator_ == nullptr) return;
  g_object_set_data(G_OBJECT(indicator_), tray_key, nullptr);
  // A stuck indicator keeps a reference to itself for the answer that never comes; disposing
  // takes its item off the bus, so the next one can take the same object path.
  g_object_run_dispose(G_OBJECT(indicator_));
  g_object_unref(indicator_);
  indicator_ = nullptr;
}

// The indicator looks for a host with two requests in flight at once, and when the host's answer
// comes before its own bus connection it gives up for good: no registration, no stand-in, no
// icon anywhere, and nothing retries. An indicator that is neither connected to a host nor
// showing the stand-in after a while is stuck that way; a new one starts the search again.
gboolean TrayIcon::check_indicator(gpointer data) {
  auto* tray = static_cast<TrayIcon*>(data);
  gboolean connected = FALSE;
  if (tray->indicator_ != nullptr) g_object_get(tray->indicator_, "connected", &connected, nullptr);
  const bool standing_in =
      tray->status_icon_ != nullptr && gtk_status_icon_get_visible(tray->status_icon_);
  if (connected || standing_in || tray->indicator_attempts_ >= indicator_max_attempts) {
    tray->watchdog_ = 0;
    return G_SOURCE_REMOVE;
  }
  ++tray->indicator_attempts_;
  g_warning("the tray icon found no host and no stand-in; creating it again");
  tray->drop_indicator();
  tray->make_indicator();
  return G_SOURCE_CONTINUE;
}

TrayIcon::~TrayIcon() {
  if (watchdog_ != 0) g_source_remove(watchdog_);
  drop_indicator();
  if (status_icon_ != nullptr) g_object_unref(status_icon_);
  if (menu_ != nullptr) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
  if (pixbuf_ != nullptr) g_object_unref(pixbuf_);
}

G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace orvex::gtk

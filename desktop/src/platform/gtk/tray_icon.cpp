// The StatusNotifierItem with its D-Bus menu, and the X11 status-icon stand-in; see tray_icon.h.
#include "tray_icon.h"

#include <gdk/gdkx.h>
#include <libdbusmenu-glib/dbusmenu-glib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>

namespace orvex::gtk {

namespace {

constexpr const char* item_interface = "org.kde.StatusNotifierItem";
constexpr const char* item_path = "/StatusNotifierItem";
constexpr const char* menu_path = "/MenuBar";
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";
constexpr const char* watcher_interface = "org.kde.StatusNotifierWatcher";

// Hosts pick the pixmap nearest to the size they draw; scaling one image in every host looks worse.
constexpr std::array<int, 5> pixmap_sizes = {16, 22, 24, 32, 48};

constexpr const char* item_xml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <method name="ProvideXdgActivationToken"><arg name="token" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

bool on_x11() { return GDK_IS_X11_DISPLAY(gdk_display_get_default()); }

bool cancelled(GError* error) {
  const bool was = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (was) g_error_free(error);
  return was;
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

// The item's IconPixmap: the image at each size as ARGB32 in network byte order, straight alpha.
GVariant* pixmaps_of(GdkPixbuf* image) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  for (int size : pixmap_sizes) {
    GdkPixbuf* scaled = gdk_pixbuf_get_width(image) == size
                            ? GDK_PIXBUF(g_object_ref(image))
                            : gdk_pixbuf_scale_simple(image, size, size, GDK_INTERP_HYPER);
    if (scaled == nullptr) continue;
    const int stride = gdk_pixbuf_get_rowstride(scaled);
    const int channels = gdk_pixbuf_get_n_channels(scaled);
    const guchar* pixels = gdk_pixbuf_read_pixels(scaled);
    std::string argb(std::size_t(size) * size * 4, '\0');
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        const guchar* in = pixels + y * stride + x * channels;
        char* out = argb.data() + (std::size_t(y) * size + x) * 4;
        out[0] = static_cast<char>(channels == 4 ? in[3] : 0xff);
        out[1] = static_cast<char>(in[0]);
        out[2] = static_cast<char>(in[1]);
        out[3] = static_cast<char>(in[2]);
      }
    }
    g_object_unref(scaled);
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&builder, "(ii@ay)", size, size, bytes);
  }
  return g_variant_ref_sink(g_variant_builder_end(&builder));
}

GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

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

std::expected<std::unique_ptr<TrayIcon>, std::string> TrayIcon::create(
    const TraySpec& spec, TrayHandlers handlers,
    std::function<void(std::string)> on_activation_token) {
  std::unique_ptr<TrayIcon> tray(new TrayIcon());
  tray->spec_ = spec;
  tray->handlers_ = std::move(handlers);
  tray->on_activation_token_ = std::move(on_activation_token);
  auto pixbuf = pixbuf_of(spec.icon);
  if (!pixbuf) return std::unexpected(pixbuf.error());
  tray->pixbuf_ = *pixbuf;
  tray->pixmaps_ = pixmaps_of(tray->pixbuf_);

  // The GTK menu serves the hosts that ask the item to open its menu itself (ContextMenu) and the
  // status icon; hosts that draw the menu read it over D-Bus (see start_on).
  tray->menu_ = gtk_menu_new();
  g_object_ref_sink(tray->menu_);
  for (const auto& item : spec.menu) {
    GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
    gtk_widget_set_sensitive(widget, item.enabled);
    auto& entry = tray->entries_.emplace_back(new MenuEntry{tray.get(), item.id});
    auto on_activate = +[](GtkMenuItem*, gpointer data) {
      auto* chosen = static_cast<MenuEntry*>(data);
      chosen->tray->chose(chosen->id);
    };
    g_signal_connect(widget, "activate", G_CALLBACK(on_activate), entry.get());
    gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu_), widget);
  }
  gtk_widget_show_all(tray->menu_);

  tray->bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
  tray->cancellable_ = g_cancellable_new();
  g_bus_get(G_BUS_TYPE_SESSION, tray->cancellable_, &TrayIcon::on_bus, tray.get());
  return tray;
}

void TrayIcon::on_bus(GObject*, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (bus == nullptr && cancelled(error)) return;
  auto* self = static_cast<TrayIcon*>(data);
  if (bus == nullptr) {
    // No session bus: no StatusNotifier host can be reached; an X11 tray still can.
    g_warning("the tray icon has no session bus: %s", error->message);
    g_error_free(error);
    self->update_status_icon();
    return;
  }
  self->start_on(bus);
}

void TrayIcon::start_on(GDBusConnection* bus) {
  bus_ = bus;

  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(item_xml, nullptr);
  static const GDBusInterfaceVTable vtable{
      &TrayIcon::on_method_call, &TrayIcon::on_get_property, nullptr, {}};
  GError* error = nullptr;
  object_id_ = g_dbus_connection_register_object(bus_, item_path, node->interfaces[0], &vtable,
                                                 this, nullptr, &error);
  if (object_id_ == 0) {
    g_warning("cannot export the tray item: %s", error->message);
    g_error_free(error);
    update_status_icon();
    return;
  }

  menu_server_ = dbusmenu_server_new(menu_path);
  DbusmenuMenuitem* root = dbusmenu_menuitem_new();
  for (const auto& entry : entries_) {
    const auto item = std::ranges::find(spec_.menu, entry->id, &TrayMenuItem::id);
    DbusmenuMenuitem* child = dbusmenu_menuitem_new();
    dbusmenu_menuitem_property_set(child, DBUSMENU_MENUITEM_PROP_LABEL, item->text.c_str());
    dbusmenu_menuitem_property_set_bool(child, DBUSMENU_MENUITEM_PROP_ENABLED, item->enabled);
    dbusmenu_menuitem_property_set_bool(child, DBUSMENU_MENUITEM_PROP_VISIBLE, TRUE);
    auto on_activated = +[](DbusmenuMenuitem*, guint, gpointer data) {
      auto* chosen = static_cast<MenuEntry*>(data);
      chosen->tray->chose(chosen->id);
    };
    g_signal_connect(child, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_activated),
                     entry.get());
    dbusmenu_menuitem_child_append(root, child);
    g_object_unref(child);
  }
  dbusmenu_server_set_root(menu_server_, root);
  g_object_unref(root);

  // A host started later, or a shell restarted, announces itself through these signals.
  auto on_host_change =
      +[](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
          gpointer data) { static_cast<TrayIcon*>(data)->read_host_registered(); };
  const char* host_signals[] = {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"};
  for (std::size_t i = 0; i < std::size(host_signals); ++i) {
    host_signals_[i] = g_dbus_connection_signal_subscribe(
        bus_, nullptr, watcher_interface, host_signals[i], watcher_path, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_host_change, this, nullptr);
  }

  auto on_acquired = +[](GDBusConnection*, const char*, gpointer data) {
    auto* self = static_cast<TrayIcon*>(data);
    self->name_owned_ = true;
    if (self->watcher_present_) self->register_with_watcher();
  };
  auto on_lost = +[](GDBusConnection*, const char*, gpointer data) {
    static_cast<TrayIcon*>(data)->name_owned_ = false;
  };
  name_id_ = g_bus_own_name_on_connection(bus_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                          on_acquired, on_lost, this, nullptr);
  // The watcher may come and go for the life of the process: each time it appears the item
  // registers again.
  watch_id_ = g_bus_watch_name_on_connection(bus_, watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                             &TrayIcon::on_watcher_appeared,
                                             &TrayIcon::on_watcher_vanished, this, nullptr);
}

void TrayIcon::on_watcher_appeared(GDBusConnection*, const char*, const char*, gpointer data) {
  auto* self = static_cast<TrayIcon*>(data);
  self->watcher_present_ = true;
  self->registered_ = false;
  if (self->name_owned_) self->register_with_watcher();
}

void TrayIcon::on_watcher_vanished(GDBusConnection*, const char*, gpointer data) {
  auto* self = static_cast<TrayIcon*>(data);
  self->watcher_present_ = false;
  self->registered_ = false;
  self->host_registered_ = false;
  self->update_status_icon();
}

void TrayIcon::register_with_watcher() {
  auto on_reply = +[](GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply == nullptr && cancelled(error)) return;
    auto* self = static_cast<TrayIcon*>(data);
    if (reply == nullptr) {
      g_warning("the tray's watcher refused the item: %s", error->message);
      g_error_free(error);
      self->update_status_icon();
      return;
    }
    g_variant_unref(reply);
    self->registered_ = true;
    self->read_host_registered();
  };
  // Registered by object path: the watcher then names the item by this connection's unique name.
  // Registered by the well-known name, GNOME's AppIndicator host now and then looks the name up
  // before it resolves and drops the item ("Argument two may not be null").
  g_dbus_connection_call(bus_, watcher_name, watcher_path, watcher_interface,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", item_path), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, cancellable_, on_reply, this);
}

void TrayIcon::read_host_registered() {
  if (bus_ == nullptr || !watcher_present_) return;
  auto on_reply = +[](GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply == nullptr && cancelled(error)) return;
    auto* self = static_cast<TrayIcon*>(data);
    // A watcher that cannot say took the item all the same: count it as shown.
    bool shown = true;
    if (reply != nullptr) {
      GVariant* value = nullptr;
      g_variant_get(reply, "(v)", &value);
      if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) shown = g_variant_get_boolean(value);
      g_variant_unref(value);
      g_variant_unref(reply);
    } else {
      g_error_free(error);
    }
    self->set_host_shown(shown);
  };
  g_dbus_connection_call(bus_, watcher_name, watcher_path, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", watcher_interface, "IsStatusNotifierHostRegistered"),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable_, on_reply,
                         this);
}

void TrayIcon::set_host_shown(bool shown) {
  host_registered_ = shown;
  update_status_icon();
}

bool TrayIcon::visible() const {
  if (registered_ && host_registered_) return true;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  return status_icon_ != nullptr && gtk_status_icon_get_visible(status_icon_) &&
         gtk_status_icon_is_embedded(status_icon_);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

// On X11 an XEmbed tray may show the icon where no StatusNotifier host does. On Wayland there is
// no such tray, and the status icon only prints criticals: it is never made there. Called only with
// the bus's answers, so no status icon stands in before the item had its chance.
void TrayIcon::update_status_icon() {
  const bool wanted = on_x11() && !(registered_ && host_registered_);
  if (wanted && status_icon_ == nullptr) {
    GtkStatusIcon* icon = gtk_status_icon_new_from_pixbuf(pixbuf_);
    gtk_status_icon_set_name(icon, spec_.id.c_str());
    gtk_status_icon_set_title(icon, spec_.tooltip.c_str());
    gtk_status_icon_set_tooltip_text(icon, spec_.tooltip.c_str());
    auto on_button = +[](GtkStatusIcon*, GdkEventButton* event, gpointer data) -> gboolean {
      auto* self = static_cast<TrayIcon*>(data);
      if (auto tray_event = tray_event_of(event); tray_event && self->handlers_.on_tray) {
        self->handlers_.on_tray(*tray_event);
      }
      return FALSE;  // the menu still pops up through "popup-menu"
    };
    g_signal_connect(icon, "button-press-event", G_CALLBACK(on_button), this);
    g_signal_connect(icon, "button-release-event", G_CALLBACK(on_button), this);
    auto on_popup = +[](GtkStatusIcon*, guint, guint, gpointer data) {
      auto* self = static_cast<TrayIcon*>(data);
      gtk_menu_popup_at_pointer(GTK_MENU(self->menu_), nullptr);
    };
    g_signal_connect(icon, "popup-menu", G_CALLBACK(on_popup), this);
    status_icon_ = icon;
  }
  // Kept, hidden, while a host shows the item: the host may go away again.
  if (status_icon_ != nullptr) gtk_status_icon_set_visible(status_icon_, wanted);
}

G_GNUC_END_IGNORE_DEPRECATIONS

void TrayIcon::on_method_call(GDBusConnection*, const char*, const char*, const char*,
                              const char* method, GVariant* parameters,
                              GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<TrayIcon*>(data);
  const std::string_view name = method;
  // Answer first: what follows may take a while (a menu, a window) and the host waits for nothing.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (name == "Activate") {
    // A left click on the icon, as the host saw it: the button went up.
    if (self->handlers_.on_tray) {
      self->handlers_.on_tray(
          TrayEvent{TrayEvent::Kind::click, MouseButton::left, ButtonState::up});
    }
  } else if (name == "ContextMenu") {
    self->pop_up_menu();
  } else if (name == "ProvideXdgActivationToken") {
    const char* token = nullptr;
    g_variant_get(parameters, "(&s)", &token);
    if (self->on_activation_token_ && token != nullptr && token[0] != '\0') {
      self->on_activation_token_(token);
    }
  }
  // SecondaryActivate (a middle click) and Scroll do nothing.
}

GVariant* TrayIcon::on_get_property(GDBusConnection*, const char*, const char*, const char*,
                                    const char* property, GError** error, gpointer data) {
  auto* self = static_cast<TrayIcon*>(data);
  const std::string_view name = property;
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(self->spec_.id.c_str());
  if (name == "Title") return g_variant_new_string(self->spec_.tooltip.c_str());
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconPixmap") return g_variant_ref(self->pixmaps_);
  // Hosts ask for the names too (swaybar does): empty, so they take the pixmaps.
  if (name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName" ||
      name == "AttentionMovieName" || name == "IconThemePath") {
    return g_variant_new_string("");
  }
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return no_pixmaps();
  if (name == "ToolTip") {
    return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), self->spec_.tooltip.c_str(), "");
  }
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (name == "Menu") return g_variant_new_object_path(menu_path);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return nullptr;
}

void TrayIcon::pop_up_menu() {
  if (on_x11()) {
    // A host's request comes with no input event of ours, and GTK places and grabs a menu by its
    // trigger event: give it a press of the pointer, on the root window, where the pointer is.
    GdkDisplay* display = gdk_display_get_default();
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
    GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
    trigger->button.window = GDK_WINDOW(g_object_ref(root));
    trigger->button.send_event = TRUE;
    trigger->button.time = GDK_CURRENT_TIME;
    trigger->button.button = GDK_BUTTON_SECONDARY;
    gdk_event_set_device(trigger, pointer);
    gtk_menu_popup_at_pointer(GTK_MENU(menu_), trigger);
    gdk_event_free(trigger);
    return;
  }
  // On Wayland a popup menu needs a parent surface and an input event of ours to grab with, and a
  // host's request brings neither: the menu would be closed as soon as it opens. A small window
  // of its own serves instead; a compositor focuses a new window, and it closes when it loses the
  // focus, on Escape, or when an item is chosen.
  if (menu_window_ == nullptr) {
    menu_window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(menu_window_);
    gtk_window_set_title(window, spec_.tooltip.c_str());
    gtk_window_set_decorated(window, FALSE);
    gtk_window_set_resizable(window, FALSE);  // a fixed size: tiling compositors float it
    gtk_window_set_skip_taskbar_hint(window, TRUE);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(menu_window_), box);
    for (const auto& entry : entries_) {
      const auto item = std::ranges::find(spec_.menu, entry->id, &TrayMenuItem::id);
      GtkWidget* button = gtk_button_new_with_label(item->text.c_str());
      gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
      gtk_widget_set_sensitive(button, item->enabled);
      if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(button)); GTK_IS_LABEL(label)) {
        gtk_label_set_xalign(GTK_LABEL(label), 0.0F);
      }
      auto on_clicked = +[](GtkButton*, gpointer data) {
        auto* chosen = static_cast<MenuEntry*>(data);
        gtk_widget_hide(chosen->tray->menu_window_);
        chosen->tray->chose(chosen->id);
      };
      g_signal_connect(button, "clicked", G_CALLBACK(on_clicked), entry.get());
      gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);
    }
    auto on_focus_out = +[](GtkWidget* widget, GdkEvent*, gpointer) -> gboolean {
      gtk_widget_hide(widget);
      return FALSE;
    };
    g_signal_connect(menu_window_, "focus-out-event", G_CALLBACK(on_focus_out), nullptr);
    auto on_key = +[](GtkWidget* widget, GdkEventKey* event, gpointer) -> gboolean {
      if (event->keyval != GDK_KEY_Escape) return FALSE;
      gtk_widget_hide(widget);
      return TRUE;
    };
    g_signal_connect(menu_window_, "key-press-event", G_CALLBACK(on_key), nullptr);
    // Closing it (a compositor's close request) only hides it, like the main window.
    g_signal_connect(menu_window_, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
    gtk_widget_show_all(box);
  }
  gtk_window_present(GTK_WINDOW(menu_window_));
}

void TrayIcon::chose(const std::string& id) {
  if (handlers_.on_menu) handlers_.on_menu(id);
}

TrayIcon::~TrayIcon() {
  if (cancellable_ != nullptr) {
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
  }
  if (menu_window_ != nullptr) gtk_widget_destroy(menu_window_);
  if (bus_ != nullptr) {
    for (guint id : host_signals_) {
      if (id != 0) g_dbus_connection_signal_unsubscribe(bus_, id);
    }
    if (watch_id_ != 0) g_bus_unwatch_name(watch_id_);
    if (name_id_ != 0) g_bus_unown_name(name_id_);
    if (object_id_ != 0) g_dbus_connection_unregister_object(bus_, object_id_);
  }
  if (menu_server_ != nullptr) g_object_unref(menu_server_);
  if (bus_ != nullptr) g_object_unref(bus_);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (status_icon_ != nullptr) g_object_unref(status_icon_);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (menu_ != nullptr) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
  if (pixmaps_ != nullptr) g_variant_unref(pixmaps_);
  if (pixbuf_ != nullptr) g_object_unref(pixbuf_);
}

}  // namespace orvex::gtk

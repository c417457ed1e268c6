// The StatusNotifierItem with its D-Bus menu, and the X11 status-icon stand-in; see tray_icon.h.
#include "tray_icon.h"

#include <gdk/gdkx.h>
#include <libdbusmenu-glib/dbusmenu-glib.h>
#include <unistd.h>

#include <optional>

#include "core/app_config.h"
#include "tray_images.h"

namespace orvex::gtk {

namespace {

// Interface name under which set_status emits NewIcon, NewToolTip and NewStatus; it matches the
// one interface declared in item_xml.
constexpr const char* item_interface = "org.kde.StatusNotifierItem";
// Object path where the item is exported; register_with_watcher also passes this path, not the bus
// name, to the watcher.
constexpr const char* item_path = "/StatusNotifierItem";
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";
constexpr const char* watcher_interface = "org.kde.StatusNotifierWatcher";

// Introspection data for the exported item: on_get_property answers these properties and
// on_method_call receives these methods. start_on parses it once and exports its first and only
// interface.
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

// Frees the error only when it is a cancellation; on any other error the caller still owns it and
// must free it. Cancellation comes from the destructor, so a callback that sees it returns before
// touching its TrayIcon pointer.
bool cancelled(GError* error) {
  const bool was = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (was) g_error_free(error);
  return was;
}

// An empty a(iiay) array with a floating reference, taken by the enclosing variant or by GDBus as
// a property value.
GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// The tray's X11 stand-in reports its own button events: map them to the shell's events. Buttons
// other than the three named ones are not reported.
std::optional<TrayEvent> tray_event_of(const GdkEventButton* event) {
  // Starts from the struct's defaults; the switches below fill in button, kind and, for single
  // clicks, state.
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
  // A double click sets only the kind and leaves the state at its default; triple clicks and other
  // event types give nothing.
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

// Everything that can fail synchronously, the icon image, is checked before the bus is touched.
// The returned tray is not yet on the bus: on_bus finishes the set-up later from the main loop.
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
  tray->status_ = spec.status;
  // pixmaps_ is owned here: rebuilt when the badge changes in set_status and released in the
  // destructor.
  tray->pixmaps_ = tray_pixmaps(tray->pixbuf_, tray->status_.badge);

  tray->build_menu();

  // One name per process, e.g. process 4321 gives "org.kde.StatusNotifierItem-4321-1".
  tray->bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
  tray->cancellable_ = g_cancellable_new();
  // The raw pointer stays valid because the destructor cancels cancellable_, which makes this
  // callback return early.
  g_bus_get(G_BUS_TYPE_SESSION, tray->cancellable_, &TrayIcon::on_bus, tray.get());
  return tray;
}

void TrayIcon::on_bus(GObject*, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  // Cancellation is checked before `data` is used, since the TrayIcon may already be destroyed.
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

// Takes over the connection reference from g_bus_get_finish; the destructor releases it.
void TrayIcon::start_on(GDBusConnection* bus) {
  bus_ = bus;

  // Function-level statics: the XML is parsed once per process and the node is kept for good,
  // shared by every TrayIcon.
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(item_xml, nullptr);
  static const GDBusInterfaceVTable vtable{
      &TrayIcon::on_method_call, &TrayIcon::on_get_property, nullptr, {}};
  GError* error = nullptr;
  object_id_ = g_dbus_connection_register_object(bus_, item_path, node->interfaces[0], &vtable,
                                                 this, nullptr, &error);
  // On failure object_id_ stays 0, which keeps set_status from emitting signals for an item that
  // is not exported.
  if (object_id_ == 0) {
    g_warning("cannot export the tray item: %s", error->message);
    g_error_free(error);
    update_status_icon();
    return;
  }

  export_menu();

  // A host started later, or a shell restarted, announces itself through these signals.
  auto on_host_change =
      +[](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
          gpointer data) { static_cast<TrayIcon*>(data)->read_host_registered(); };
  const char* host_signals[] = {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"};
  // Each subscription id goes into the matching slot of host_signals_; the destructor unsubscribes
  // every nonzero one.
  for (std::size_t i = 0; i < std::size(host_signals); ++i) {
    host_signals_[i] = g_dbus_connection_signal_subscribe(
        bus_, nullptr, watcher_interface, host_signals[i], watcher_path, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_host_change, this, nullptr);
  }

  // Registering needs both the owned name and a present watcher. Whichever of on_acquired and
  // on_watcher_appeared comes second makes the call, since each checks the other's flag.
  auto on_acquired = +[](GDBusConnection*, const char*, gpointer data) {
    auto* self = static_cast<TrayIcon*>(data);
    self->name_owned_ = true;
    if (self->watcher_present_) self->register_with_watcher();
  };
  // Losing the name only clears the flag; registered_ and the host state are left as they are.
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

// A watcher that has just appeared knows nothing of this item, so registered_ is cleared until its
// reply to the new registration.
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

// The reply callback, not this call, sets registered_ and then asks whether a host is present.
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
  // Guards calls from the host signals that arrive while no watcher is on the bus.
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
  // Asking for reply type (v) makes GDBus reject any differently shaped reply as an error, which
  // then counts as shown.
  g_dbus_connection_call(bus_, watcher_name, watcher_path, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", watcher_interface, "IsStatusNotifierHostRegistered"),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable_, on_reply,
                         this);
}

void TrayIcon::set_host_shown(bool shown) {
  host_registered_ = shown;
  update_status_icon();
}

// Shown either through a host (registered and a host present) or through a status icon that is
// both visible and embedded in an X11 tray.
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
  // Created at most once; afterwards only its visibility changes.
  if (wanted && status_icon_ == nullptr) {
    GtkStatusIcon* icon = gtk_status_icon_new();
    gtk_status_icon_set_name(icon, spec_.id.c_str());
    gtk_status_icon_set_title(icon, spec_.tooltip.c_str());
    auto on_button = +[](GtkStatusIcon*, GdkEventButton* event, gpointer data) -> gboolean {
      auto* self = static_cast<TrayIcon*>(data);
      if (auto tray_event = tray_event_of(event); tray_event && self->handlers_.on_tray) {
        self->handlers_.on_tray(*tray_event);
      }
      // Returning FALSE lets GTK go on handling the press, so the right-click menu still opens.
      return FALSE;  // the menu still pops up through "popup-menu"
    };
    g_signal_connect(icon, "button-press-event", G_CALLBACK(on_button), this);
    g_signal_connect(icon, "button-release-event", G_CALLBACK(on_button), this);
    auto on_popup = +[](GtkStatusIcon*, guint, guint, gpointer data) {
      auto* self = static_cast<TrayIcon*>(data);
      // menu_ is built by build_menu in create; it outlives the status icon and is destroyed only
      // in the destructor.
      gtk_menu_popup_at_pointer(GTK_MENU(self->menu_), nullptr);
    };
    g_signal_connect(icon, "popup-menu", G_CALLBACK(on_popup), this);
    status_icon_ = icon;
    show_status_on_status_icon();
  }
  // Kept, hidden, while a host shows the item: the host may go away again.
  if (status_icon_ != nullptr) gtk_status_icon_set_visible(status_icon_, wanted);
}

G_GNUC_END_IGNORE_DEPRECATIONS

void TrayIcon::on_method_call(GDBusConnection*, const char*, const char*, const char*,
                              const char* method, GVariant* parameters,
                              GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<TrayIcon*>(data);
  // Compared as a string_view so the literals below compare by content rather than by pointer.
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
    // "&s" borrows the string from `parameters`, valid only during this call; an empty token is
    // not passed on.
    g_variant_get(parameters, "(&s)", &token);
    if (self->on_activation_token_ && token != nullptr && token[0] != '\0') {
      self->on_activation_token_(token);
    }
  }
  // SecondaryActivate (a middle click) and Scroll do nothing.
}

// Each answer is a new or newly referenced variant that GDBus takes; IconPixmap is ref'd because
// pixmaps_ stays owned by the tray.
GVariant* TrayIcon::on_get_property(GDBusConnection*, const char*, const char*, const char*,
                                    const char* property, GError** error, gpointer data) {
  auto* self = static_cast<TrayIcon*>(data);
  const std::string_view name = property;
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(self->spec_.id.c_str());
  if (name == "Title") return g_variant_new_string(self->spec_.tooltip.c_str());
  // Never "Passive": some hosts hide a passive item altogether.
  if (name == "Status") return g_variant_new_string(self->status_text());
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconPixmap") return g_variant_ref(self->pixmaps_);
  // A name only where the icon theme has the badged icon (the package installs them): a host
  // that draws pixmaps poorly takes the name. Elsewhere empty, so hosts take the pixmaps.
  if (name == "IconName") return g_variant_new_string(self->themed_icon_name().c_str());
  if (name == "OverlayIconName" || name == "AttentionIconName" || name == "AttentionMovieName" ||
      name == "IconThemePath") {
    return g_variant_new_string("");
  }
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return no_pixmaps();
  if (name == "ToolTip") {
    // The tooltip structure is (icon name, pixmaps, title, text): no icon, the configured tooltip
    // as title and the status sentence as text.
    return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), self->spec_.tooltip.c_str(),
                         self->status_.sentence.c_str());
  }
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (name == "Menu") return g_variant_new_object_path(tray_menu_path);
  // Any property not named above is refused with UnknownProperty.
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return nullptr;
}

// An equal status changes nothing. std::exchange keeps the old value so only what changed is
// redrawn and signalled.
void TrayIcon::set_status(const TrayStatus& status) {
  if (status == status_) return;
  const TrayStatus old = std::exchange(status_, status);
  // The pixmaps depend only on the badge, so a change of sentence alone keeps them.
  if (old.badge != status_.badge) {
    g_variant_unref(pixmaps_);
    pixmaps_ = tray_pixmaps(pixbuf_, status_.badge);
  }
  show_status_in_menus();
  if (status_icon_ != nullptr) show_status_on_status_icon();
  if (bus_ == nullptr || object_id_ == 0) return;
  const auto signal = [this](const char* name, GVariant* parameters) {
    g_dbus_connection_emit_signal(bus_, nullptr, item_path, item_interface, name, parameters,
                                  nullptr);
  };
  if (old.badge != status_.badge) signal("NewIcon", nullptr);
  if (old.sentence != status_.sentence) signal("NewToolTip", nullptr);
  // NewStatus only when the badge crosses into or out of attention, since status_text gives
  // "Active" for every other badge; e.g. a change between two non-attention badges sends NewIcon
  // alone.
  if ((old.badge == TrayBadge::attention) != (status_.badge == TrayBadge::attention)) {
    signal("NewStatus", g_variant_new("(s)", status_text()));
  }
}

const char* TrayIcon::status_text() const {
  return status_.badge == TrayBadge::attention ? "NeedsAttention" : "Active";
}

// Answers an empty name when the theme lacks the badged icon, so hosts fall back to IconPixmap.
std::string TrayIcon::themed_icon_name() const {
  const std::string name = tray_icon_name(app_config().identifier, status_.badge);
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  return theme != nullptr && gtk_icon_theme_has_icon(theme, name.c_str()) ? name : std::string();
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

void TrayIcon::show_status_on_status_icon() {
  // The badged image is made at the base image's width; when badged_icon gives null the previous
  // image stays.
  GdkPixbuf* image = badged_icon(pixbuf_, gdk_pixbuf_get_width(pixbuf_), status_.badge);
  if (image != nullptr) {
    gtk_status_icon_set_from_pixbuf(status_icon_, image);
    g_object_unref(image);
  }
  const std::string tooltip = spec_.tooltip + "\n" + status_.sentence;
  gtk_status_icon_set_tooltip_text(status_icon_, tooltip.c_str());
}

G_GNUC_END_IGNORE_DEPRECATIONS

void TrayIcon::chose(const std::string& id) {
  if (handlers_.on_menu) handlers_.on_menu(id);
}

// Cancelling first makes every pending bus callback return on cancellation instead of reaching
// this destroyed object.
TrayIcon::~TrayIcon() {
  if (cancellable_ != nullptr) {
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
  }
  if (menu_window_ != nullptr) gtk_widget_destroy(menu_window_);
  if (bus_ != nullptr) {
    // Subscriptions, name watch, name and object go before the bus reference is released below,
    // since each call needs the connection.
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
    // menu_ is destroyed and then unreferenced, so the tray holds its own reference to the menu.
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
  if (pixmaps_ != nullptr) g_variant_unref(pixmaps_);
  if (menu_status_ != nullptr) g_object_unref(menu_status_);
  if (pixbuf_ != nullptr) g_object_unref(pixbuf_);
}

}  // namespace orvex::gtk

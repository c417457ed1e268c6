// Desktop notifications over D-Bus; see notifications.h.
#include "notifications.h"

#include <memory>

namespace orvex::gtk {

namespace {

constexpr const char* service = "org.freedesktop.Notifications";
constexpr const char* path = "/org/freedesktop/Notifications";
constexpr const char* interface = "org.freedesktop.Notifications";
// Long enough for a slow server; nobody waits for it meanwhile.
constexpr int call_timeout_ms = 5000;

// The destructor cancels `cancellable_`, so a bus lookup still pending then finishes with
// G_IO_ERROR_CANCELLED; this tells that case apart from a real failure, and only a real failure
// touches the object, which by then may be gone.
bool cancelled(GError* error) { return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

// The answer of one Notify call names the server's id for the topic.
struct Sent {
  // One is allocated per Notify call and owned by its reply callback, which writes through `ids`
  // only when a reply arrives.
  std::string topic;
  std::map<std::string, guint32>* ids;
};

}  // namespace

// The bus is not fetched here; the first `notify` starts the lookup.
DesktopNotifications::DesktopNotifications(std::string app_name, std::string icon,
                                           std::string desktop_entry,
                                           std::function<void(std::string)> on_chosen)
    : app_name_(std::move(app_name)),
      icon_(std::move(icon)),
      desktop_entry_(std::move(desktop_entry)),
      on_chosen_(std::move(on_chosen)),
      cancellable_(g_cancellable_new()) {}

// Cancelling first makes pending lookups and calls finish cancelled instead of reaching this
// object; signals exist only once a bus arrived, so a null `bus_` means none to unsubscribe.
DesktopNotifications::~DesktopNotifications() {
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  if (bus_ != nullptr) {
    for (guint id : signals_) {
      if (id != 0) g_dbus_connection_signal_unsubscribe(bus_, id);
    }
    g_object_unref(bus_);
  }
}

// On a real failure the queued notifications are dropped unsent; `bus_asked_` stays true, so no
// second lookup is started.
void DesktopNotifications::on_bus(GObject*, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (bus == nullptr) {
    const bool gone = cancelled(error);
    g_error_free(error);
    if (!gone) static_cast<DesktopNotifications*>(data)->waiting_.clear();
    return;
  }
  auto* self = static_cast<DesktopNotifications*>(data);
  self->bus_ = bus;
  // ActionInvoked carries (server id, action key); the topic is found by a linear search of `ids_`
  // for that id.
  auto on_action = +[](GDBusConnection*, const char*, const char*, const char*, const char*,
                       GVariant* parameters, gpointer data) {
    auto* self = static_cast<DesktopNotifications*>(data);
    guint32 id = 0;
    const char* action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    // Only the "default" key, the one action `send` offers, reports a choice.
    if (action == nullptr || std::string_view(action) != "default") return;
    for (const auto& [topic, shown] : self->ids_) {
      if (shown == id && self->on_chosen_) {
        self->on_chosen_(topic);
        return;
      }
    }
  };
  // Forgetting a closed notification's id means the topic's next notification is sent as new, with
  // 0 to replace; the close reason is not used.
  auto on_closed = +[](GDBusConnection*, const char*, const char*, const char*, const char*,
                       GVariant* parameters, gpointer data) {
    auto* self = static_cast<DesktopNotifications*>(data);
    guint32 id = 0;
    guint32 reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    std::erase_if(self->ids_, [id](const auto& entry) { return entry.second == id; });
  };
  // Slot 0 holds ActionInvoked and slot 1 NotificationClosed; both match any sender on the
  // standard path and interface.
  self->signals_[0] =
      g_dbus_connection_signal_subscribe(bus, nullptr, interface, "ActionInvoked", path, nullptr,
                                         G_DBUS_SIGNAL_FLAGS_NONE, on_action, self, nullptr);
  self->signals_[1] = g_dbus_connection_signal_subscribe(
      bus, nullptr, interface, "NotificationClosed", path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      on_closed, self, nullptr);
  // Moving the queue out leaves `waiting_` empty and sends in the order `notify` was called.
  auto waiting = std::move(self->waiting_);
  for (const auto& notification : waiting) self->send(notification);
}

// While the lookup is pending, further calls only queue; `bus_asked_` keeps a second lookup from
// starting.
void DesktopNotifications::notify(const Notification& notification) {
  if (bus_ != nullptr) {
    send(notification);
    return;
  }
  waiting_.push_back(notification);
  if (!bus_asked_) {
    bus_asked_ = true;
    g_bus_get(G_BUS_TYPE_SESSION, cancellable_, &DesktopNotifications::on_bus, this);
  }
}

void DesktopNotifications::send(const Notification& notification) {
  const auto known = ids_.find(notification.topic);
  // 0 asks the server for a new notification; a known id replaces it, e.g. topic "x" answered with
  // id 7 earlier is sent again with 7.
  const guint32 replaces = known == ids_.end() ? 0 : known->second;
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  // The array pairs key and label: key "default", labelled with the app name.
  g_variant_builder_add(&actions, "s", "default");
  g_variant_builder_add(&actions, "s", app_name_.c_str());
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                        g_variant_new_string(desktop_entry_.c_str()));
  // Stores the id the server returned for the topic; any error, cancellation included, leaves
  // `ids_` as it was.
  auto on_reply = +[](GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Sent> sent(static_cast<Sent*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply == nullptr) {
      // No server, or it refused: nothing to show, nothing to report.
      g_error_free(error);
      return;
    }
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    (*sent->ids)[sent->topic] = id;
  };
  // A desktop whose server starts on demand gets it started, as any notification would.
  g_dbus_connection_call(
      bus_, service, path, interface, "Notify",
      g_variant_new("(susssasa{sv}i)", app_name_.c_str(), replaces, icon_.c_str(),
                    notification.title.c_str(), notification.body.c_str(), &actions, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, cancellable_, on_reply,
      new Sent{notification.topic, &ids_});
}

// Queued notifications for the topic are dropped too; the id is erased without waiting for the
// close call, which has no reply handler.
void DesktopNotifications::withdraw(const std::string& topic) {
  std::erase_if(waiting_, [&](const Notification& n) { return n.topic == topic; });
  const auto known = ids_.find(topic);
  if (known == ids_.end() || bus_ == nullptr) return;
  // Never starts a server just to close something it cannot be showing.
  g_dbus_connection_call(
      bus_, service, path, interface, "CloseNotification", g_variant_new("(u)", known->second),
      nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, call_timeout_ms, cancellable_, nullptr, nullptr);
  ids_.erase(known);
}

}  // namespace orvex::gtk

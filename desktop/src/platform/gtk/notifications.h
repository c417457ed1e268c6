// Desktop notifications through org.freedesktop.Notifications on the session bus. Every call is
// asynchronous and nothing waits for an answer: with no notification service on the bus, nothing
// happens at all. One notification per topic: a new one replaces the topic's last (its id), and
// choosing one (its default action) reports the topic. Main thread only.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <map>
#include <string>

#include "platform/platform.h"

namespace orvex::gtk {

class DesktopNotifications {
 public:
  // `icon` names the application's icon in the theme; `desktop_entry` lets the desktop's own
  // per-application switch silence us.
  DesktopNotifications(std::string app_name, std::string icon, std::string desktop_entry,
                       std::function<void(std::string topic)> on_chosen);
  ~DesktopNotifications();
  DesktopNotifications(const DesktopNotifications&) = delete;
  DesktopNotifications& operator=(const DesktopNotifications&) = delete;

  void notify(const Notification& notification);
  void withdraw(const std::string& topic);

 private:
  static void on_bus(GObject*, GAsyncResult* result, gpointer data);
  void send(const Notification& notification);

  std::string app_name_;
  std::string icon_;
  std::string desktop_entry_;
  std::function<void(std::string)> on_chosen_;
  GCancellable* cancellable_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  bool bus_asked_ = false;
  std::vector<Notification> waiting_;   // sent once the bus is there
  std::map<std::string, guint32> ids_;  // topic -> the server's id of its notification
  guint signals_[2] = {0, 0};
};

}  // namespace orvex::gtk

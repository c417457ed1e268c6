// The GTK backend's desktop services: the tray, desktop notifications, the opener, the clipboard,
// launch at login and the port's owner; see gtk_platform.h.
#include <filesystem>

#include "core/app_config.h"
#include "gtk_platform.h"
#include "notifications.h"
#include "opener.h"
#include "platform/executable_path.h"
#include "platform/listener_owner.h"
#include "platform/login_item/launch_agent.h"
#include "tray_icon.h"

namespace orvex::gtk {

namespace {

// Builds the login item fresh on each call from the first argument (the program as invoked, or ""
// when there are no arguments), PATH and this process's executable path, so enabling, disabling
// and checking all describe the same agent.
LaunchAgent launch_agent(const std::vector<std::string>& arguments) {
  auto executable = login_item_executable(arguments.empty() ? "" : arguments.front(),
                                          std::getenv("PATH"), executable_path());
  return LaunchAgent{executable, std::string(app_config().identifier),
                     std::string(app_config().product_name)};
}

}  // namespace

// --- Tray ---------------------------------------------------------------------------------------

Status GtkPlatform::create_tray(TraySpec spec, TrayHandlers handlers) {
  // Refuses rather than posting to the main thread, so the caller learns at once whether the tray
  // exists.
  if (!on_main_thread()) {
    return std::unexpected(std::string("the tray icon can only be created on the main thread"));
  }
  // A token the tray hands over is kept in activation_token_, where the next window presentation
  // or end_activation picks it up.
  auto tray = TrayIcon::create(spec, std::move(handlers),
                               [this](std::string token) { activation_token_ = std::move(token); });
  if (!tray) return std::unexpected(tray.error());
  // A second successful call replaces the earlier tray.
  tray_ = std::move(*tray);
  return {};
}

void GtkPlatform::set_tray_status(TrayStatus status) {
  // on_main runs the work at once on the main thread, otherwise queues it there; a status set
  // before create_tray succeeds is dropped because tray_ is still null.
  on_main([this, status = std::move(status)] {
    if (tray_ != nullptr) tray_->set_status(status);
  });
}

// --- Notifications ------------------------------------------------------------------------------

void GtkPlatform::notify(Notification notification) {
  on_main([this, notification = std::move(notification)] {
    // Created lazily on the first notification, on the main thread; a chosen notification's topic
    // reaches hooks_.notification_chosen only if that hook is set.
    if (notifications_ == nullptr) {
      notifications_ = std::make_unique<DesktopNotifications>(
          std::string(app_config().product_name), std::string(app_config().identifier),
          std::string(app_config().identifier), [this](std::string topic) {
            if (hooks_.notification_chosen) hooks_.notification_chosen(std::move(topic));
          });
    }
    notifications_->notify(notification);
  });
}

void GtkPlatform::withdraw_notification(std::string topic) {
  on_main([this, topic = std::move(topic)] {
    // Withdrawing before any notification was sent does nothing.
    if (notifications_ != nullptr) notifications_->withdraw(topic);
  });
}

// --- Opener, clipboard, launch at login ---------------------------------------------------------

Status GtkPlatform::open_url(std::string_view url) { return open_with_default_handler(url); }

void GtkPlatform::reveal_file(const std::filesystem::path& path, Completion done) {
  // GIO answers in the main context of the thread that asks: ask from the main thread.
  on_main(
      [path, done = std::move(done)]() mutable { reveal_in_file_manager(path, std::move(done)); });
}

void GtkPlatform::write_clipboard(std::string text, Completion done) {
  on_main([text = std::move(text), done = std::move(done)] {
    // Runs on the main thread, and `done` is called exactly once on both paths.
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (clipboard == nullptr) {
      done(std::unexpected(std::string("no clipboard is available")));
      return;
    }
    gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
    done({});
  });
}

// Unlike the tray and clipboard, the launch-at-login calls run on the calling thread and return
// their result directly.
Status GtkPlatform::enable_auto_launch() { return enable_launch_agent(launch_agent(arguments_)); }

Status GtkPlatform::disable_auto_launch() { return disable_launch_agent(launch_agent(arguments_)); }

std::expected<bool, std::string> GtkPlatform::is_auto_launch_enabled() {
  return launch_agent_enabled(launch_agent(arguments_));
}

std::expected<ListenerOwner, std::string> GtkPlatform::loopback_listener_owner(std::uint16_t port) {
  return find_loopback_listener_owner(port);
}

}  // namespace orvex::gtk

// Opening URLs and revealing files through GIO and D-Bus; see opener.h.
#include "opener.h"

#include <gio/gio.h>

namespace orvex::gtk {

namespace {

// How long a file manager may take to answer ShowItems (it may have to start first).
constexpr int show_items_timeout_ms = 2500;

std::string take_error(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

std::expected<std::string, std::string> file_uri(const std::filesystem::path& path) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (uri == nullptr) return std::unexpected(take_error(error));
  std::string text = uri;
  g_free(uri);
  return text;
}

std::expected<void, std::string> show_items(const std::string& uri) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) return std::unexpected(take_error(error));
  const gchar* uris[] = {uri.c_str(), nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, show_items_timeout_ms, nullptr, &error);
  g_object_unref(bus);
  if (reply == nullptr) return std::unexpected(take_error(error));
  g_variant_unref(reply);
  return {};
}

}  // namespace

std::expected<void, std::string> open_with_default_handler(std::string_view url) {
  GError* error = nullptr;
  // No launch context: the caller may be any thread, and GDK's context belongs to the main one.
  // GIO spawns the handler detached, so nothing here waits for it.
  if (!g_app_info_launch_default_for_uri(std::string(url).c_str(), nullptr, &error)) {
    return std::unexpected(take_error(error));
  }
  return {};
}

std::expected<void, std::string> reveal_in_file_manager(const std::filesystem::path& path) {
  std::error_code code;
  auto absolute = std::filesystem::absolute(path, code);
  if (code) absolute = path;
  auto uri = file_uri(absolute);
  if (!uri) return std::unexpected(uri.error());
  if (show_items(*uri)) return {};
  auto folder = file_uri(absolute.parent_path());
  if (!folder) return std::unexpected(folder.error());
  return open_with_default_handler(*folder);
}

}  // namespace orvex::gtk

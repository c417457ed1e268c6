// Opening URLs and revealing files through GIO and D-Bus; see opener.h.
#include "opener.h"

#include <gio/gio.h>

#include <memory>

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

// One reveal in flight: GIO's callbacks carry it from the bus lookup to the file manager's answer
// and, when there is none, to the folder's default handler.
struct Reveal {
  std::string file;
  std::string folder;
  std::function<void(std::expected<void, std::string>)> done;
  GDBusConnection* bus = nullptr;
  ~Reveal() {
    if (bus != nullptr) g_object_unref(bus);
  }
};

void open_folder(std::unique_ptr<Reveal> owned) {
  Reveal* reveal = owned.release();  // the callback owns it from here
  g_app_info_launch_default_for_uri_async(
      reveal->folder.c_str(), nullptr, nullptr,
      +[](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Reveal> reveal(static_cast<Reveal*>(data));
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
          reveal->done(std::unexpected(take_error(error)));
        } else {
          reveal->done({});
        }
      },
      reveal);
}

void on_show_items_reply(GObject* bus, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Reveal> reveal(static_cast<Reveal*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (reply == nullptr) {
    g_clear_error(&error);
    open_folder(std::move(reveal));
    return;
  }
  g_variant_unref(reply);
  reveal->done({});
}

void on_session_bus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Reveal> reveal(static_cast<Reveal*>(data));
  GError* error = nullptr;
  reveal->bus = g_bus_get_finish(result, &error);
  if (reveal->bus == nullptr) {
    g_clear_error(&error);
    open_folder(std::move(reveal));
    return;
  }
  const gchar* uris[] = {reveal->file.c_str(), nullptr};
  GVariant* parameters = g_variant_new("(^ass)", uris, "");
  GDBusConnection* bus = reveal->bus;
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", parameters, nullptr,
                         G_DBUS_CALL_FLAGS_NONE, show_items_timeout_ms, nullptr,
                         &on_show_items_reply, reveal.release());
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

void reveal_in_file_manager(const std::filesystem::path& path,
                            std::function<void(std::expected<void, std::string>)> done) {
  std::error_code code;
  auto absolute = std::filesystem::absolute(path, code);
  if (code) absolute = path;
  auto file = file_uri(absolute);
  if (!file) return done(std::unexpected(file.error()));
  auto folder = file_uri(absolute.parent_path());
  if (!folder) return done(std::unexpected(folder.error()));
  auto reveal = std::make_unique<Reveal>();
  reveal->file = std::move(*file);
  reveal->folder = std::move(*folder);
  reveal->done = std::move(done);
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, &on_session_bus, reveal.release());
}

}  // namespace orvex::gtk

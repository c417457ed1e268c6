// The floor of the start-up benchmark: the status page, compiled in the same way, in a bare GTK
// window with a WebKitGTK view and WebKit's default settings. No bridge, tray, worker or single
// instance: what any WebKitGTK program showing this page costs at least.
//
// Prints "orvex-trace page-loaded <ms>" (monotonic clock) when the page first finished loading,
// like orvex-desktop does with ORVEX_TRACE_STARTUP=1. Ends on SIGTERM or when the window closes.
// "--never-composite" sets the hardware acceleration policy "never", as orvex-desktop does, to
// measure what that policy saves on its own.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "platform/page_files.h"

namespace {

void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  for (const auto& file : orvex::page_files()) {
    if (file.path != path) continue;
    GInputStream* stream = g_memory_input_stream_new_from_data(
        file.content.data(), static_cast<gssize>(file.content.size()), nullptr);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(file.content.size()));
    const auto type = orvex::page_content_type(file.path);
    webkit_uri_scheme_response_set_content_type(
        response, std::string(type.substr(0, type.find(';'))).c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    return;
  }
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  static bool reported = false;
  if (event != WEBKIT_LOAD_FINISHED || reported) return;
  reported = true;
  std::printf("orvex-trace page-loaded %.1f\n",
              static_cast<double>(g_get_monotonic_time()) / 1000.0);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "orvex-app", serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "orvex-app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "orvex-app");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Orvex Hub floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 760, 560);
  GtkWidget* view = webkit_web_view_new();
  if (argc > 1 && std::string(argv[1]) == "--never-composite") {
    webkit_settings_set_hardware_acceleration_policy(
        webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
        WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  auto quit = +[](gpointer) -> gboolean {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  };
  g_unix_signal_add(SIGTERM, quit, nullptr);
  g_unix_signal_add(SIGINT, quit, nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "orvex-app://app/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

// Watching for a lost display; see display_watch.h.
#include "display_watch.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace orvex::gtk {

namespace {

DisplayLost& on_lost_handler() {
  static DisplayLost handler;
  return handler;
}

#ifdef GDK_WINDOWING_X11
// Xlib calls this on the thread that found the connection broken (the main thread: nothing else
// uses the display) and ends the process as soon as it returns.
int on_x_io_error(Display* display) {
  on_lost_handler()(display != nullptr ? DisplayString(display) : "");
  return 0;
}
#endif

}  // namespace

void watch_display_loss(DisplayLost on_lost) {
  on_lost_handler() = std::move(on_lost);
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return;
#ifdef GDK_WINDOWING_X11
  // Replaces GDK's own handler, which only prints a message and calls _exit(1).
  if (GDK_IS_X11_DISPLAY(display)) XSetIOErrorHandler(&on_x_io_error);
#endif
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display)) {
    wl_display* wayland = gdk_wayland_display_get_wl_display(display);
    // GDK's source reads the same socket at default priority and calls _exit(1) when a read or
    // flush fails. This watch runs at a higher priority, so GLib checks and dispatches it first,
    // and it wakes only for a hang-up or an error, never for ordinary events.
    g_unix_fd_add_full(
        G_PRIORITY_HIGH, wl_display_get_fd(wayland), static_cast<GIOCondition>(G_IO_HUP | G_IO_ERR),
        +[](gint, GIOCondition, gpointer) -> gboolean {
          on_lost_handler()(gdk_display_get_name(gdk_display_get_default()));
          return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
  }
#endif
}

}  // namespace orvex::gtk

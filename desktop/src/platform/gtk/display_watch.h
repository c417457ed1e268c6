// Noticing that the display went away. When the X server or the Wayland compositor goes away, GDK
// ends the process with _exit(1) from inside its event source: no exit request and no atexit
// handler runs, so nothing would stop the worker the application holds. The watch installed here
// sees the loss first. Kept apart from the rest of the backend: Xlib's macros (Status, None, ...)
// collide with the application's names.
#pragma once

#include <functional>
#include <string_view>

namespace orvex::gtk {

// Called on the main thread with the display's name. GTK must not be called any more, and the
// process must end before this returns: when it returns, the toolkit ends the process itself.
using DisplayLost = std::function<void(std::string_view display_name)>;

// Installs the watch for the default display; call once, after the toolkit has started.
void watch_display_loss(DisplayLost on_lost);

}  // namespace orvex::gtk

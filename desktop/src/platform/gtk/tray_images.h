// The tray's pictures: the application icon at each size a host may draw, with the badge that tells
// the worker's state by its shape (dots: busy; an exclamation mark: attention; a bar on a dimmed
// icon: idle; none when ready). The badge is a dark disc with a light rim, so it reads on light and
// dark panels alike, down to 16 px. Main thread only (GdkPixbuf, cairo).
#pragma once

#include <gtk/gtk.h>

#include <array>
#include <expected>
#include <string>

#include "platform/platform.h"

namespace orvex::gtk {

// Hosts pick the pixmap nearest to the size they draw; scaling one image in every host looks worse.
inline constexpr std::array<int, 5> tray_icon_sizes = {16, 22, 24, 32, 48};

// The icon's straight RGBA pixels as a pixbuf (a new reference).
std::expected<GdkPixbuf*, std::string> pixbuf_of(const RgbaImage& image);

// The icon scaled to `size` with the badge drawn on (a new reference).
GdkPixbuf* badged_icon(GdkPixbuf* icon, int size, TrayBadge badge);

// The item's IconPixmap for a badge: the image at every size as ARGB32 in network byte order,
// straight alpha (a floating-free reference).
GVariant* tray_pixmaps(GdkPixbuf* icon, TrayBadge badge);

// The icon-theme name of the badged icon, as the package installs it: "app.orvex.desktop" when
// ready, with "-busy", "-attention" or "-idle" after it otherwise.
std::string tray_icon_name(std::string_view base, TrayBadge badge);

}  // namespace orvex::gtk

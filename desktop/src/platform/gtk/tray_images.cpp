// The tray's pictures; see tray_images.h.
#include "tray_images.h"

#include <algorithm>
#include <cmath>

namespace orvex::gtk {

namespace {

// Shapes inside the badge, drawn in white on the dark disc.
void draw_mark(cairo_t* cr, double cx, double cy, double r, TrayBadge badge) {
  // Every mark is filled in white, and a badge of none draws nothing; `r` is the dark disc's
  // radius, inside the rim.
  cairo_set_source_rgb(cr, 1, 1, 1);
  switch (badge) {
    case TrayBadge::busy: {
      // Three dots sit at cx − 0.55r, cx and cx + 0.55r, each at least 1 px in radius. At 16 px
      // the inner radius is 3.8, so each dot's radius is about 1.06.
      const double dot = std::max(1.0, r * 0.28);
      for (int i = -1; i <= 1; ++i) {
        cairo_arc(cr, cx + i * r * 0.55, cy, dot, 0, 2 * M_PI);
        cairo_fill(cr);
      }
      break;
    }
    case TrayBadge::attention: {
      const double w = std::max(1.4, r * 0.34);
      // The stroke runs from cy − 0.62r down to cy + 0.16r. The square dot starts at cy + 0.32r,
      // which leaves a gap of 0.16r between the two.
      cairo_rectangle(cr, cx - w / 2, cy - r * 0.62, w, r * 0.78);
      cairo_fill(cr);
      cairo_rectangle(cr, cx - w / 2, cy + r * 0.32, w, w);
      cairo_fill(cr);
      break;
    }
    case TrayBadge::idle: {
      const double h = std::max(1.4, r * 0.34);
      cairo_rectangle(cr, cx - r * 0.6, cy - h / 2, r * 1.2, h);
      cairo_fill(cr);
      break;
    }
    case TrayBadge::none:
      break;
  }
}

}  // namespace

std::expected<GdkPixbuf*, std::string> pixbuf_of(const RgbaImage& image) {
  // The product is taken in size_t, so a large width times height does not wrap in a narrower
  // type. For example, a 4×4 image needs exactly 64 bytes, and any other length is rejected.
  const std::size_t expected = std::size_t{image.width} * image.height * 4;
  if (image.width == 0 || image.height == 0 || image.pixels.size() != expected) {
    return std::unexpected(std::string("the tray icon is not a valid RGBA image"));
  }
  // The pixels are copied into the GBytes, and the pixbuf keeps its own reference to them. That is
  // why the bytes can be released right away, and the rows are packed with a stride of width × 4.
  GBytes* bytes = g_bytes_new(image.pixels.data(), image.pixels.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                static_cast<int>(image.height), static_cast<int>(image.width * 4));
  g_bytes_unref(bytes);
  if (pixbuf == nullptr) return std::unexpected(std::string("cannot create the tray icon image"));
  return pixbuf;
}

GdkPixbuf* badged_icon(GdkPixbuf* icon, int size, TrayBadge badge) {
  // Only the width is compared. On a match the same pixbuf comes back with one more reference, so
  // the caller always owns one reference.
  GdkPixbuf* scaled = gdk_pixbuf_get_width(icon) == size
                          ? GDK_PIXBUF(g_object_ref(icon))
                          : gdk_pixbuf_scale_simple(icon, size, size, GDK_INTERP_HYPER);
  // A scaling failure returns null, and the caller must check for it.
  if (badge == TrayBadge::none || scaled == nullptr) return scaled;

  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  gdk_cairo_set_source_pixbuf(cr, scaled, 0, 0);
  // Idle: the icon steps back, so it differs from ready even where the badge is hard to see.
  cairo_paint_with_alpha(cr, badge == TrayBadge::idle ? 0.5 : 1.0);
  // The cairo source holds its own copy by now, so the scaled pixbuf can be released here.
  g_object_unref(scaled);

  // The badge's radius is 30% of the size, but never below 4. At 16 px it is 4.8, centred at 10.7;
  // at 48 px it is 14.4, centred at 33.1. The rim is size/16 wide, but at least 1 px.
  const double r = std::max(4.0, size * 0.3);
  const double cx = size - r - 0.5;
  const double cy = size - r - 0.5;
  // A light rim around a dark disc: the badge stands out from any panel and from the icon.
  cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_fill(cr);
  cairo_arc(cr, cx, cy, r - std::max(1.0, size / 16.0), 0, 2 * M_PI);
  switch (badge) {
    case TrayBadge::attention:
      cairo_set_source_rgb(cr, 0.75, 0.1, 0.1);
      break;
    case TrayBadge::busy:
      cairo_set_source_rgb(cr, 0.1, 0.3, 0.65);
      break;
    // Only idle reaches this case, because none returned earlier.
    default:
      cairo_set_source_rgb(cr, 0.25, 0.25, 0.25);
      break;
  }
  cairo_fill(cr);
  draw_mark(cr, cx, cy, r - std::max(1.0, size / 16.0), badge);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  GdkPixbuf* drawn = gdk_pixbuf_get_from_surface(surface, 0, 0, size, size);
  cairo_surface_destroy(surface);
  return drawn;
}

GVariant* tray_pixmaps(GdkPixbuf* icon, TrayBadge badge) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  for (int size : tray_icon_sizes) {
    GdkPixbuf* image = badged_icon(icon, size, badge);
    // A size whose image could not be made is skipped, so the array may hold fewer entries than
    // there are sizes.
    if (image == nullptr) continue;
    // The rowstride may exceed size × channels, so each row is addressed by stride rather than by
    // width.
    const int stride = gdk_pixbuf_get_rowstride(image);
    const int channels = gdk_pixbuf_get_n_channels(image);
    const guchar* pixels = gdk_pixbuf_read_pixels(image);
    std::string argb(std::size_t(size) * size * 4, '\0');
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        const guchar* in = pixels + y * stride + x * channels;
        char* out = argb.data() + (std::size_t(y) * size + x) * 4;
        // RGBA becomes ARGB, and a pixbuf without an alpha channel is written as opaque.
        out[0] = static_cast<char>(channels == 4 ? in[3] : 0xff);
        out[1] = static_cast<char>(in[0]);
        out[2] = static_cast<char>(in[1]);
        out[3] = static_cast<char>(in[2]);
      }
    }
    g_object_unref(image);
    // The variant copies the bytes, so `argb` may go out of scope afterwards. The builder takes
    // the floating value through `@ay`.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&builder, "(ii@ay)", size, size, bytes);
  }
  // The floating result becomes an ordinary reference, which the caller must unref.
  return g_variant_ref_sink(g_variant_builder_end(&builder));
}

std::string tray_icon_name(std::string_view base, TrayBadge badge) {
  std::string name(base);
  switch (badge) {
    // Ready uses the base name unchanged; for example, a base of "x" with the busy badge becomes
    // "x-busy".
    case TrayBadge::none:
      break;
    case TrayBadge::busy:
      name += "-busy";
      break;
    case TrayBadge::attention:
      name += "-attention";
      break;
    case TrayBadge::idle:
      name += "-idle";
      break;
  }
  return name;
}

}  // namespace orvex::gtk

// orvex-tray-icons FOLDER: writes the tray's badged icons into FOLDER/hicolor/<size>/apps as the
// icon theme names them (tray_images.h), for the package to install, so a tray host that draws
// named icons better than pixmaps has them. Run at build and install time; no display needed.
#include <cstdio>
#include <filesystem>

#include "core/app_config.h"
#include "tray_images.h"

int main(int argc, char** argv) {
  using namespace orvex;
  if (argc != 2) {
    std::fprintf(stderr, "usage: orvex-tray-icons FOLDER\n");
    return 2;
  }
  RgbaImage icon{default_icon_size, default_icon_size, {}};
  const auto bytes = default_icon_rgba();
  icon.pixels.assign(bytes.begin(), bytes.end());
  auto base = gtk::pixbuf_of(icon);
  if (!base) {
    std::fprintf(stderr, "orvex-tray-icons: %s\n", base.error().c_str());
    return 1;
  }
  for (int size : gtk::tray_icon_sizes) {
    const auto folder = std::filesystem::path(argv[1]) / "hicolor" /
                        (std::to_string(size) + "x" + std::to_string(size)) / "apps";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    for (TrayBadge badge : {TrayBadge::busy, TrayBadge::attention, TrayBadge::idle}) {
      GdkPixbuf* image = gtk::badged_icon(*base, size, badge);
      const auto file = folder / (gtk::tray_icon_name(app_config().identifier, badge) + ".png");
      GError* failure = nullptr;
      const bool saved =
          image != nullptr && gdk_pixbuf_save(image, file.c_str(), "png", &failure, nullptr);
      if (image != nullptr) g_object_unref(image);
      if (!saved) {
        std::fprintf(stderr, "orvex-tray-icons: cannot write %s: %s\n", file.c_str(),
                     failure != nullptr ? failure->message : "no image");
        if (failure != nullptr) g_error_free(failure);
        return 1;
      }
    }
  }
  g_object_unref(*base);
  return 0;
}

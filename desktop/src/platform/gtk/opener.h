// Handing URLs and files to the desktop: the default handler of a URL (without waiting for it),
// and a file shown in the file manager (answered later). Neither touches GTK.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace orvex::gtk {

// Opens `url` with the default handler of its scheme. Errors are GIO's own texts.
std::expected<void, std::string> open_with_default_handler(std::string_view url);

// Asks the file manager (org.freedesktop.FileManager1.ShowItems on the session bus) to show the
// file selected; when no file manager answers, opens the file's folder instead. Nothing waits:
// `done` is called with the outcome from the main context of the calling thread, which must run a
// GLib loop (the main thread).
void reveal_in_file_manager(const std::filesystem::path& path,
                            std::function<void(std::expected<void, std::string>)> done);

}  // namespace orvex::gtk

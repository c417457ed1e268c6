// The static configuration of the application, compiled in from desktop/app.config.json and the
// build-time settings. Nothing here is read from disk at run time.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace orvex {

struct WindowConfig {
  std::string_view label;
  std::string_view url;
  std::string_view title;
  int width;
  int height;
  int min_width;
  int min_height;
  bool visible;
  bool resizable;
  bool decorations;
  std::uint8_t background_rgba[4];
};

struct AppConfig {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;
  std::string_view package_name;
  std::string_view package_description;
  WindowConfig window;
  std::string_view content_security_policy;
  std::string_view frontend_dist;
  std::string_view dev_url;
  std::span<const std::string_view> icons;
  std::string_view external_bin;  // as declared: "binaries/<name>"
  std::string_view sidecar_name;  // the file name it has beside the executable
  std::span<const std::string_view> deep_link_schemes;
  std::span<const std::string_view> page_commands;
  std::span<const std::string_view> page_core_permissions;

  // Build-time settings.
  std::string_view service_url;  // the service's public web address
  std::string_view service_host;
  std::string_view service_www_host;
  std::string_view target_os;      // lower case, e.g. "linux"
  std::string_view target_arch;    // lower case, e.g. "x86_64"
  std::uint64_t log_rotate_bytes;  // daemon.log is rotated before a line takes it past this
  unsigned log_keep_files;         // old files of daemon.log kept: daemon.log.1 up to this
};

// The compiled-in configuration.
const AppConfig& app_config();

// The 32x32 RGBA default window icon decoded from the first PNG of the icon list at build time.
std::span<const std::uint8_t> default_icon_rgba();
inline constexpr int default_icon_size = 32;

}  // namespace orvex

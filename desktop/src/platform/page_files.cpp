/*
 * Maps a page file's path to the content type it is served with, chosen from the text after the
 * last dot and falling back to a generic binary type.
 */
#include "platform/page_files.h"

namespace orvex {

std::string_view page_content_type(std::string_view path) {
  const auto dot = path.rfind('.');
  // Only the last dot counts, so "/app.min.js" gives "js". A path without a dot, or one whose last
  // dot is in a folder name, matches nothing and gets octet-stream.
  const auto ext = dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1);
  if (ext == "html") return "text/html; charset=utf-8";
  if (ext == "js" || ext == "mjs") return "text/javascript; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  if (ext == "ico") return "image/x-icon";
  if (ext == "json") return "application/json";
  if (ext == "woff2") return "font/woff2";
  return "application/octet-stream";
}

}  // namespace orvex

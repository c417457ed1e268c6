// The built status page, compiled into the program: each file by its absolute path ("/index.html").
#pragma once

#include <span>
#include <string_view>

namespace orvex {

struct PageFile {
  std::string_view path;
  std::string_view content;
};

std::span<const PageFile> page_files();

// The content type a page file is served with, from its extension.
std::string_view page_content_type(std::string_view path);

}  // namespace orvex

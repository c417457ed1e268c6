// Linux: the kernel keeps the running program's path in /proc/self/exe, marked " (deleted)" once
// the file it names is gone (replaced by a package upgrade, or removed).
#include "platform/executable_path.h"

#include <string_view>
#include <system_error>

namespace orvex {

std::filesystem::path executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  constexpr std::string_view deleted_mark = " (deleted)";
  std::string text = path.native();
  if (text.ends_with(deleted_mark)) text.resize(text.size() - deleted_mark.size());
  return text;
}

}  // namespace orvex

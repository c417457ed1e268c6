// PATH search for provider tools; see providers.h.
#include "providers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace {

bool is_executable_file(const std::filesystem::path& file) {
  struct stat info {};
  // stat follows symbolic links, so a link to a tool counts; an execute bit must be set, and
  // access then checks that this process may run the file.
  return ::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0111) != 0 &&
         ::access(file.c_str(), X_OK) == 0;
}

}  // namespace

std::vector<std::string> find_providers(std::string_view path_variable) {
  std::vector<std::filesystem::path> folders;
  // "a::b", a leading ':' or a trailing ':' give empty entries, which are dropped; an empty PATH
  // gives no folders and so no providers.
  while (true) {
    auto colon = path_variable.find(':');
    std::string_view entry = path_variable.substr(0, colon);
    if (!entry.empty()) folders.emplace_back(entry);
    if (colon == std::string_view::npos) break;
    path_variable.remove_prefix(colon + 1);
  }
  std::vector<std::string> found;
  // Tools form the outer loop and the break stops at the first folder holding one, so results
  // follow provider_tools order and no id repeats.
  for (const auto& tool : provider_tools) {
    for (const auto& folder : folders) {
      if (is_executable_file(folder / tool.command)) {
        found.emplace_back(tool.id);
        break;
      }
    }
  }
  return found;
}

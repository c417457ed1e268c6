// Loading the web-view module; see web_view_loader.h.
#include "web_view_loader.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>
#include <vector>

namespace orvex::gtk {

namespace {

std::vector<std::filesystem::path> candidate_paths() {
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  const auto folder = executable.parent_path();
  return {folder / web_view_module_file,
          folder.parent_path() / "lib" / "orvex-hub" / web_view_module_file};
}

}  // namespace

std::expected<const WebViewModule*, std::string> load_web_view_module() {
  static const WebViewModule* loaded = nullptr;
  if (loaded != nullptr) return loaded;

  const auto candidates = candidate_paths();
  std::string looked_in;
  for (const auto& path : candidates) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
      looked_in += looked_in.empty() ? "" : ", ";
      looked_in += path.string();
      continue;
    }
    // Local: the module's symbols (WebKit's among them) stay out of the program's namespace. Lazy:
    // the window waits for this, and most of WebKit's functions are never called.
    void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* reason = ::dlerror();
      return std::unexpected("the web view module " + path.string() + " cannot be loaded: " +
                             (reason != nullptr ? reason : "unknown reason"));
    }
    using Entry = const WebViewModule* (*)();
    auto entry = reinterpret_cast<Entry>(::dlsym(handle, web_view_module_entry));
    const WebViewModule* module = entry != nullptr ? entry() : nullptr;
    // The version comes first in every version of the table: read the rest only when it matches.
    std::string why;
    if (module == nullptr) {
      why = std::string("it has no entry point ") + web_view_module_entry;
    } else if (module->version != web_view_module_version) {
      why = "it is version " + std::to_string(module->version) + ", this program needs version " +
            std::to_string(web_view_module_version);
    } else if (module->create == nullptr) {
      why = "its table has no view factory";
    }
    if (!why.empty()) {
      // Left loaded: a module that started WebKit's globals cannot be unloaded safely.
      return std::unexpected("the web view module " + path.string() + " cannot be used: " + why);
    }
    loaded = module;
    return loaded;
  }
  return std::unexpected("the web view module " + std::string(web_view_module_file) +
                         " is missing (looked in " + looked_in + ")");
}

}  // namespace orvex::gtk

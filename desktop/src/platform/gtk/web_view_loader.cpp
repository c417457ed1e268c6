// Loading the web-view module; see web_view_loader.h.
#include "web_view_loader.h"

#include <dlfcn.h>
#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>

#include "platform/executable_path.h"

namespace orvex::gtk {

namespace {

// Why a loaded module cannot be used, or nothing when it can.
std::string unusable_because(const WebViewModule* module) {
  // The version comes first in every version of the table: read the rest only when it matches.
  if (module == nullptr) return std::string("it has no entry point ") + web_view_module_entry;
  if (module->version != web_view_module_version) {
    return "it is version " + std::to_string(module->version) + ", this program needs version " +
           std::to_string(web_view_module_version);
  }
  if (module->create == nullptr) return "its table has no view factory";
  return {};
}

std::mutex module_mutex;
std::optional<WebViewModuleFile> file_from_start;  // guarded by module_mutex
const WebViewModule* loaded_module = nullptr;      // guarded by module_mutex

}  // namespace

std::expected<WebViewModuleFile, std::string> WebViewModuleFile::open(
    const std::vector<std::filesystem::path>& candidates) {
  std::string looked_in;
  for (const auto& path : candidates) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
      looked_in += looked_in.empty() ? "" : ", ";
      looked_in += path.string();
      continue;
    }
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
      return std::unexpected("the web view module " + path.string() +
                             " cannot be opened: " + std::strerror(errno));
    }
    return WebViewModuleFile(std::move(fd), path);
  }
  return std::unexpected("the web view module " + std::string(web_view_module_file) +
                         " is missing (looked in " + looked_in + ")");
}

std::expected<const WebViewModule*, std::string> WebViewModuleFile::load() const {
  // The loader opens the file the descriptor holds, not whatever the path names now.
  const std::string through = "/proc/self/fd/" + std::to_string(fd_.get());
  // Local: the module's symbols (WebKit's among them) stay out of the program's namespace. Lazy:
  // the window waits for this, and most of WebKit's functions are never called.
  void* handle = ::dlopen(through.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = ::dlerror();
    return std::unexpected("the web view module " + path_.string() + " cannot be loaded: " +
                           (reason != nullptr ? reason : "unknown reason"));
  }
  using Entry = const WebViewModule* (*)();
  auto entry = reinterpret_cast<Entry>(::dlsym(handle, web_view_module_entry));
  const WebViewModule* module = entry != nullptr ? entry() : nullptr;
  if (const auto why = unusable_because(module); !why.empty()) {
    // Left loaded: a module that started WebKit's globals cannot be unloaded safely.
    return std::unexpected("the web view module " + path_.string() + " cannot be used: " + why);
  }
  return module;
}

std::vector<std::filesystem::path> web_view_module_candidates(
    const std::filesystem::path& executable) {
  if (executable.empty()) return {};
  const auto folder = executable.parent_path();
  return {folder / web_view_module_file,
          folder.parent_path() / "lib" / "orvex-hub" / web_view_module_file};
}

void open_web_view_module_at_start() {
  auto file = WebViewModuleFile::open(web_view_module_candidates(executable_path()));
  std::lock_guard lock(module_mutex);
  if (file) file_from_start.emplace(std::move(*file));
}

std::expected<const WebViewModule*, std::string> load_web_view_module() {
  std::lock_guard lock(module_mutex);
  if (loaded_module != nullptr) return loaded_module;
  std::expected<const WebViewModule*, std::string> module;
  if (file_from_start) {
    module = file_from_start->load();
  } else {
    auto file = WebViewModuleFile::open(web_view_module_candidates(executable_path()));
    if (!file) return std::unexpected(file.error());
    module = file->load();
  }
  if (module) loaded_module = *module;
  return module;
}

}  // namespace orvex::gtk

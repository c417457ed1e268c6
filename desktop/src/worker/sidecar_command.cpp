#include "worker/sidecar_command.h"

#include <unistd.h>

#include <cerrno>

#include "core/app.h"
#include "environment/paths.h"
#include "util/text.h"

namespace orvex {

std::expected<std::filesystem::path, std::string> find_side_executable(const App& app,
                                                                       std::string_view name) {
  auto path = app.executable_dir / std::string(name);
  if (::access(path.c_str(), X_OK) != 0) {
    return std::unexpected("cannot run " + lossy_utf8(path.native()) + ": " + os_error_text(errno));
  }
  return path;
}

std::expected<PreparedRun, std::string> sidecar_command(const App& app,
                                                        std::string_view first_argument) {
  auto program = find_side_executable(app, app.config.sidecar_name);
  if (!program) return std::unexpected(program.error());
  // The worker writes its profile, and the log collects its output, in the profile folder: no run
  // starts while another user could read or replace what goes there.
  if (auto private_folder = ensure_profile_dir(); !private_folder) {
    return std::unexpected(private_folder.error());
  }
  return PreparedRun{*program, {std::string(first_argument)}, worker_env(app)};
}

}  // namespace orvex

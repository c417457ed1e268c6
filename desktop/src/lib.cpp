// Library entry of the program: picks the backend linked in and runs the application.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "platform/backend.h"
#include "shell/startup.h"
#include "util/language.h"

namespace orvex {

namespace {

std::filesystem::path executable_dir(const char* argv0) {
  std::error_code error;
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) self = std::filesystem::absolute(argv0, error);
  return self.parent_path();
}

}  // namespace

int run(int argc, char** argv) {
  raise_descriptor_limit();
  // Chosen once, before any thread or view exists; written back so the web view, loaded later,
  // gives the page the same language.
  const Language language = language_from_environment();
  set_language(language);
  ::setenv("ORVEX_LANGUAGE", language == Language::english ? "en" : "zh", 1);
  auto platform = make_platform(argc, argv);
  return run_application(*platform, executable_dir(argc > 0 ? argv[0] : ""));
}

}  // namespace orvex

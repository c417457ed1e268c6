// Library entry of the program: picks the backend linked in and runs the application.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "core/app_config.h"
#include "platform/backend.h"
#include "platform/executable_path.h"
#include "shell/startup.h"
#include "util/language.h"

extern char** environ;

namespace orvex {

namespace {

ProgramStart program_start(int argc, char** argv) {
  ProgramStart start;
  start.executable = executable_path();
  if (start.executable.empty() && argc > 0) {
    std::error_code error;
    start.executable = std::filesystem::absolute(argv[0], error);
  }
  start.executable_dir = start.executable.parent_path();
  for (char** variable = environ; *variable != nullptr; ++variable) {
    start.environment.emplace_back(*variable);
  }
  return start;
}

}  // namespace

int run(int argc, char** argv) {
  // Answered before anything starts, so a running copy is not asked to take it over.
  if (std::find(argv + std::min(argc, 1), argv + argc, std::string_view(version_argument)) !=
      argv + argc) {
    std::cout << "orvex-desktop " << app_config().version << '\n';
    return 0;
  }
  raise_descriptor_limit();
  // Taken before the language is written back below: a new release is started with the
  // environment this copy was started with.
  auto start = program_start(argc, argv);
  // Chosen once, before any thread or view exists; written back so the web view, loaded later,
  // gives the page the same language.
  const Language language = language_from_environment();
  set_language(language);
  ::setenv("ORVEX_LANGUAGE", language == Language::english ? "en" : "zh", 1);
  auto platform = make_platform(argc, argv);
  return run_application(*platform, std::move(start));
}

}  // namespace orvex

// Test support shared by the worker tests: a home folder with or without a profile, and the
// environment a worker run gets from the application, built explicitly so nothing leaks in from
// the environment of the test runner.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"

inline std::filesystem::path profile_file_in(const std::filesystem::path& home) {
  return home / ".orvex" / "profiles" / "desktop" / "config.json";
}

inline std::vector<std::string> worker_environment(
    const std::filesystem::path& home, std::uint16_t health_port,
    const std::string& path_variable = "/usr/bin:/bin") {
  return {"HOME=" + home.string(),
          "ORVEX_WORKER_PROFILE=desktop",
          "ORVEX_WORKER_DAEMON_HEALTH_PORT=" + std::to_string(health_port),
          "ORVEX_WORKER_NAME=Orvex Hub desktop",
          "ORVEX_CLI_VERSION=v0.2.26",
          "PATH=" + path_variable};
}

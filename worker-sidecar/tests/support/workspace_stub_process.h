// Test support: the workspace stand-in as a running process, with the origin it announced.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"

struct WorkspaceStubProcess {
  std::unique_ptr<ChildProcess> process;
  std::string origin;  // http://127.0.0.1:PORT, from its first output line
  std::uint16_t port = 0;

  // Starts the stub with `options` and waits for its "listening on" line.
  static WorkspaceStubProcess start(const std::vector<std::string>& options,
                                    const std::filesystem::path& output_folder) {
    WorkspaceStubProcess stub;
    stub.process = std::make_unique<ChildProcess>(ORVEX_WORKSPACE_STUB_PATH, options,
                                                  std::vector<std::string>{}, output_folder);
    stub.process->wait_for_output(
        [](const std::string& out) { return out.find('\n') != std::string::npos; },
        std::chrono::seconds(5));
    const std::string first = split_lines(stub.process->standard_output()).empty()
                                  ? std::string{}
                                  : split_lines(stub.process->standard_output()).front();
    constexpr std::string_view prefix = "listening on ";
    if (first.starts_with(prefix)) {
      stub.origin = first.substr(prefix.size());
      stub.port =
          static_cast<std::uint16_t>(std::stoi(stub.origin.substr(stub.origin.rfind(':') + 1)));
    }
    return stub;
  }
};

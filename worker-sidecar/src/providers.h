// The AI command-line tools the worker reports as providers: which tools it knows, by which
// command name it finds each one, and the search of PATH.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

struct ProviderTool {
  std::string_view id;       // as reported in the health answer
  std::string_view command;  // the tool's usual executable name
};

// Report order. Command names are the ones each tool installs by default: Claude Code is
// "claude", Cursor's agent is "cursor-agent" and Kiro's command line is "kiro-cli"; the others
// carry the provider's own name.
inline constexpr std::array<ProviderTool, 12> provider_tools{{
    {"claude_code", "claude"},
    {"codex", "codex"},
    {"copilot", "copilot"},
    {"opencode", "opencode"},
    {"openclaw", "openclaw"},
    {"hermes", "hermes"},
    {"gemini", "gemini"},
    {"pi", "pi"},
    {"cursor_agent", "cursor-agent"},
    {"codebuddy", "codebuddy"},
    {"kimi", "kimi"},
    {"kiro", "kiro-cli"},
}};

// The ids of the tools whose command is an executable regular file (symbolic links followed) in a
// folder of `path_variable`, in report order, each at most once. Empty entries of the list are
// skipped rather than read as the current folder.
std::vector<std::string> find_providers(std::string_view path_variable);

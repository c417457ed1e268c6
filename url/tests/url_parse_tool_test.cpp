// The url-parse tool as a real process: JSON lines in, one JSON line out for each.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

// Writes the text to a temporary file named after this process's id, runs the tool with that file
// as standard input, collects all of its output, expects exit status 0 and parses each output line
// as one JSON value. When popen fails the result is empty, so the callers' size checks fail
// instead of reading garbage.
std::vector<nlohmann::json> run_tool(const std::string& stdin_text) {
  const auto input_path =
      std::filesystem::temp_directory_path() / ("url-parse-input-" + std::to_string(::getpid()));
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before the tool starts.
  std::ofstream(input_path) << stdin_text;
  const std::string command =
      std::string("'") + ORVEX_URL_PARSE_EXE + "' < '" + input_path.string() + "'";
  std::vector<nlohmann::json> lines;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return lines;
  std::string output;
  char chunk[4096];
  while (const std::size_t got = std::fread(chunk, 1, sizeof chunk, pipe))
    output.append(chunk, got);
  const int status = ::pclose(pipe);
  std::filesystem::remove(input_path);
  EXPECT_EQ(status, 0);
  std::size_t start = 0;
  // Output "a\nb\n" yields two values: after "b" the next start equals the size, so no empty
  // trailing line is parsed; a final line without a newline is taken up to the end.
  while (start < output.size()) {
    const std::size_t end = output.find('\n', start);
    lines.push_back(nlohmann::json::parse(output.substr(start, end - start)));
    start = end == std::string::npos ? output.size() : end + 1;
  }
  return lines;
}

// The malformed last line must still get its own answer, or the four outputs would no longer line
// up with the four inputs.
TEST(UrlParseTool, AnswersEachLineInOrder) {
  const auto lines =
      run_tool(R"({"input": "HTTPS://user@EXAMPLE.com:443/a/../b?c#d", "base": null})"
               "\n"
               R"({"input": "../x", "base": "http://h/p/q"})"
               "\n"
               R"({"input": "http://[::1", "base": null})"
               "\n"
               R"(not json)"
               "\n");
  ASSERT_EQ(lines.size(), 4u);
  // The scheme and host are lower-cased, the default port 443 is dropped (so port is "" and host
  // has no port), and "a/.." collapses out of the path.
  EXPECT_EQ(lines[0], (nlohmann::json{{"href", "https://user@example.com/b?c#d"},
                                      {"protocol", "https:"},
                                      {"username", "user"},
                                      {"password", ""},
                                      {"host", "example.com"},
                                      {"hostname", "example.com"},
                                      {"port", ""},
                                      {"pathname", "/b"},
                                      {"search", "?c"},
                                      {"hash", "#d"},
                                      {"origin", "https://example.com"}}));
  EXPECT_EQ(lines[1]["href"], "http://h/x");
  // An unclosed IPv6 bracket is a parse failure, not an error line.
  EXPECT_EQ(lines[2], (nlohmann::json{{"failure", true}}));
  EXPECT_TRUE(lines[3].contains("error"));
}

}  // namespace

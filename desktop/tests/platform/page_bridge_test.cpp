#include "page_bridge.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace orvex::gtk {
namespace {

// The JSON argument of a script of the form `PATH(JSON);`, or a discarded value when the script
// has any other form.
nlohmann::json single_json_argument(const std::string& script, const std::string& path) {
  const std::string head = path + "(";
  if (!script.starts_with(head) || !script.ends_with(");"))
    return nlohmann::json::value_t::discarded;
  const auto inner = script.substr(head.size(), script.size() - head.size() - 2);
  return nlohmann::json::parse(inner, nullptr, /*allow_exceptions=*/false);
}

// The web process runs a script that is one call of a fixed path with one JSON argument without
// compiling it; any other form leaves a compiled program in its code cache for every answer and
// every event, whose texts are all different.
TEST(PageBridgeScripts, AnswersAndEventsAreOneCallWithOneJsonArgument) {
  const nlohmann::ordered_json record = {{"status", "running"},
                                         {"lastError", "a ); b\u2028c \"quoted\" </script>"}};
  const struct {
    std::string script;
    std::string path;
    nlohmann::json expected;
  } cases[] = {
      {answer_script(7, true, record),
       "window.__orvexShell.__answer",
       {{"id", 7}, {"ok", true}, {"payload", nlohmann::json::parse(record.dump())}}},
      {answer_script(9, false, "command x not found"),
       "window.__orvexShell.__answer",
       {{"id", 9}, {"ok", false}, {"payload", "command x not found"}}},
      {answer_script(8, true, nullptr),
       "window.__orvexShell.__answer",
       {{"id", 8}, {"ok", true}, {"payload", nullptr}}},
      {emit_script("assistant:snapshot-changed", record.dump()),
       "window.__orvexShell.__emit",
       {{"event", "assistant:snapshot-changed"},
        {"payload", nlohmann::json::parse(record.dump())}}},
  };
  for (const auto& c : cases) {
    const auto argument = single_json_argument(c.script, c.path);
    EXPECT_FALSE(argument.is_discarded()) << c.script;
    EXPECT_EQ(argument, c.expected) << c.script;
  }
}

}  // namespace
}  // namespace orvex::gtk

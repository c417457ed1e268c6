// Loading of the web-platform-tests URL data, read in place from the shared test data folder.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace orvex::url::testing {

// Parses the JSON file `name` (relative to the wpt-url folder). Throws when it cannot be read,
// which fails the calling test with the file's path in the message.
nlohmann::json load_wpt_json(const std::string& name);

// "3 of 4 cases pass (1 known difference)" style summary printed by the conformance tests.
void print_pass_count(const std::string& what, std::size_t passed, std::size_t total,
                      std::size_t known);

}  // namespace orvex::url::testing

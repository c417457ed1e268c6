// url-parse: reads JSON lines {"input": text, "base": text or null} on standard input and writes
// one JSON line for each: the URL's components as a browser's URL object gives them, or
// {"failure": true} when the input (or its base) is not a URL. A line that is not such a JSON
// object gets {"error": reason}, so output lines always pair with input lines.
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "url/url.h"

namespace {

nlohmann::json describe(const orvex::url::Url& url) {
  return {
      {"href", url.href()},         {"protocol", url.protocol()}, {"username", url.username()},
      {"password", url.password()}, {"host", url.host()},         {"hostname", url.hostname()},
      {"port", url.port()},         {"pathname", url.pathname()}, {"search", url.search()},
      {"hash", url.hash()},         {"origin", url.origin()},
  };
}

nlohmann::json answer(const std::string& line) {
  nlohmann::json request;
  try {
    request = nlohmann::json::parse(line);
  } catch (const nlohmann::json::exception& e) {
    return {{"error", std::string("invalid JSON: ") + e.what()}};
  }
  if (!request.is_object() || !request.contains("input") || !request["input"].is_string()) {
    return {{"error", "expected an object with a string \"input\""}};
  }
  const auto& input = request["input"].get_ref<const std::string&>();
  std::optional<orvex::url::Url> url;
  const auto base = request.find("base");
  if (base == request.end() || base->is_null()) {
    url = orvex::url::parse(input);
  } else if (base->is_string()) {
    url = orvex::url::parse(input, std::string_view(base->get_ref<const std::string&>()));
  } else {
    return {{"error", "\"base\" must be a string or null"}};
  }
  if (!url) return {{"failure", true}};
  return describe(*url);
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    // Replacement keeps a line whose text is not valid UTF-8 from aborting the output.
    std::cout << answer(line).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
              << '\n';
  }
  return 0;
}

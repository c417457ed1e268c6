// The authorisation callback as a signal: recognised in a second launch's arguments and in URLs
// the system opened, it brings the window to the front and does nothing else. The handlers keep no
// state, take no lock and touch no shared data, so they may run on any thread.
#include "shell/deep_links.h"

#include <url/form_urlencoded.h>
#include <url/url.h>

#include <nlohmann/json.hpp>

#include "core/app.h"
#include "shell/startup.h"

namespace orvex {

namespace {

constexpr std::string_view callback_scheme = "orvex";
constexpr std::string_view callback_host = "auth";
constexpr std::string_view callback_path = "/callback";
constexpr std::string_view token_name = "token";

}  // namespace

bool is_auth_callback(std::string_view text) {
  const auto parsed = url::parse(text);
  if (!parsed) return false;
  // The parser lowers the scheme; the host of this non-special scheme keeps its letter case.
  if (parsed->scheme() != callback_scheme) return false;
  if (parsed->host_text() != callback_host) return false;
  if (parsed->path() != callback_path) return false;
  for (const auto& [name, value] : url::parse_form_urlencoded(parsed->query().value_or(""))) {
    if (name == token_name && !value.empty()) return true;
  }
  return false;
}

void handle_second_instance(App& app, const std::vector<std::string>& arguments,
                            const std::string& /*working_directory*/) {
  for (const auto& argument : arguments) {
    if (is_auth_callback(argument)) {
      show_main_window(app);
      return;
    }
  }
}

void handle_opened_urls(App& app, std::string_view payload) {
  // The whole event is read first: one element that is not a URL string drops all of it.
  const auto list = nlohmann::json::parse(payload, nullptr, /*allow_exceptions=*/false);
  if (!list.is_array()) return;
  std::vector<url::Url> urls;
  for (const auto& element : list) {
    if (!element.is_string()) return;
    auto parsed = url::parse(element.get_ref<const std::string&>());
    if (!parsed) return;
    urls.push_back(std::move(*parsed));
  }
  for (const auto& opened : urls) {
    if (is_auth_callback(opened.href())) {
      show_main_window(app);
      return;
    }
  }
}

void register_deep_link_handler(App& app) {
  app.platform.on_open_urls([&app](std::string payload) { handle_opened_urls(app, payload); });
}

}  // namespace orvex

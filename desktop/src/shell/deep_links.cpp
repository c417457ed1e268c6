#include "shell/deep_links.h"

#include "shell/app.h"
#include "shell/startup.h"

namespace orvex {

bool is_auth_callback(std::string_view) { return false; }

void handle_second_instance(App& app, const std::vector<std::string>& arguments,
                            const std::string&) {
  for (const auto& argument : arguments) {
    if (is_auth_callback(argument)) {
      show_main_window(app);
      return;
    }
  }
}

void handle_opened_urls(App&, std::string_view) {}

void register_deep_link_handler(App& app) {
  app.platform.on_open_urls([&app](std::string payload) { handle_opened_urls(app, payload); });
}

}  // namespace orvex

// Recognises the authorisation callback (orvex://auth/callback?token=…) in a second launch's
// arguments or in URLs the system opened, and brings the window to the front. The callback is only
// a signal: its token is neither kept nor forwarded.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvex {

struct App;

bool is_auth_callback(std::string_view text);

// Shows the window for the first argument that is a callback; may run on any thread.
void handle_second_instance(App& app, const std::vector<std::string>& arguments,
                            const std::string& working_directory);

// `payload` is a JSON array of URL strings; anything else drops the whole event.
void handle_opened_urls(App& app, std::string_view payload);

void register_deep_link_handler(App& app);

}  // namespace orvex

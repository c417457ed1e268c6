// Serves the compiled-in page to the web view from the application's own URI scheme, with the
// content security policy as a response header on every answer, and says which addresses the view
// may navigate to: only this scheme's one origin.
#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

namespace orvex::gtk {

inline constexpr std::string_view page_scheme = "orvex-app";
inline constexpr std::string_view page_host = "app";

// "orvex-app://app/<entry>", the address the window loads.
std::string page_url(std::string_view entry);

// Registers the scheme on `context` (secure and CORS-enabled, so module scripts load from it).
void register_page_scheme(WebKitWebContext* context);

// True when `uri` belongs to the application's origin.
bool is_page_address(std::string_view uri);

}  // namespace orvex::gtk

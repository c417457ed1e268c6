// The tray icon and its menu: the permanent way back to the window and the only way to end the
// application from its own interface.
#pragma once

#include <string_view>

#include "platform/platform.h"

namespace orvex {

struct App;

inline constexpr std::string_view tray_id = "orvex-main";
inline constexpr std::string_view tray_tooltip = "Orvex Hub";
inline constexpr std::string_view menu_open_id = "open";
inline constexpr std::string_view menu_quit_id = "quit";
inline constexpr std::string_view menu_open_text = "打开 Orvex Hub";
inline constexpr std::string_view menu_quit_text = "退出";
inline constexpr std::string_view missing_icon_text = "缺少桌面图标";

// Builds the menu and the icon and registers both handlers with the shell.
Status construct_tray(App& app);

void handle_menu_event(App& app, std::string_view item_id);
void handle_tray_event(App& app, const TrayEvent& event);

}  // namespace orvex

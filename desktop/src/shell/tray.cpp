/*
 * Builds the tray icon with a two-item menu and routes its events: choosing "open", or releasing
 * the left button on the icon, shows the main window, and choosing "quit" starts the quit task.
 */
#include "shell/tray.h"

#include "core/app.h"
#include "shell/startup.h"
#include "state/tray_status.h"
#include "util/language.h"
#include "worker/supervision_tasks.h"

namespace orvex {

Status construct_tray(App& app) {
  TraySpec spec;
  spec.id = tray_id;
  spec.tooltip = tray_tooltip;
  spec.menu = {{std::string(menu_open_id), tr(menu_open_text), true},
               {std::string(menu_quit_id), tr(menu_quit_text), true}};
  auto icon = app.platform.default_window_icon();
  // Without a default window icon no tray is created, and the failure goes back to the caller
  // before the platform is asked for anything.
  if (!icon) return std::unexpected(tr(missing_icon_text));
  spec.icon = std::move(*icon);
  TrayHandlers handlers;
  handlers.on_menu = [&app](std::string_view id) { handle_menu_event(app, id); };
  handlers.on_tray = [&app](const TrayEvent& event) { handle_tray_event(app, event); };
  // build_tray supplies the look of the current record, so the spec reaches the platform already
  // showing it.
  return build_tray(app, [&](TrayStatus status) {
    spec.status = std::move(status);
    return app.platform.create_tray(std::move(spec), std::move(handlers));
  });
}

void handle_menu_event(App& app, std::string_view item_id) {
  if (item_id == menu_open_id) {
    show_main_window(app);
  } else if (item_id == menu_quit_id) {
    start_quit_task(app);
  }
}

void handle_tray_event(App& app, const TrayEvent& event) {
  if (event.kind == TrayEvent::Kind::click && event.button == MouseButton::left &&
      event.state == ButtonState::up) {
    show_main_window(app);
  }
}

}  // namespace orvex

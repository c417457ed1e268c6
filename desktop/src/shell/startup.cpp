#include "shell/startup.h"

#include <sys/resource.h>

#include <algorithm>
#include <iostream>

#include "commands/command_router.h"
#include "core/app.h"
#include "environment/daemon_log.h"
#include "environment/paths.h"
#include "platform/process.h"
#include "shell/deep_links.h"
#include "shell/new_release.h"
#include "shell/tray.h"
#include "state/snapshot_store.h"
#include "worker/supervision_tasks.h"
#include "worker/supervisor.h"

namespace orvex {

namespace {
constexpr std::chrono::milliseconds log_flush_at_exit{1000};
}  // namespace

void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

bool has_hidden_argument(const std::vector<std::string>& arguments) {
  return std::ranges::find(arguments, hidden_argument) != arguments.end();
}

void show_main_window(App& app) {
  if (!app.platform.has_main_window()) return;
  (void)app.platform.show_window();
  (void)app.platform.focus_window();
}

Status setup_hook(App& app) {
  const bool configured = profile_is_set_up();
  const bool auto_launch = current_auto_launch(app);
  if (auto stored = store_first_snapshot(app.state, fresh_snapshot(configured, auto_launch));
      !stored) {
    return std::unexpected(stored.error());
  }
  if (!has_hidden_argument(app.platform.arguments())) show_main_window(app);
  if (auto tray = construct_tray(app); !tray) return tray;
  register_deep_link_handler(app);
  start_startup_task(app, configured);
  start_release_watch(app);
  return {};
}

CloseDecision handle_window_event(App& app, WindowEventKind event) {
  // Notifications hold back while the page, which says the same, has the user's eye.
  if (event == WindowEventKind::focused) app.state.window_focused = true;
  if (event == WindowEventKind::blurred) app.state.window_focused = false;
  if (event != WindowEventKind::close_requested) return CloseDecision::proceed;
  app.state.window_focused = false;
  (void)app.platform.hide_window();
  return CloseDecision::cancel;
}

void handle_run_event(App& app, RunEventKind event) {
  if (event != RunEventKind::exit_requested) return;
  end_supervision(app);
  auto child = app.state.child.lock();
  if (child.poisoned()) return;
  if (auto handle = std::move(*child)) (void)handle->kill();
}

ShellHooks make_shell_hooks(App& app) {
  ShellHooks hooks;
  hooks.setup = [&app] { return setup_hook(app); };
  hooks.window_event = [&app](WindowEventKind event) { return handle_window_event(app, event); };
  hooks.command_router = [&app](CommandCall call) { return route_command(app, std::move(call)); };
  hooks.run_event = [&app](RunEventKind event) { handle_run_event(app, event); };
  hooks.second_instance = [&app](std::vector<std::string> arguments, std::string cwd) {
    handle_second_instance(app, arguments, cwd);
  };
  hooks.notification_chosen = [&app](const std::string&) { show_main_window(app); };
  hooks.log = [](std::string text) { append_log(text); };
  return hooks;
}

int run_application(Platform& platform, ProgramStart start) {
  DesktopState state;
  // One thread serves every task: they all wait without holding it, and a second thread only
  // adds a hand-over between threads to each probe (measured: about a third of the process's
  // idle CPU).
  TaskRuntime runtime(1);
  App app{platform,
          state,
          runtime,
          app_config(),
          std::move(start.executable_dir),
          std::move(start.executable),
          std::move(start.environment)};
  auto status = platform.run(make_shell_hooks(app));
  // The last lines of the worker reach the log unless the file system holds them up; the exit
  // does not wait for that.
  (void)flush_log(log_flush_at_exit);
  if (!status) {
    if (status.error().stage == StartupError::Stage::build) {
      std::cerr << fatal_build_text << ": " << status.error().text << '\n';
    } else {
      std::cerr << status.error().text << '\n';
    }
    return 1;
  }
  return *status;
}

}  // namespace orvex

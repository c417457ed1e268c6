// The two background tasks that tie the worker to the life of the application: the start-up task
// (start once when configured, then refresh every 3 s for the life of the process) and the quit
// task (stop the worker, then end the application with status 0).
#pragma once

#include <chrono>

namespace orvex {

struct App;

inline constexpr std::chrono::seconds refresh_period{3};

void start_startup_task(App& app, bool configured);
void start_quit_task(App& app);

}  // namespace orvex

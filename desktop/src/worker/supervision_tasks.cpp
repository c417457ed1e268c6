#include "worker/supervision_tasks.h"

#include "shell/app.h"

namespace orvex {

void start_startup_task(App&, bool) {}

void start_quit_task(App& app) { app.platform.request_exit(0); }

}  // namespace orvex

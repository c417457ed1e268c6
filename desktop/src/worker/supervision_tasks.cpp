/*
 * Runs the worker's two background coroutines on the application runtime. The start-up task may
 * start the worker once through the lifecycle queue, then loops forever, refreshing the record and
 * checking an adopted daemon. The quit task stops the worker and exits the application.
 */
#include "worker/supervision_tasks.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/app.h"
#include "state/health_probe.h"
#include "worker/lifecycle.h"
#include "worker/supervisor.h"

namespace orvex {

namespace asio = boost::asio;

namespace {

asio::awaitable<void> startup_task(App& app, bool configured) {
  // The start's answer is discarded, so a failed start still leads into the refresh loop.
  if (configured) (void)co_await supervised_start(app);
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    // The wait starts when the previous refresh has finished, so refreshes never overlap.
    timer.expires_after(refresh_period);
    boost::system::error_code error;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return;  // the runtime is shutting down
    (void)co_await refresh_snapshot(app, app.state);
    // The adopted-daemon check runs after each refresh, once per period.
    check_adopted_worker(app);
  }
}

asio::awaitable<void> quit_task(App& app) { co_await quit_after_stop(app); }

}  // namespace

void start_startup_task(App& app, bool configured) {
  // `app` is captured by reference, so it must outlive the spawned task.
  app.runtime.spawn(startup_task(app, configured));
}

void start_quit_task(App& app) { app.runtime.spawn(quit_task(app)); }

}  // namespace orvex

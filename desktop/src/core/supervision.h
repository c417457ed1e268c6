// What the application knows about keeping the worker running: whether it should run, which launch
// of this copy is alive, the automatic restarts and their back-off, and the queue every lifecycle
// operation passes through. Plain facts behind one lock of their own, held only for short
// in-memory work and never together with `snapshot` or `child`; the rules that act on them live
// in the worker unit (worker/supervisor.h).
#pragma once

#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/lifecycle_queue.h"

namespace orvex {

struct SupervisionSettings {
  std::chrono::milliseconds first_restart_delay{1000};  // doubled after every further exit
  std::chrono::milliseconds max_restart_delay{60'000};
  std::chrono::milliseconds healthy_run_resets_backoff{10 * 60'000};
  int exits_before_giving_up = 5;
  std::chrono::milliseconds give_up_window{10 * 60'000};
  // How long a stop waits for the port to come free after the daemon was asked to end.
  std::chrono::milliseconds port_release_limit{2000};
};

struct SupervisionFacts {
  using Clock = std::chrono::steady_clock;

  // The worker should be running: set by a start that launched or adopted a daemon, cleared by
  // stop, quit, the exit path and a start that found no profile.
  bool should_run = false;
  bool quitting = false;  // quit or the exit path: nothing starts any more
  // Bumped when a stop, restart or quit is asked for, before it waits for its turn: a start asked
  // for earlier sees it and gives up its launch or its wait.
  std::uint64_t stop_requests = 0;

  std::uint64_t launches = 0;        // ids handed to launches of this copy
  std::uint64_t current_launch = 0;  // the launch whose handle is in `child`; 0 when none
  std::optional<std::string> current_launch_ended;  // how it ended, when it has
  std::uint64_t waiting_launch = 0;  // the launch whose start waits for its first answer
  int failed_probes = 0;             // refreshes in a row without an answer

  bool restart_pending = false;
  std::uint64_t restart_id = 0;  // bumped when a restart is planned or cancelled
  std::shared_ptr<boost::asio::steady_timer> restart_timer;
  bool gave_up = false;
  int backoff_exits = 0;                           // exits since the back-off began, for its delay
  std::deque<Clock::time_point> exits;             // unexpected exits within the give-up window
  std::optional<Clock::time_point> healthy_since;  // the current run first answered then
  int connections = 0;                             // connection flows under way
};

class Supervision {
 public:
  SupervisionSettings settings;
  LifecycleQueue queue;

  template <class Work>
  auto with_facts(Work&& work) {
    std::lock_guard lock(mutex_);
    return work(facts_);
  }

 private:
  std::mutex mutex_;
  SupervisionFacts facts_;  // guarded by mutex_
};

}  // namespace orvex

/*
 * Implements the screenless test backend: requests are recorded under one mutex, and a facility
 * given a text by `fail` answers that text instead of acting. `run` plays the shell's main thread:
 * it calls the setup hook, sends the ready event, then runs queued work until an exit is requested
 * and the queue is empty. `dispatch` and `complete` feed that queue from other threads, so
 * handlers and answers run on the loop's thread; with no loop they run at once on the caller.
 * `start` runs `run` on a thread of its own, and `stop` and `wait_for_exit` end or await it. The
 * condition variable `changed_` wakes every waiter whenever recorded state changes.
 */
#include "platform/fake/fake_platform.h"

#include "core/app_config.h"
#include "platform/backend.h"
#include "platform/listener_owner.h"

namespace orvex {

FakePlatform::FakePlatform(std::vector<std::string> arguments) : arguments_(std::move(arguments)) {
  // Like the desktop shell, the window `main` exists (hidden) before the setup hook runs.
  window_.exists = true;
  // The icon is square, `default_icon_size` on each side, its pixels copied from the default RGBA
  // bytes; `set_default_icon` can replace or clear it.
  RgbaImage icon{default_icon_size, default_icon_size, {}};
  auto bytes = default_icon_rgba();
  icon.pixels.assign(bytes.begin(), bytes.end());
  icon_ = std::move(icon);
}

// Joining matters here: the loop thread uses this object, and destroying a joinable std::thread
// calls std::terminate.
FakePlatform::~FakePlatform() { stop(); }

void FakePlatform::stop() {
  // Only a loop begun by `start` and not yet joined; the loop still runs any work already queued
  // before it ends.
  if (loop_thread_.joinable()) {
    request_exit(0);
    loop_thread_.join();
  }
}

std::optional<std::string> FakePlatform::failure(Facility facility) const {
  auto it = failures_.find(facility);
  if (it == failures_.end()) return std::nullopt;
  return it->second;
}

// A build failure is answered before the hooks are stored or `running_` is set, so no hook runs
// and `dispatch` keeps running work inline.
std::expected<int, StartupError> FakePlatform::run(ShellHooks hooks) {
  {
    std::lock_guard lock(mutex_);
    if (auto text = failure(Facility::build)) {
      return std::unexpected(StartupError{StartupError::Stage::build, *text});
    }
    hooks_ = std::move(hooks);
    main_thread_ = std::this_thread::get_id();
    window_.exists = true;
    running_ = true;
  }
  // Called outside the lock so the hook can call methods that take `mutex_`; a missing setup hook
  // counts as success. `setup_done_` is not set on failure here: the thread made by `start` sets
  // it once `run` has returned.
  auto setup = hooks_.setup ? hooks_.setup() : Status{};
  if (!setup) {
    std::lock_guard lock(mutex_);
    running_ = false;
    return std::unexpected(StartupError{StartupError::Stage::setup, setup.error()});
  }
  {
    std::lock_guard lock(mutex_);
    // Wakes `start`, which returns while this loop carries on.
    setup_done_ = true;
    changed_.notify_all();
  }
  if (hooks_.run_event) hooks_.run_event(RunEventKind::ready);
  // The loop breaks only on an empty queue, so work queued before an exit request still runs; each
  // piece runs unlocked so it may call back into this object.
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return exit_requested_ || !queue_.empty(); });
      if (queue_.empty()) break;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
  }
  if (hooks_.run_event) {
    hooks_.run_event(RunEventKind::exit_requested);
    hooks_.run_event(RunEventKind::exit);
  }
  std::lock_guard lock(mutex_);
  running_ = false;
  // The first status given to `request_exit`, or 0.
  return exit_status_.value_or(0);
}

// Queued only while the loop runs and the caller is another thread; on the loop's own thread, or
// with no loop, the work runs at once after the lock is released.
void FakePlatform::dispatch(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    if (running_ && std::this_thread::get_id() != main_thread_) {
      queue_.push_back(std::move(work));
      changed_.notify_all();
      return;
    }
  }
  work();
}

std::vector<std::string> FakePlatform::arguments() const {
  std::lock_guard lock(mutex_);
  return arguments_;
}

bool FakePlatform::has_main_window() {
  std::lock_guard lock(mutex_);
  return window_.exists;
}

bool FakePlatform::window_visible() {
  std::lock_guard lock(mutex_);
  return window_.visible;
}

// A failed call leaves the window and its counters unchanged; the counters count successful calls
// only.
Status FakePlatform::show_window() {
  std::lock_guard lock(mutex_);
  if (auto text = failure(Facility::show_window)) return std::unexpected(*text);
  window_.visible = true;
  ++window_.shown;
  changed_.notify_all();
  return {};
}

Status FakePlatform::hide_window() {
  std::lock_guard lock(mutex_);
  if (auto text = failure(Facility::hide_window)) return std::unexpected(*text);
  window_.visible = false;
  ++window_.hidden;
  changed_.notify_all();
  return {};
}

Status FakePlatform::focus_window() {
  std::lock_guard lock(mutex_);
  if (auto text = failure(Facility::focus_window)) return std::unexpected(*text);
  ++window_.focused;
  changed_.notify_all();
  return {};
}

Status FakePlatform::emit(std::string_view event, std::string payload_json) {
  std::lock_guard lock(mutex_);
  if (auto text = failure(Facility::emit)) return std::unexpected(*text);
  events_.push_back({std::string(event), std::move(payload_json)});
  changed_.notify_all();
  return {};
}

std::optional<RgbaImage> FakePlatform::default_window_icon() {
  std::lock_guard lock(mutex_);
  return icon_;
}

Status FakePlatform::create_tray(TraySpec spec, TrayHandlers handlers) {
  std::lock_guard lock(mutex_);
  if (auto text = failure(Facility::tray)) return std::unexpected(*text);
  tray_ = std::move(spec);
  tray_handlers_ = std::move(handlers);
  return {};
}

// Ignored before a tray exists; the status becomes the tray's current one and is appended to the
// history.
void FakePlatform::set_tray_status(TrayStatus status) {
  std::lock_guard lock(mutex_);
  if (!tray_) return;
  tray_->status = status;
  tray_statuses_.push_back(std::move(status));
}

void FakePlatform::notify(Notification notification) {
  std::lock_guard lock(mutex_);
  notifications_.push_back(std::move(notification));
  changed_.notify_all();
}

void FakePlatform::withdraw_notification(std::string topic) {
  std::lock_guard lock(mutex_);
  withdrawn_.push_back(std::move(topic));
}

void FakePlatform::on_open_urls(std::function<void(std::string)> handler) {
  std::lock_guard lock(mutex_);
  open_urls_handler_ = std::move(handler);
}

Status FakePlatform::open_url(std::string_view url) {
  std::lock_guard lock(mutex_);
  if (auto text = failure(Facility::open_url)) return std::unexpected(*text);
  opened_urls_.emplace_back(url);
  changed_.notify_all();
  return {};
}

// The path is recorded only when the facility is not failing, but `done` is answered either way,
// with the error when it fails.
void FakePlatform::reveal_file(const std::filesystem::path& path, Completion done) {
  Status status;
  {
    std::lock_guard lock(mutex_);
    if (auto text = failure(Facility::reveal_file)) {
      status = std::unexpected(*text);
    } else {
      revealed_.push_back(path);
    }
  }
  complete(Facility::reveal_file, std::move(done), std::move(status));
}

void FakePlatform::write_clipboard(std::string text, Completion done) {
  Status status;
  {
    std::lock_guard lock(mutex_);
    if (auto failed = failure(Facility::clipboard)) {
      status = std::unexpected(*failed);
    } else {
      clipboard_ = std::move(text);
    }
  }
  complete(Facility::clipboard, std::move(done), std::move(status));
}

// A held facility takes precedence over the loop: its answers wait in `held_`, in call order,
// until `release`.
void FakePlatform::complete(Facility facility, Completion done, Status status) {
  std::function<void()> answer = [done = std::move(done), status = std::move(status)] {
    done(status);
  };
  {
    std::lock_guard lock(mutex_);
    if (auto it = held_.find(facility); it != held_.end()) {
      it->second.push_back(std::move(answer));
      return;
    }
    // Like the desktop shell, the answer comes later on the main thread while the loop runs; with
    // no loop (tests that call operations directly) it comes at once.
    if (running_) {
      queue_.push_back(std::move(answer));
      changed_.notify_all();
      return;
    }
  }
  answer();
}

// `try_emplace` leaves answers already held in place when the facility is held twice.
void FakePlatform::hold(Facility facility) {
  std::lock_guard lock(mutex_);
  held_.try_emplace(facility);
}

// The answers are moved out under the lock and dispatched after it is released, since `dispatch`
// takes `mutex_` itself; they go out in the order they were held.
void FakePlatform::release(Facility facility) {
  std::vector<std::function<void()>> answers;
  {
    std::lock_guard lock(mutex_);
    auto it = held_.find(facility);
    if (it == held_.end()) return;
    answers = std::move(it->second);
    held_.erase(it);
  }
  for (auto& answer : answers) dispatch(std::move(answer));
}

// The call is recorded before the failure check, so failed calls appear in `auto_launch_calls`
// too.
Status FakePlatform::enable_auto_launch() {
  std::lock_guard lock(mutex_);
  auto_launch_calls_.push_back("enable");
  if (auto text = failure(Facility::auto_launch_enable)) return std::unexpected(*text);
  auto_launch_ = true;
  return {};
}

Status FakePlatform::disable_auto_launch() {
  std::lock_guard lock(mutex_);
  auto_launch_calls_.push_back("disable");
  if (auto text = failure(Facility::auto_launch_disable)) return std::unexpected(*text);
  auto_launch_ = false;
  return {};
}

std::expected<bool, std::string> FakePlatform::is_auto_launch_enabled() {
  std::lock_guard lock(mutex_);
  auto_launch_calls_.push_back("query");
  if (auto text = failure(Facility::auto_launch_query)) return std::unexpected(*text);
  return auto_launch_;
}

// The lock is dropped before the operating-system lookup, so the lookup holds up no other caller.
std::expected<ListenerOwner, std::string> FakePlatform::loopback_listener_owner(
    std::uint16_t port) {
  {
    std::lock_guard lock(mutex_);
    if (auto text = failure(Facility::listener_owner)) return std::unexpected(*text);
  }
  return find_loopback_listener_owner(port);
}

// Only the first status is kept: `request_exit(3)` followed by `stop`'s `request_exit(0)` still
// exits with 3. Every call sets the flag and wakes the loop.
void FakePlatform::request_exit(int status) {
  std::lock_guard lock(mutex_);
  if (!exit_status_) exit_status_ = status;
  exit_requested_ = true;
  changed_.notify_all();
}

// A second `fail` for the same facility replaces its text; `heal` removes it.
void FakePlatform::fail(Facility facility, std::string text) {
  std::lock_guard lock(mutex_);
  failures_[facility] = std::move(text);
}

void FakePlatform::heal(Facility facility) {
  std::lock_guard lock(mutex_);
  failures_.erase(facility);
}

void FakePlatform::set_default_icon(std::optional<RgbaImage> icon) {
  std::lock_guard lock(mutex_);
  icon_ = std::move(icon);
}

void FakePlatform::set_auto_launch_state(bool enabled) {
  std::lock_guard lock(mutex_);
  auto_launch_ = enabled;
}

// After `run` returns, the thread stores its outcome and sets `setup_done_` as well, so a build or
// setup failure, which returns before the loop, still wakes the wait below. While the loop runs,
// `outcome_` is empty and this answers nothing.
std::optional<StartupError> FakePlatform::start(ShellHooks hooks) {
  loop_thread_ = std::thread([this, hooks = std::move(hooks)]() mutable {
    auto outcome = run(std::move(hooks));
    std::lock_guard lock(mutex_);
    outcome_ = std::move(outcome);
    setup_done_ = true;
    changed_.notify_all();
  });
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return setup_done_; });
  if (outcome_ && !*outcome_) return outcome_->error();
  return std::nullopt;
}

// Answers nothing on timeout, on a start-up failure, or when no loop was begun by `start`, since
// only its thread sets `outcome_`. The join happens outside the lock because the thread takes
// `mutex_` as it ends.
std::optional<int> FakePlatform::wait_for_exit(std::chrono::milliseconds timeout) {
  {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return outcome_.has_value(); }))
      return std::nullopt;
  }
  if (loop_thread_.joinable()) loop_thread_.join();
  std::lock_guard lock(mutex_);
  if (!*outcome_) return std::nullopt;
  return **outcome_;
}

// The respond function is copied before the call moves into the router, so a refused call can
// still be answered. `call_once` lets only the first answer reach the promise, since a second
// `set_value` throws. A missing router counts as not taken and answers "command <name> not found".
// The future stays unready until a handler answers.
std::future<CommandResult> FakePlatform::invoke(std::string name, nlohmann::json args) {
  auto promise = std::make_shared<std::promise<CommandResult>>();
  auto future = promise->get_future();
  dispatch([this, promise, name = std::move(name), args = std::move(args)]() mutable {
    auto answered = std::make_shared<std::once_flag>();
    CommandCall call{name, std::move(args), [promise, answered](CommandResult result) {
                       std::call_once(*answered, [&] { promise->set_value(std::move(result)); });
                     }};
    auto respond = call.respond;
    const bool taken = hooks_.command_router && hooks_.command_router(std::move(call));
    if (!taken) respond(std::unexpected("command " + name + " not found"));
  });
  return future;
}

// The handler is read on the loop's thread when the work runs; without one the choice does
// nothing.
void FakePlatform::choose_menu_item(std::string id) {
  dispatch([this, id] {
    if (tray_handlers_.on_menu) tray_handlers_.on_menu(id);
  });
}

void FakePlatform::choose_notification(std::string topic) {
  dispatch([this, topic] {
    if (hooks_.notification_chosen) hooks_.notification_chosen(topic);
  });
}

void FakePlatform::send_tray_event(TrayEvent event) {
  dispatch([this, event] {
    if (tray_handlers_.on_tray) tray_handlers_.on_tray(event);
  });
}

// With no window hook the close proceeds; any other decision keeps the window as it was.
void FakePlatform::request_window_close() {
  dispatch([this] {
    auto decision = hooks_.window_event ? hooks_.window_event(WindowEventKind::close_requested)
                                        : CloseDecision::proceed;
    if (decision == CloseDecision::proceed) {
      std::lock_guard lock(mutex_);
      window_.exists = false;
      window_.visible = false;
    }
  });
}

void FakePlatform::open_urls(std::string payload_json) {
  dispatch([this, payload = std::move(payload_json)] {
    if (open_urls_handler_) open_urls_handler_(payload);
  });
}

// Called straight on the caller's thread, neither dispatched nor under the lock.
void FakePlatform::launch_second_instance(std::vector<std::string> arguments,
                                          std::string working_directory) {
  if (hooks_.second_instance)
    hooks_.second_instance(std::move(arguments), std::move(working_directory));
}

FakePlatform::Window FakePlatform::window() const {
  std::lock_guard lock(mutex_);
  return window_;
}

std::vector<EmittedEvent> FakePlatform::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> FakePlatform::opened_urls() const {
  std::lock_guard lock(mutex_);
  return opened_urls_;
}

std::vector<std::filesystem::path> FakePlatform::revealed_paths() const {
  std::lock_guard lock(mutex_);
  return revealed_;
}

std::optional<std::string> FakePlatform::clipboard() const {
  std::lock_guard lock(mutex_);
  return clipboard_;
}

bool FakePlatform::auto_launch_state() const {
  std::lock_guard lock(mutex_);
  return auto_launch_;
}

std::vector<std::string> FakePlatform::auto_launch_calls() const {
  std::lock_guard lock(mutex_);
  return auto_launch_calls_;
}

std::optional<TraySpec> FakePlatform::tray() const {
  std::lock_guard lock(mutex_);
  return tray_;
}

std::vector<TrayStatus> FakePlatform::tray_statuses() const {
  std::lock_guard lock(mutex_);
  return tray_statuses_;
}

std::vector<Notification> FakePlatform::notifications() const {
  std::lock_guard lock(mutex_);
  return notifications_;
}

std::vector<std::string> FakePlatform::withdrawn_notifications() const {
  std::lock_guard lock(mutex_);
  return withdrawn_;
}

std::optional<int> FakePlatform::exit_status() const {
  std::lock_guard lock(mutex_);
  return exit_status_;
}

// Counts every event emitted since construction, not only new ones; false when the timeout passes
// first.
bool FakePlatform::wait_for_events(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
}

// The whole argv, program name included, becomes the argument list.
std::unique_ptr<Platform> make_platform(int argc, char** argv) {
  return std::make_unique<FakePlatform>(std::vector<std::string>(argv, argv + argc));
}

}  // namespace orvex

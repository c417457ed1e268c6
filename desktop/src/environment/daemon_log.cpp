// The daemon log's writer; see daemon_log.h.
#include "environment/daemon_log.h"

#include <pthread.h>
#include <signal.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <charconv>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "environment/log_files.h"
#include "util/language.h"
#include "util/text.h"

namespace orvex {

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// What a queued line costs beyond its text, so that a flood of empty lines is bounded too.
constexpr std::size_t line_overhead_bytes = 64;

// How often a task waiting for room looks again. The writer thread never touches a task's
// executor, which may be gone by the time it frees room; and only a full queue waits, where a
// millisecond is nothing beside the time the writer takes for the lines it holds.
constexpr std::chrono::milliseconds room_poll_interval{1};

// Lines come one at a time; the writer lets them gather this long before it takes them, so that
// one open–write–close serves many. Nothing waits for it but `flush_log`.
constexpr std::chrono::milliseconds batch_gather_time{1};

enum class Wait { never, for_room };

std::chrono::milliseconds stall_limit() {
  const auto text = env_setting("ORVEX_LOG_STALL_MS");
  long long ms = 0;
  if (!text || std::from_chars(text->data(), text->data() + text->size(), ms).ec != std::errc{} ||
      ms < 0) {
    return log_stall_limit;
  }
  return std::chrono::milliseconds(ms);
}

std::string line_with_feed(std::string_view text, Trim trim) {
  std::string line(trim == Trim::none ? text : trim_white_space_end(text));
  line.push_back('\n');
  return line;
}

class LogWriter {
 public:
  LogWriter() {
    std::thread([this] { run(); }).detach();
  }

  // Queues the line when there is room; otherwise drops and counts it, unless the caller waits for
  // room and the writer has made progress within the stall limit. False when nothing was done.
  bool push(std::string_view text, Trim trim, Wait wait) {
    std::string line = line_with_feed(text, trim);
    bool first = false;
    {
      std::lock_guard lock(mutex_);
      const auto now = Clock::now();
      if (handed_ == finished_) owed_since_ = now;
      const std::size_t cost = text.size() + line_overhead_bytes;
      if (queued_bytes_ + cost <= log_queue_limit_bytes) {
        lines_.push_back(std::move(line));
        queued_bytes_ += cost;
        dropped_at_back_ = 0;
      } else if (wait == Wait::for_room && now - owed_since_ < stall_limit()) {
        return false;
      } else {
        // Consecutive drops share one note, which costs nothing against the bound: a note only
        // ever follows a queued line.
        if (dropped_at_back_ == 0) lines_.emplace_back();
        lines_.back() = dropped_lines_note(++dropped_at_back_) + "\n";
      }
      ++handed_;
      first = ++queued_handed_ == 1;
    }
    // The writer only ever waits for an empty queue.
    if (first) wake_.notify_one();
    return true;
  }

  void hold(bool held) {
    {
      std::lock_guard lock(mutex_);
      held_ = held;
    }
    wake_.notify_one();
  }

  bool flush(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    const std::uint64_t target = handed_;
    return done_.wait_for(lock, timeout, [&] { return finished_ >= target; });
  }

 private:
  void run() {
    // Signals go to the other threads; a write to a FIFO whose reader went away fails with EPIPE
    // here instead of ending the process.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    const std::function<void()> progress = [this] {
      std::lock_guard lock(mutex_);
      owed_since_ = Clock::now();
    };
    std::vector<std::string> batch;
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return !lines_.empty() && !held_; });
      if (wake_.wait_for(lock, batch_gather_time, [&] { return held_; })) continue;
      batch.swap(lines_);
      const std::size_t batch_bytes = queued_bytes_;
      const std::uint64_t batch_handed = std::exchange(queued_handed_, 0);
      dropped_at_back_ = 0;
      lock.unlock();
      write_log_lines(batch, log_limits(), progress);
      batch.clear();
      lock.lock();
      queued_bytes_ -= batch_bytes;
      finished_ += batch_handed;
      owed_since_ = Clock::now();
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  // Everything below is guarded by mutex_.
  std::vector<std::string> lines_;     // whole lines with their line feeds, notes included
  std::size_t queued_bytes_ = 0;       // counts the batch being written too
  std::uint64_t dropped_at_back_ = 0;  // lines counted by the note at the back of `lines_`
  std::uint64_t queued_handed_ = 0;    // lines handed over into `lines_`, dropped ones too
  std::uint64_t handed_ = 0;           // lines handed over, dropped ones too
  std::uint64_t finished_ = 0;         // lines written or noted as dropped
  // Since when the writer owes lines without having written anything: the last write, or the
  // moment lines arrived for an idle writer.
  Clock::time_point owed_since_ = Clock::now();
  bool held_ = false;
};

LogWriter& log_writer() {
  // Never destroyed, and its thread never joined: the process may end while the writer waits on
  // the file system.
  static LogWriter* writer = new LogWriter;
  return *writer;
}

}  // namespace

void append_log(std::string_view text, Trim trim) {
  (void)log_writer().push(text, trim, Wait::never);
}

asio::awaitable<void> append_log_when_room(std::string_view text, Trim trim) {
  LogWriter& writer = log_writer();
  if (writer.push(text, trim, Wait::for_room)) co_return;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  do {
    timer.expires_after(room_poll_interval);
    boost::system::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  } while (!writer.push(text, trim, Wait::for_room));
}

bool flush_log(std::chrono::milliseconds timeout) { return log_writer().flush(timeout); }

void hold_log_writer() { log_writer().hold(true); }

void release_log_writer() { log_writer().hold(false); }

std::string dropped_lines_note(std::uint64_t count) {
  return fill(tr("[Orvex Hub] 此处有 {} 行输出因日志写入受阻而未能记录。"),
              {std::to_string(count)});
}

}  // namespace orvex

// The daemon log's writer; see daemon_log.h.
#include "environment/daemon_log.h"

#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace orvex {

namespace {

// What a queued line costs beyond its text, so that a flood of empty lines is bounded too.
constexpr std::size_t line_overhead_bytes = 64;

struct QueuedLine {
  std::string text;
  Trim trim = Trim::trailing_white_space;
  std::uint64_t dropped = 0;  // not zero: a note for this many dropped lines instead of a line
  std::size_t cost = 0;
};

class LogWriter {
 public:
  LogWriter() {
    std::thread([this] { run(); }).detach();
  }

  void push(std::string_view text, Trim trim) {
    {
      std::lock_guard lock(mutex_);
      const std::size_t cost = text.size() + line_overhead_bytes;
      if (queued_bytes_ + cost > log_queue_limit_bytes) {
        // Consecutive drops share one note, which costs nothing against the bound: a note only
        // ever follows a queued line.
        if (queue_.empty() || queue_.back().dropped == 0) queue_.push_back({{}, trim, 0, 0});
        ++queue_.back().dropped;
      } else {
        queue_.push_back({std::string(text), trim, 0, cost});
        queued_bytes_ += cost;
      }
      ++handed_;
    }
    wake_.notify_one();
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
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return !queue_.empty() && !held_; });
      QueuedLine line = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      if (line.dropped != 0) {
        write_log_line(dropped_lines_note(line.dropped));
      } else {
        write_log_line(line.text, line.trim);
      }
      lock.lock();
      queued_bytes_ -= line.cost;
      finished_ += line.dropped != 0 ? line.dropped : 1;
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<QueuedLine> queue_;  // guarded by mutex_
  std::size_t queued_bytes_ = 0;  // guarded by mutex_; counts the line being written too
  std::uint64_t handed_ = 0;      // guarded by mutex_; lines handed over, dropped ones too
  std::uint64_t finished_ = 0;    // guarded by mutex_; lines written or noted as dropped
  bool held_ = false;             // guarded by mutex_
};

LogWriter& log_writer() {
  // Never destroyed, and its thread never joined: the process may end while the writer waits on
  // the file system.
  static LogWriter* writer = new LogWriter;
  return *writer;
}

}  // namespace

void append_log(std::string_view text, Trim trim) { log_writer().push(text, trim); }

bool flush_log(std::chrono::milliseconds timeout) { return log_writer().flush(timeout); }

void hold_log_writer() { log_writer().hold(true); }

void release_log_writer() { log_writer().hold(false); }

std::string dropped_lines_note(std::uint64_t count) {
  return "[Orvex Hub] 此处有 " + std::to_string(count) + " 行输出因日志写入受阻而未能记录。";
}

}  // namespace orvex

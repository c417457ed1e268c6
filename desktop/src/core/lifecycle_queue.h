// One lifecycle operation of the worker at a time, in the order asked: start, stop, restart, the
// connection's start, the automatic restart and quit each wait for their turn here, so no two
// launches overlap and a stop never meets a half-made start. Waiting holds no runtime thread.
#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace orvex {

class LifecycleQueue {
 public:
  // Held for the length of one operation; the next waiter's turn begins when it is released.
  class Turn {
   public:
    explicit Turn(LifecycleQueue* queue) : queue_(queue) {}
    Turn(Turn&& other) noexcept : queue_(std::exchange(other.queue_, nullptr)) {}
    Turn& operator=(Turn&&) = delete;
    ~Turn() {
      if (queue_ != nullptr) queue_->pass_on();
    }

   private:
    LifecycleQueue* queue_;
  };

  LifecycleQueue() = default;
  LifecycleQueue(const LifecycleQueue&) = delete;
  LifecycleQueue& operator=(const LifecycleQueue&) = delete;

  boost::asio::awaitable<Turn> wait_turn() {
    auto executor = co_await boost::asio::this_coro::executor;
    co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
        [this, executor](auto handler) {
          // A std::function must be copyable; the coroutine's handler is not.
          auto shared = std::make_shared<decltype(handler)>(std::move(handler));
          std::function<void()> resume = [executor, shared] {
            boost::asio::post(executor, [shared] { std::move (*shared)(); });
          };
          {
            std::lock_guard lock(mutex_);
            if (busy_) {
              waiting_.push_back(std::move(resume));
              return;
            }
            busy_ = true;
          }
          resume();
        },
        boost::asio::use_awaitable);
    co_return Turn(this);
  }

  // Whether an operation holds its turn or waits for one.
  bool busy() {
    std::lock_guard lock(mutex_);
    return busy_;
  }

 private:
  void pass_on() {
    std::function<void()> next;
    {
      std::lock_guard lock(mutex_);
      if (waiting_.empty()) {
        busy_ = false;
        return;
      }
      next = std::move(waiting_.front());
      waiting_.pop_front();
    }
    next();  // the queue stays busy: the turn goes straight to the next waiter
  }

  std::mutex mutex_;
  bool busy_ = false;                          // guarded by mutex_
  std::deque<std::function<void()>> waiting_;  // guarded by mutex_
};

}  // namespace orvex

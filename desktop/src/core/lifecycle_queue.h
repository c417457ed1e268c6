// One lifecycle operation of the worker at a time, in the order asked: start, stop, restart, the
// connection's start, the automatic restart and quit each take a ticket when asked for and wait
// for its turn here, so no two launches overlap and a stop never meets a half-made start. Waiting
// holds no runtime thread.
#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdint>
#include <functional>
#include <map>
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

  // A place in the queue, taken when the operation is asked for: turns follow the tickets.
  std::uint64_t take_ticket() {
    std::lock_guard lock(mutex_);
    return next_ticket_++;
  }

  // Waits for the ticket's turn. Every ticket taken must be waited for, or the queue stops there.
  boost::asio::awaitable<Turn> wait_turn(std::uint64_t ticket) {
    auto executor = co_await boost::asio::this_coro::executor;
    co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
        [this, executor, ticket](auto handler) {
          // A std::function must be copyable; the coroutine's handler is not.
          auto shared = std::make_shared<decltype(handler)>(std::move(handler));
          std::function<void()> resume = [executor, shared] {
            boost::asio::post(executor, [shared] { std::move (*shared)(); });
          };
          {
            std::lock_guard lock(mutex_);
            if (ticket != serving_) {
              waiting_.emplace(ticket, std::move(resume));
              return;
            }
          }
          resume();
        },
        boost::asio::use_awaitable);
    co_return Turn(this);
  }

  boost::asio::awaitable<Turn> wait_turn() { co_return co_await wait_turn(take_ticket()); }

  // Whether an operation holds its turn or waits for one.
  bool busy() {
    std::lock_guard lock(mutex_);
    return serving_ != next_ticket_;
  }

 private:
  void pass_on() {
    std::function<void()> next;
    {
      std::lock_guard lock(mutex_);
      const auto found = waiting_.find(++serving_);
      if (found == waiting_.end()) return;  // its holder has not asked yet; it will find its turn
      next = std::move(found->second);
      waiting_.erase(found);
    }
    next();
  }

  std::mutex mutex_;
  std::uint64_t next_ticket_ = 0;                           // guarded by mutex_
  std::uint64_t serving_ = 0;                               // guarded by mutex_
  std::map<std::uint64_t, std::function<void()>> waiting_;  // guarded by mutex_
};

}  // namespace orvex

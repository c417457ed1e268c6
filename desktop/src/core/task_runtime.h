// The async task runtime: an Asio io_context served by its own threads (the app uses one). Tasks
// are C++20 coroutines (`boost::asio::awaitable`); a sleeping or waiting task holds no thread.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace orvex {

class TaskRuntime {
 public:
  explicit TaskRuntime(unsigned threads = 2);
  ~TaskRuntime();  // stops the context and joins the threads; pending tasks are dropped
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  boost::asio::any_io_executor executor() { return context_.get_executor(); }
  boost::asio::io_context& context() { return context_; }

  // Starts a task and does not wait for it.
  template <class Awaitable>
  void spawn(Awaitable&& task) {
    boost::asio::co_spawn(context_, std::forward<Awaitable>(task), boost::asio::detached);
  }

 private:
  boost::asio::io_context context_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

// Waits, without holding a runtime thread, for an operation that answers through a callback on a
// thread of its own (a platform facility answering on the main thread). `start` receives the
// callback; the task resumes on its own executor, never on the answering thread.
template <class Start>
boost::asio::awaitable<std::expected<void, std::string>> await_answer(Start start) {
  using Answer = std::expected<void, std::string>;
  auto executor = co_await boost::asio::this_coro::executor;
  co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                                 void(Answer)>(
      [executor, &start](auto handler) {
        // A std::function must be copyable; the coroutine's handler is not.
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        start(std::function<void(Answer)>([executor, shared](Answer answer) {
          boost::asio::post(executor, [shared, answer = std::move(answer)]() mutable {
            std::move (*shared)(std::move(answer));
          });
        }));
      },
      boost::asio::use_awaitable);
}

}  // namespace orvex

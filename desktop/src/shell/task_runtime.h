// The async task runtime: an Asio io_context served by its own threads (the app uses one). Tasks
// are C++20 coroutines (`boost::asio::awaitable`); a sleeping or waiting task holds no thread.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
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

}  // namespace orvex

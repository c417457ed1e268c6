/*
 * Serves the io_context on a pool of threads, kept busy by a work guard until destruction stops
 * and joins them.
 */
#include "core/task_runtime.h"

namespace orvex {

TaskRuntime::TaskRuntime(unsigned threads) : work_(boost::asio::make_work_guard(context_)) {
  // With zero threads, spawned tasks would never run.
  if (threads == 0) threads = 1;
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { context_.run(); });
}

TaskRuntime::~TaskRuntime() {
  work_.reset();
  context_.stop();
  for (auto& thread : threads_) thread.join();
}

}  // namespace orvex

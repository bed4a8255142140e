#pragma once
// The main actor over an asio::io_context that its owner drives: tests call
// poll()/run() to let posted work and resumed coroutines happen at a point of
// their choosing. Include only from async code and tests (pulls in asio).

#include <asio/any_io_executor.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <cstddef>

#include "core/concurrency/MainExecutor.h"

namespace vantrel {

class IoContextMainExecutor final : public MainExecutor {
 public:
  IoContextMainExecutor() = default;

  void post(Task task) override;
  bool isCurrent() const override;
  asio::any_io_executor asioExecutor() override;

  asio::io_context& context() { return context_; }
  asio::io_context::executor_type executor() { return context_.get_executor(); }

  // Runs what is ready now, without blocking; returns how many handlers ran.
  std::size_t poll();
  // Runs until nothing is left to do or stop() is called.
  std::size_t run();
  // Runs for at most `limit` of real time.
  std::size_t runFor(std::chrono::steady_clock::duration limit);
  void stop() { context_.stop(); }

 private:
  mutable asio::io_context context_{1};
};

}  // namespace vantrel

#pragma once
// The shared I/O runtime: a small pool of threads running one io_context.
// Work that must not run concurrently with itself (capture, encoding, a
// sender) runs on a strand named by its role label, e.g.
// "vantrel.screen-capture"; asking twice for a label gives the same strand.
// Include only from async code (pulls in asio).

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vantrel {

class MainExecutor;

class IoRuntime {
 public:
  using Executor = asio::io_context::executor_type;
  using Strand = asio::strand<Executor>;

  static constexpr std::size_t kDefaultThreads = 2;

  // `threadName` (at most 15 bytes) is what ps and debuggers show. A
  // positive `niceness` makes the threads give way to the rest
  // of the process (and the machine) when cores are short: for bulk work that
  // must not delay the listeners or the main actor.
  explicit IoRuntime(std::size_t threads = kDefaultThreads, std::string threadName = "vantrel-io", int niceness = 0);
  IoRuntime(const IoRuntime&) = delete;
  IoRuntime& operator=(const IoRuntime&) = delete;
  // Stops and joins.
  ~IoRuntime();

  // Runs first on every thread a later start() starts (a priority, say).
  // Call before start().
  void setThreadStart(std::function<void()> onThreadStart);

  // Starts the threads; they keep running while idle until stop(). Starting a
  // running runtime does nothing; after stop() and join() it starts afresh.
  void start();
  // Asks every thread to return as soon as its current handler ends. Handlers
  // still queued stay queued (and run after a later start()). Safe from any
  // thread, including the runtime's own.
  void stop();
  // Waits for the threads to end. Must not be called from one of them.
  void join();
  // Stops, joins and destroys every handler still queued, while the
  // runtime's strands and timers still exist: a coroutine frame a handler
  // owned may hold one of them, and may hand its unwinding to another
  // executor (the main actor) that drops it later. The runtime does not
  // start again.
  void shutdown();

  bool running() const;
  std::size_t threadCount() const { return threadCount_; }
  // True when the calling thread is one of the runtime's.
  bool isRuntimeThread() const;

  Executor executor() { return context_.get_executor(); }
  asio::io_context& context() { return context_; }
  Strand strand(std::string_view label);

 private:
  const std::size_t threadCount_;
  const std::string threadName_;
  const int niceness_;
  std::function<void()> onThreadStart_;
  // Exposes the context's shutdown, which asio keeps for its destructor.
  class Context : public asio::io_context {
   public:
    using asio::io_context::io_context;
    void destroyQueued() { shutdown(); }
  };

  mutable Context context_;
  mutable std::mutex mutex_;
  std::optional<asio::executor_work_guard<Executor>> work_;
  std::vector<std::thread> threads_;
  std::map<std::string, Strand, std::less<>> strands_;
};

// Shuts every runtime down, then has the main actor drop what their queued
// work handed it: those frames hold the runtimes' strands, so they go while
// the runtimes are still whole. How an owner of runtimes ends them.
void shutDownRuntimes(std::initializer_list<IoRuntime*> runtimes, MainExecutor& main);

}  // namespace vantrel

#pragma once
// The main actor: the one thread that owns the user interface, the coordinator
// and the controller model. In the app it is the GUI event loop; in tests an
// io_context the test drives.
//
// This header stays free of asio; code that needs an asio executor for
// co_spawn includes <asio/any_io_executor.hpp> itself and calls asioExecutor().

#include <functional>

namespace asio {
class any_io_executor;
}

namespace vantrel {

class MainExecutor {
 public:
  using Task = std::function<void()>;

  MainExecutor() = default;
  MainExecutor(const MainExecutor&) = delete;
  MainExecutor& operator=(const MainExecutor&) = delete;
  virtual ~MainExecutor() = default;

  // Queues `task` to run later on the main thread, never inline. Safe from any
  // thread. Tasks still queued when the executor is destroyed never run.
  virtual void post(Task task) = 0;

  // True only while the calling thread is running this executor's tasks.
  virtual bool isCurrent() const = 0;

  // The same queue seen as an asio executor, for asio::co_spawn and for
  // binding completion handlers to the main actor.
  virtual asio::any_io_executor asioExecutor() = 0;

  // Destroys the tasks still queued without running them: at shutdown, while
  // what they refer to (another runtime's strands, say) still exists. An
  // executor whose queue lives in an io_context keeps them until it goes.
  virtual void discardPending() {}
};

namespace detail {
// Aborts with file and line when called off the main actor.
void assertOnMain(const MainExecutor& executor, const char* expression, const char* file, int line);
}  // namespace detail

}  // namespace vantrel

// Debug builds check that code meant for the main actor runs there.
#ifndef NDEBUG
#define VANTREL_ASSERT_MAIN(executor) ::vantrel::detail::assertOnMain((executor), #executor, __FILE__, __LINE__)
#else
#define VANTREL_ASSERT_MAIN(executor) ((void)sizeof((executor).isCurrent()))
#endif

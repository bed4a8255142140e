#include "core/concurrency/IoContextMainExecutor.h"

#include <asio/post.hpp>

namespace vantrel {

void IoContextMainExecutor::post(Task task) { asio::post(context_, std::move(task)); }

bool IoContextMainExecutor::isCurrent() const { return context_.get_executor().running_in_this_thread(); }

asio::any_io_executor IoContextMainExecutor::asioExecutor() { return context_.get_executor(); }

// An io_context that ran out of work stays stopped until restarted; the
// driver decides when work happens, so every drive restarts it first.
std::size_t IoContextMainExecutor::poll() {
  if (context_.stopped()) context_.restart();
  return context_.poll();
}

std::size_t IoContextMainExecutor::run() {
  if (context_.stopped()) context_.restart();
  return context_.run();
}

std::size_t IoContextMainExecutor::runFor(std::chrono::steady_clock::duration limit) {
  if (context_.stopped()) context_.restart();
  return context_.run_for(limit);
}

}  // namespace vantrel

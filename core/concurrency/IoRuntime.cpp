#include "core/concurrency/IoRuntime.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "core/concurrency/MainExecutor.h"

namespace vantrel {

IoRuntime::IoRuntime(std::size_t threads, std::string threadName, int niceness)
    : threadCount_(std::max<std::size_t>(threads, 1)),
      threadName_(std::move(threadName)),
      niceness_(niceness),
      context_(static_cast<int>(threadCount_)) {}

IoRuntime::~IoRuntime() {
  stop();
  join();
}

void IoRuntime::setThreadStart(std::function<void()> onThreadStart) {
  std::lock_guard lock(mutex_);
  onThreadStart_ = std::move(onThreadStart);
}

void IoRuntime::start() {
  std::lock_guard lock(mutex_);
  if (!threads_.empty()) return;
  if (context_.stopped()) context_.restart();
  work_.emplace(context_.get_executor());
  for (std::size_t index = 0; index < threadCount_; ++index) {
    threads_.emplace_back([this] {
      pthread_setname_np(pthread_self(), threadName_.c_str());
      // Per thread on Linux, from the priority the thread started with; a
      // refusal leaves it there.
      if (niceness_ != 0) {
        const auto thread = static_cast<id_t>(::gettid());
        ::setpriority(PRIO_PROCESS, thread, std::min(::getpriority(PRIO_PROCESS, thread) + niceness_, 19));
      }
      if (onThreadStart_) onThreadStart_();
      // A thread out of work sleeps in the kernel until some arrives: no
      // polling, so an idle process costs nothing.
      context_.run();
    });
  }
}

void IoRuntime::stop() {
  std::lock_guard lock(mutex_);
  work_.reset();
  context_.stop();
}

void IoRuntime::join() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  for (auto& thread : threads)
    if (thread.joinable()) thread.join();
}

void IoRuntime::shutdown() {
  stop();
  join();
  context_.destroyQueued();
}

bool IoRuntime::running() const {
  std::lock_guard lock(mutex_);
  return !threads_.empty() && !context_.stopped();
}

bool IoRuntime::isRuntimeThread() const { return context_.get_executor().running_in_this_thread(); }

IoRuntime::Strand IoRuntime::strand(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto found = strands_.find(label);
  if (found != strands_.end()) return found->second;
  return strands_.emplace(std::string(label), asio::make_strand(context_)).first->second;
}

void shutDownRuntimes(std::initializer_list<IoRuntime*> runtimes, MainExecutor& main) {
  for (IoRuntime* runtime : runtimes) runtime->shutdown();
  main.discardPending();
}

}  // namespace vantrel

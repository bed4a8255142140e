#include "core/concurrency/Runtimes.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "core/concurrency/MainExecutor.h"
#include "core/concurrency/PromptWakeUps.h"

namespace vantrel {
namespace {

struct MediaPool {
  const char* threadName;
  std::size_t threads;
};

MediaPool mediaPool(MediaRole role) {
  switch (role) {
    case MediaRole::capture: return {"vantrel-capture", 1};
    case MediaRole::encode: return {"vantrel-encode", 2};
    case MediaRole::send: return {"vantrel-send", 1};
    case MediaRole::tiles: return {"vantrel-tiles", 1};
    case MediaRole::audio: return {"vantrel-audio", 2};
    case MediaRole::decode: break;
  }
  return {"vantrel-decode", 1};
}

}  // namespace

Runtimes::Runtimes(MainExecutor& main)
    : main_(main),
      network_(1, "vantrel-io"),
      bulkNetwork_(1, "vantrel-io-bulk", 10),
      input_(1, "vantrel-input"),
      signalling_(1, "vantrel-rtc"),
      blocking_(2, "vantrel-work") {
  // The listeners and the input paths wake at once on a busy core.
  network_.setThreadStart(&preferPromptWakeUps);
  input_.setThreadStart(&preferPromptWakeUps);
  for (std::size_t index = 0; index < kMediaRoles; ++index) {
    const MediaPool pool = mediaPool(static_cast<MediaRole>(index));
    media_[index] = std::make_unique<IoRuntime>(pool.threads, pool.threadName);
    media_[index]->setThreadStart([] { lowerCurrentThreadBelowMain(kMediaNiceIncrement); });
  }
}

Runtimes::~Runtimes() { shutdown(); }

IoRuntime& Runtimes::started(IoRuntime& runtime) {
  std::lock_guard lock(mutex_);
  // After shutdown work may still be queued (and is dropped); no thread
  // starts to run it.
  if (!shutDown_) runtime.start();
  return runtime;
}

IoRuntime& Runtimes::network() { return started(network_); }
IoRuntime& Runtimes::bulkNetwork() { return started(bulkNetwork_); }
IoRuntime& Runtimes::input() { return started(input_); }
IoRuntime& Runtimes::signalling() { return started(signalling_); }
IoRuntime& Runtimes::blocking() { return started(blocking_); }
IoRuntime& Runtimes::media(MediaRole role) { return started(*media_[static_cast<std::size_t>(role)]); }

std::unique_ptr<StrandSerialQueue> Runtimes::mediaQueue(MediaRole role, std::string label) {
  return std::make_unique<StrandSerialQueue>(media(role), std::move(label));
}

std::unique_ptr<StrandSerialQueue> Runtimes::blockingQueue(std::string label) {
  return std::make_unique<StrandSerialQueue>(blocking(), std::move(label));
}

void Runtimes::shutdown() {
  {
    std::lock_guard lock(mutex_);
    shutDown_ = true;
  }
  // Stopped first, all of them, so none hands the others new work while
  // they are taken down; the input lane goes last.
  for (auto& runtime : media_) runtime->stop();
  std::vector<IoRuntime*> all{&network_, &bulkNetwork_, &signalling_, &blocking_, &input_};
  for (IoRuntime* runtime : all) runtime->stop();
  for (auto& runtime : media_) all.push_back(runtime.get());
  for (IoRuntime* runtime : all) runtime->shutdown();
  main_.discardPending();
}

void lowerCurrentThreadBelowMain(int increment) {
  // On Linux the nice value belongs to the thread: PRIO_PROCESS with a thread
  // id names that thread alone, and the process id names the main thread.
  const auto thread = static_cast<id_t>(::gettid());
  errno = 0;
  const int mainNice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
  if (errno != 0) return;
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, thread);
  if (errno != 0) return;
  const int target = std::min(19, mainNice + increment);
  // Raising needs a privilege we do not ask for; a failure leaves the thread
  // as it was, which only costs latency.
  if (target > current) (void)::setpriority(PRIO_PROCESS, thread, target);
}

}  // namespace vantrel

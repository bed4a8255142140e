#include "core/api/SignalReplay.h"

#include <algorithm>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <map>
#include <system_error>

#include "core/model/SignalSequence.h"

namespace vantrel {

// ---- replay policy ----

asio::awaitable<Result<std::vector<VantrelSignal>, VantrelSignalReplayPolicy::SnapshotFailure>>
VantrelSignalReplayPolicy::collectSnapshot(std::int64_t maxPages, std::int64_t maxSignals, Fetch fetch) {
  if (maxPages < 1 || maxSignals < 1) co_return Unexpected{SnapshotFailure(SnapshotError{0})};
  std::map<std::int64_t, VantrelSignal> collected;
  std::int64_t advancingPages = 0;
  std::int64_t cursor = 0;
  auto highestCollected = [&] { return collected.empty() ? std::int64_t{0} : collected.rbegin()->first; };
  for (;;) {
    auto page = co_await fetch(cursor);
    if (!page.ok()) co_return Unexpected{SnapshotFailure(page.error())};
    if (page->empty()) break;
    std::int64_t pageMax = cursor;
    for (auto& signal : *page) {
      const std::int64_t sequence = signal.sequence;
      if (!VantrelSignalSequence::isValidSequence(sequence) || sequence <= cursor) continue;
      collected.try_emplace(sequence, std::move(signal));
      if (static_cast<std::int64_t>(collected.size()) > maxSignals)
        co_return Unexpected{SnapshotFailure(SnapshotError{highestCollected()})};
      pageMax = std::max(pageMax, sequence);
    }
    if (pageMax <= cursor) break;  // nothing new: caught up
    if (++advancingPages == maxPages) co_return Unexpected{SnapshotFailure(SnapshotError{highestCollected()})};
    cursor = pageMax;
  }
  std::vector<VantrelSignal> result;
  result.reserve(collected.size());
  for (auto& [sequence, signal] : collected) result.push_back(std::move(signal));
  co_return result;
}

std::int64_t VantrelSignalReplayPolicy::cursorBeforeLatestOffer(const std::vector<VantrelSignal>& signals) {
  std::int64_t latest = 0;
  for (const auto& signal : signals) {
    if (signal.type == "offer" && VantrelSignalSequence::isValidSequence(signal.sequence))
      latest = std::max(latest, signal.sequence);
  }
  return latest == 0 ? 0 : latest - 1;
}

std::int64_t VantrelSignalReplayPolicy::highestSequence(const std::vector<VantrelSignal>& signals) {
  std::int64_t highest = 0;
  for (const auto& signal : signals) {
    if (VantrelSignalSequence::isValidSequence(signal.sequence)) highest = std::max(highest, signal.sequence);
  }
  return highest;
}

asio::awaitable<Result<std::int64_t, VantrelSignalReplayPolicy::SnapshotFailure>>
VantrelSignalReplayPolicy::snapshotCursorBeforeLatestOffer(std::int64_t maxPages, std::int64_t maxSignals,
                                                           Fetch fetch) {
  auto snapshot = co_await collectSnapshot(maxPages, maxSignals, std::move(fetch));
  if (!snapshot.ok()) co_return Unexpected{snapshot.error()};
  co_return cursorBeforeLatestOffer(*snapshot);
}

asio::awaitable<Result<std::int64_t, VantrelSignalReplayPolicy::SnapshotFailure>>
VantrelSignalReplayPolicy::snapshotHighestSequence(std::int64_t maxPages, std::int64_t maxSignals, Fetch fetch) {
  auto snapshot = co_await collectSnapshot(maxPages, maxSignals, std::move(fetch));
  if (!snapshot.ok()) co_return Unexpected{snapshot.error()};
  co_return highestSequence(*snapshot);
}

bool VantrelSignalReplayPolicy::shouldApply(std::int64_t sequence, std::optional<std::int64_t> previous) {
  if (!VantrelSignalSequence::isValidSequence(sequence)) return false;
  return !previous || (VantrelSignalSequence::isValidSequence(*previous) && *previous < sequence);
}

// ---- cursor ----

namespace {

// A parked coroutine: resumed by posting its handler to its own executor.
struct Waiter {
  virtual ~Waiter() = default;
  virtual void resume() = 0;
};

template <class Handler>
struct HandlerWaiter final : Waiter {
  explicit HandlerWaiter(Handler h) : handler(std::move(h)) {}
  void resume() override {
    auto executor = asio::get_associated_executor(handler);
    asio::post(executor, std::move(handler));
  }
  Handler handler;
};

}  // namespace

struct VantrelSignalCursor::Link {
  std::mutex mutex;
  bool done = false;
  std::exception_ptr error;
  std::vector<std::unique_ptr<Waiter>> waiters;

  void complete(std::exception_ptr failure) {
    std::vector<std::unique_ptr<Waiter>> parked;
    {
      std::lock_guard lock(mutex);
      if (done) return;
      done = true;
      error = failure;
      parked.swap(waiters);
    }
    for (auto& waiter : parked) waiter->resume();
  }
};

namespace {

// Completes when the link's operation has ended (at once if it has).
template <class CompletionToken>
auto asyncWaitForLink(std::shared_ptr<VantrelSignalCursor::Link> link, CompletionToken&& token) {
  return asio::async_initiate<CompletionToken, void()>(
      [link](auto handler) {
        using Handler = std::decay_t<decltype(handler)>;
        std::unique_lock lock(link->mutex);
        if (!link->done) {
          link->waiters.push_back(std::make_unique<HandlerWaiter<Handler>>(std::move(handler)));
          return;
        }
        lock.unlock();
        HandlerWaiter<Handler>(std::move(handler)).resume();
      },
      token);
}

// Makes sure a link always ends, so nothing queued behind it waits forever,
// even when the coroutine is torn down mid-way.
struct LinkCompletion {
  std::shared_ptr<VantrelSignalCursor::Link> link;
  ~LinkCompletion() { link->complete(std::make_exception_ptr(std::system_error(asio::error::operation_aborted))); }
};

}  // namespace

VantrelSignalCursor::VantrelSignalCursor(std::int64_t current)
    : current_(VantrelSignalSequence::isValidCursor(current) ? current : 0) {}

std::shared_ptr<VantrelSignalCursor> VantrelSignalCursor::create(std::int64_t current) {
  return std::shared_ptr<VantrelSignalCursor>(new VantrelSignalCursor(current));
}

std::int64_t VantrelSignalCursor::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

void VantrelSignalCursor::advance(std::int64_t to) {
  if (!VantrelSignalSequence::isValidCursor(to)) return;
  std::lock_guard lock(mutex_);
  current_ = std::max(current_, to);
}

void VantrelSignalCursor::clearTail(std::uint64_t operationID) {
  std::lock_guard lock(mutex_);
  if (tail_ && tail_->id == operationID) tail_.reset();
}

asio::awaitable<bool> VantrelSignalCursor::serialized(VantrelSignal signal, Operation operation) {
  // From here on the cursor is reached only through `weak`: queued work must
  // not keep a dropped cursor alive, nor touch it once gone.
  std::weak_ptr<VantrelSignalCursor> weak = weak_from_this();
  auto mine = std::make_shared<Link>();
  std::shared_ptr<Link> previous;
  std::uint64_t id;
  {
    std::lock_guard lock(mutex_);
    id = ++nextOperationID_;  // wraps at 2^64
    if (tail_) previous = tail_->link;
    tail_ = Tail{id, mine};
  }
  LinkCompletion guard{mine};

  std::exception_ptr failure;
  bool ran = false;
  try {
    if (previous) {
      co_await asyncWaitForLink(previous, asio::use_awaitable);
      if (previous->error) std::rethrow_exception(previous->error);
    }
    bool newer = false;
    if (auto self = weak.lock()) {
      std::lock_guard lock(self->mutex_);
      newer = VantrelSignalSequence::isValidSequence(signal.sequence) && signal.sequence > self->current_;
    }
    if (newer) {
      const std::int64_t sequence = signal.sequence;
      co_await operation(std::move(signal));
      ran = true;
      if (auto self = weak.lock()) {
        std::lock_guard lock(self->mutex_);
        self->current_ = sequence;  // set, not raised: this operation's signal is the last handled
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  mine->complete(failure);
  if (auto self = weak.lock()) self->clearTail(id);
  if (failure) std::rethrow_exception(failure);
  co_return ran;
}

}  // namespace vantrel

#include "agent/native/SessionSignalIntake.h"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <deque>

#include "core/api/SignalEventStream.h"
#include "core/api/SignalReplay.h"
#include "core/concurrency/Tasks.h"

namespace vantrel {

namespace {

using namespace std::chrono_literals;
using asio::experimental::awaitable_operators::operator&&;

asio::awaitable<bool> cancelled() {
  auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace

asio::awaitable<std::int64_t> latestRemoteSignalSequence(const VantrelAPIClient& client, const std::string& token,
                                                         const std::string& session) {
  // The client outlives every page read of the snapshot.
  auto api = std::make_shared<VantrelAPIClient>(client);
  // Named, not a temporary of the co_await expression (GCC 12 destroys
  // those twice).
  const VantrelSignalReplayPolicy::Fetch fetch = [api, token, session](std::int64_t cursor) {
    return api->agentSignals(token, session, cursor);
  };
  auto snapshot = co_await VantrelSignalReplayPolicy::snapshotHighestSequence(
      VantrelSignalReplayPolicy::defaultMaxPages, VantrelSignalReplayPolicy::defaultMaxSignals, fetch);
  if (snapshot) co_return *snapshot;
  if (auto* bounds = snapshot.error().boundsExceeded()) co_return bounds->resumeCursor;
  co_return 0;
}

asio::awaitable<void> runSessionSignalStream(SessionSignalStreamHooks hooks, Sleeper& sleeper,
                                             asio::any_io_executor executor) {
  int failures = 0;
  while (!(co_await cancelled())) {
    bool failed = false;
    auto made = hooks.request();
    if (!made) co_return;
    auto request = std::move(made->first);
    std::shared_ptr<HttpTransport> transport = made->second;
    if (!request) {
      failed = true;
    } else {
      // The reader hands signals to a handler that takes them one by one;
      // a failed one ends the stream.
      struct Pipe {
        std::deque<VantrelSignal> signals;
        bool readerDone = false;
        bool errorEvent = false;
        bool ownerGone = false;
        asio::steady_timer wake;
        explicit Pipe(const asio::any_io_executor& e) : wake(e) {}
      };
      auto pipe = std::make_shared<Pipe>(executor);
      auto reader = [&hooks, pipe, transport, request = *request]() -> asio::awaitable<bool> {
        const VantrelSignalEventStream::Consumer consumer = [&hooks, pipe](VantrelSignalEvent e) {
          switch (e.kind) {
            case VantrelSignalEvent::Kind::ready:
            case VantrelSignalEvent::Kind::heartbeat:
              if (!hooks.raiseCursor(e.afterSequence)) pipe->ownerGone = true;
              return !pipe->ownerGone;
            case VantrelSignalEvent::Kind::close: hooks.raiseCursor(e.afterSequence); return false;
            case VantrelSignalEvent::Kind::error: pipe->errorEvent = true; return false;
            case VantrelSignalEvent::Kind::signal:
              if (e.signal) pipe->signals.push_back(std::move(*e.signal));
              pipe->wake.cancel();
              return true;
          }
          return true;
        };
        auto status = co_await VantrelSignalEventStream::read(transport, request, consumer);
        pipe->readerDone = true;
        pipe->wake.cancel();
        co_return status.ok() && !pipe->errorEvent;
      };
      auto handler = [&hooks, pipe]() -> asio::awaitable<void> {
        while (true) {
          if (!pipe->signals.empty()) {
            VantrelSignal signal = std::move(pipe->signals.front());
            pipe->signals.pop_front();
            if (!hooks.raiseCursor(signal.sequence) || !(co_await hooks.handle(std::move(signal)))) {
              pipe->ownerGone = true;
              co_return;
            }
            continue;
          }
          if (pipe->readerDone) co_return;
          pipe->wake.expires_at(asio::steady_timer::time_point::max());
          std::error_code ignored;
          co_await pipe->wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
          if (co_await cancelled()) throw std::system_error(asio::error::operation_aborted);
        }
      };
      try {
        const bool ok = co_await (reader() && handler());
        failed = !ok;
      } catch (const SessionSignalFailure&) {
        failed = true;
      }
      if (pipe->ownerGone) co_return;
    }
    if (!failed) {
      failures = 0;
      continue;
    }
    ++failures;
    co_await hooks.handlePage();
    co_await sleepFor(sleeper, std::min<std::chrono::milliseconds>(failures * 100ms, 800ms));
  }
}

}  // namespace vantrel

#pragma once
// Applies sealed pointer, scroll and text input straight from a session's
// "vantrel.input" channel on a serial queue of its own, through the same
// handlers the executor uses, without a reply. One per executor, reading
// through the executor's sealed-command reader (its keys and replay ids) and
// booking held input in the executor's hold registry.
//
// Publishers hold a per-session view (forSession): a message is only taken
// when its sessionId is the publisher's own, so one session's channel can
// never key crypto, replay or held input to another session.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent/commands/CommandHandlers.h"
#include "agent/commands/InputHoldRegistry.h"
#include "agent/commands/SealedCommandReader.h"
#include "core/concurrency/Clock.h"
#include "core/services/CommandExecution.h"
#include "core/storage/TokenStore.h"

namespace vantrel {

class MainExecutor;
class SerialQueue;

inline constexpr std::string_view kLowLatencyInputStrandLabel = "vantrel.low-latency-input-fast-path";

class HostLowLatencyInputFastPath {
 public:
  using Work = std::function<void()>;

  // Where keyboard text goes while the benchmark typing surface is up: the
  // surface is the main actor's, so the text is handled there, in the
  // executor's one order (surface, reject switch, typing). Without it all
  // text is handled on the queue.
  struct TypingSurfaceRoute {
    // Asked on the queue: whether the surface may be showing.
    std::function<bool()> shown;
    // Where the text then goes; null: no surface.
    MainExecutor* mainActor;
  };

  // Work runs on `queue` (a strand of the input runtime labelled
  // kLowLatencyInputStrandLabel), one item at a time in the order given.
  // `reader` is the executor's, so both paths share one replay cache. The
  // handlers, registry and queue must outlive the fast path; work still
  // queued when it is destroyed does nothing.
  HostLowLatencyInputFastPath(std::shared_ptr<SealedCommandReader> reader, CommandHandlers& handlers,
                              InputHoldRegistry& inputHolds, SerialQueue& queue, TypingSurfaceRoute typingSurface = {});
  ~HostLowLatencyInputFastPath();
  HostLowLatencyInputFastPath(const HostLowLatencyInputFastPath&) = delete;
  HostLowLatencyInputFastPath& operator=(const HostLowLatencyInputFastPath&) = delete;

  // Admission, on the caller's thread: true when the message was taken. A
  // message bound to another session than `publisherSessionId` is declined,
  // so the ordinary path answers it under its own session rules.
  bool handleDirectCommandMessage(std::string_view bytes, const std::optional<std::string>& pinnedControllerPublicKey,
                                  const std::string& publisherSessionId);

  // The interface a publisher of `sessionId` holds. Must not outlive this.
  std::unique_ptr<LowLatencyInputFastPath> forSession(std::string sessionId);

 private:
  struct State;
  std::shared_ptr<State> state_;
  SerialQueue& queue_;
};

}  // namespace vantrel

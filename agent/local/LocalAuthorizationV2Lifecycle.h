#pragma once
// The local control plane's version-2 (local authorization) listener through
// its life: opened with its host, ready or not within a deadline, and closed
// by one teardown whatever ends it (a socket that would not open, a failure,
// the plane stopping or going). Each opening is a generation: states and
// missed deadlines of an earlier one never reach the plane. Main actor only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/concurrency/Clock.h"
#include "core/util/Result.h"

namespace vantrel {

class LocalAuthorizationV2HTTPListener;
class MainExecutor;
class VantrelLocalAuthorizationHost;
struct HttpListenerState;

class LocalAuthorizationV2Lifecycle {
 public:
  // Both run on the main actor, only for the listener open at the time.
  struct Events {
    std::function<void(const HttpListenerState&)> stateChanged;
    // The listener did not report ready within the deadline.
    std::function<void()> notReadyInTime;
  };

  // `main` and `sleeper` must outlive this.
  LocalAuthorizationV2Lifecycle(MainExecutor& main, Sleeper& sleeper, Sleeper::Duration readinessDeadline);
  // Closes; the host is dropped.
  ~LocalAuthorizationV2Lifecycle();
  LocalAuthorizationV2Lifecycle(const LocalAuthorizationV2Lifecycle&) = delete;
  LocalAuthorizationV2Lifecycle& operator=(const LocalAuthorizationV2Lifecycle&) = delete;

  // Takes the host and its listener and starts the listener. A socket that
  // cannot be opened closes everything again and says why.
  Status<std::string> open(std::shared_ptr<VantrelLocalAuthorizationHost> host,
                           std::unique_ptr<LocalAuthorizationV2HTTPListener> listener, Events events);
  // The one teardown: no more events, the deadline off, the listener stopped
  // and gone. Hands the host back so its sessions can still be ended.
  std::shared_ptr<VantrelLocalAuthorizationHost> close();
  // The listener reported ready: the deadline is off.
  void markReady();

  bool isOpen() const;
  bool isReady() const;
  // True only inside close(): a cancelled state then is the teardown's own.
  bool isClosing() const;
  const std::shared_ptr<VantrelLocalAuthorizationHost>& host() const;
  // The bound port; absent until the listener has one.
  std::optional<std::uint16_t> port() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vantrel

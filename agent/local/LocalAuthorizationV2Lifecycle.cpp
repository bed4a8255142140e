#include "agent/local/LocalAuthorizationV2Lifecycle.h"

#include <utility>

#include "agent/localauth/LocalAuthorizationV2HTTPListener.h"
#include "core/concurrency/MainExecutor.h"
#include "core/localauth/HostAuthorization.h"

namespace vantrel {

struct LocalAuthorizationV2Lifecycle::State {
  State(MainExecutor& m, Sleeper& s, Sleeper::Duration limit) : main(m), sleeper(s), readinessDeadline(limit) {}

  MainExecutor& main;
  Sleeper& sleeper;
  const Sleeper::Duration readinessDeadline;

  std::shared_ptr<VantrelLocalAuthorizationHost> host;
  std::unique_ptr<LocalAuthorizationV2HTTPListener> listener;
  Events events;
  std::uint64_t generation = 0;
  bool ready = false;
  bool closing = false;
  std::optional<SleepHandle> deadline;

  bool isCurrent(std::uint64_t g) const { return g == generation && listener != nullptr; }

  void cancelDeadline() {
    if (deadline) deadline->cancel();
    deadline.reset();
  }
};

LocalAuthorizationV2Lifecycle::LocalAuthorizationV2Lifecycle(MainExecutor& main, Sleeper& sleeper,
                                                             Sleeper::Duration readinessDeadline)
    : state_(std::make_shared<State>(main, sleeper, readinessDeadline)) {}

LocalAuthorizationV2Lifecycle::~LocalAuthorizationV2Lifecycle() { (void)close(); }

Status<std::string> LocalAuthorizationV2Lifecycle::open(std::shared_ptr<VantrelLocalAuthorizationHost> host,
                                                        std::unique_ptr<LocalAuthorizationV2HTTPListener> listener,
                                                        Events events) {
  State& s = *state_;
  ++s.generation;
  s.ready = false;
  s.host = std::move(host);
  s.listener = std::move(listener);
  s.events = std::move(events);

  const std::uint64_t generation = s.generation;
  std::weak_ptr<State> weak = state_;
  s.listener->setOnStateChange([weak, generation](const LocalAuthorizationV2HTTPListenerState& changed) {
    auto state = weak.lock();
    if (!state || !state->isCurrent(generation)) return;
    // A copy: the plane may close (and clear the events) from inside.
    if (auto handler = state->events.stateChanged) handler(changed);
  });
  if (auto started = s.listener->start(); !started.ok()) {
    const std::string why = started.error();
    (void)close();
    return Unexpected{why};
  }
  s.cancelDeadline();
  s.deadline = s.sleeper.schedule(s.readinessDeadline, [weak, generation, main = &s.main](bool elapsed) {
    if (!elapsed) return;
    main->post([weak, generation] {
      auto state = weak.lock();
      if (!state || !state->isCurrent(generation) || state->ready) return;
      if (auto handler = state->events.notReadyInTime) handler();
    });
  });
  return {};
}

std::shared_ptr<VantrelLocalAuthorizationHost> LocalAuthorizationV2Lifecycle::close() {
  State& s = *state_;
  s.cancelDeadline();
  s.ready = false;
  if (s.listener) {
    s.closing = true;
    s.listener->setOnStateChange({});
    s.listener->stop();
    s.listener.reset();
    s.closing = false;
  }
  s.events = {};
  return std::exchange(s.host, nullptr);
}

void LocalAuthorizationV2Lifecycle::markReady() {
  state_->cancelDeadline();
  state_->ready = true;
}

bool LocalAuthorizationV2Lifecycle::isOpen() const { return state_->listener != nullptr; }
bool LocalAuthorizationV2Lifecycle::isReady() const { return state_->ready; }
bool LocalAuthorizationV2Lifecycle::isClosing() const { return state_->closing; }

const std::shared_ptr<VantrelLocalAuthorizationHost>& LocalAuthorizationV2Lifecycle::host() const {
  return state_->host;
}

std::optional<std::uint16_t> LocalAuthorizationV2Lifecycle::port() const {
  if (!state_->listener) return std::nullopt;
  const std::uint16_t value = state_->listener->portBox()->value();
  if (value == 0) return std::nullopt;
  return value;
}

}  // namespace vantrel

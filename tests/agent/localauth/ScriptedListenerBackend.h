#pragma once
// A listening socket the test drives: it reports states and hands over
// connections when told to.

#include <atomic>
#include <memory>
#include <mutex>

#include "agent/localauth/LocalAuthorizationV2HTTPListener.h"

namespace vantrel::test {

class ScriptedBackend final : public LocalAuthorizationV2HTTPListenerBackend {
 public:
  void setStateUpdateHandler(StateHandler handler) override {
    std::lock_guard lock(mutex);
    stateHandler = std::move(handler);
  }
  void setNewConnectionHandler(ConnectionHandler handler) override {
    std::lock_guard lock(mutex);
    connectionHandler = std::move(handler);
  }
  std::optional<std::uint16_t> port() const override { return 4242; }
  void start() override {}
  void cancel() override { cancelled = true; }

  void report(LocalAuthorizationV2HTTPListenerState::Kind kind) {
    StateHandler handler;
    {
      std::lock_guard lock(mutex);
      handler = stateHandler;
    }
    if (handler) handler({kind, {}});
  }
  void deliver(std::shared_ptr<LocalAuthorizationV2HTTPConnection> connection) {
    ConnectionHandler handler;
    {
      std::lock_guard lock(mutex);
      handler = connectionHandler;
    }
    if (handler) handler(std::move(connection));
  }

  std::mutex mutex;
  StateHandler stateHandler;
  ConnectionHandler connectionHandler;
  std::atomic<bool> cancelled{false};
};

}  // namespace vantrel::test

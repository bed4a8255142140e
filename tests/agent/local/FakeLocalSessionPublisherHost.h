#pragma once
// The publishers' host in memory: a settable port and token, and a queue of
// the tasks posted or scheduled (with their delays) that the test runs.

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent/local/LocalSessionRoutes.h"

namespace vantrel::testing {

class FakeLocalSessionPublisherHost final : public LocalSessionPublisherHost {
 public:
  StreamingPublisherFactory* factory() override { return factoryInUse; }
  std::optional<int> port() override { return listeningPort; }
  std::shared_ptr<HttpTransport> transport() override { return nullptr; }
  std::string localAgentToken() override { return agentToken; }
  void runAfter(std::chrono::milliseconds delay, std::function<void()> task) override {
    delays.push_back(delay);
    pending.push_back(std::move(task));
  }
  void post(std::function<void()> task) override { pending.push_back(std::move(task)); }

  // Runs what is queued, and what that queues, in order.
  void runPending() {
    while (!pending.empty()) {
      auto task = std::move(pending.front());
      pending.pop_front();
      task();
    }
  }

  StreamingPublisherFactory* factoryInUse = nullptr;
  std::optional<int> listeningPort = 57852;
  std::string agentToken;
  std::deque<std::function<void()>> pending;
  std::vector<std::chrono::milliseconds> delays;
};

}  // namespace vantrel::testing

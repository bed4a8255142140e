#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/discovery/ServiceBrowser.h"

namespace vantrel {

// Plays back what a test tells it, posted to the main actor the same way.
class FakeServiceBrowser final : public ServiceBrowser {
 public:
  void start(const std::string& type, const std::string& domain, Events events, MainExecutor& main) override;
  void stop() override;
  void resolve(const BrowsedService& service, std::chrono::milliseconds timeout) override;

  // What a test makes the network do.
  void announce(const BrowsedService& service);
  void withdraw(const BrowsedService& service);
  void answerResolve(const ResolvedService& resolved);
  void failResolve(const BrowsedService& service, const std::string& reason);
  void failBrowse(const std::string& reason);

  bool running() const;
  int startCount() const;
  std::vector<BrowsedService> resolveRequests() const;

 private:
  void post(std::function<void(const Events&)> event);
  mutable std::mutex lock_;
  bool running_ = false;
  int starts_ = 0;
  Events events_;
  MainExecutor* main_ = nullptr;
  std::vector<BrowsedService> resolves_;
};

}  // namespace vantrel

#include "tests/support/platform/discovery/FakeServiceBrowser.h"

namespace vantrel {

void FakeServiceBrowser::start(const std::string&, const std::string&, Events events, MainExecutor& main) {
  std::lock_guard lock(lock_);
  if (running_) return;
  running_ = true;
  ++starts_;
  events_ = std::move(events);
  main_ = &main;
}

void FakeServiceBrowser::stop() {
  std::lock_guard lock(lock_);
  running_ = false;
  events_ = {};
}

void FakeServiceBrowser::resolve(const BrowsedService& service, std::chrono::milliseconds) {
  std::lock_guard lock(lock_);
  resolves_.push_back(service);
}

void FakeServiceBrowser::post(std::function<void(const Events&)> event) {
  MainExecutor* main = nullptr;
  Events events;
  {
    std::lock_guard lock(lock_);
    if (!running_ || !main_) return;
    main = main_;
    events = events_;
  }
  main->post([this, events, event = std::move(event)] {
    bool running;
    {
      std::lock_guard lock(lock_);
      running = running_;
    }
    if (running) event(events);
  });
}

void FakeServiceBrowser::announce(const BrowsedService& service) {
  post([service](const Events& e) {
    if (e.found) e.found(service);
  });
}
void FakeServiceBrowser::withdraw(const BrowsedService& service) {
  post([service](const Events& e) {
    if (e.removed) e.removed(service);
  });
}
void FakeServiceBrowser::answerResolve(const ResolvedService& resolved) {
  post([resolved](const Events& e) {
    if (e.resolved) e.resolved(resolved);
  });
}
void FakeServiceBrowser::failResolve(const BrowsedService& service, const std::string& reason) {
  post([service, reason](const Events& e) {
    if (e.resolveFailed) e.resolveFailed(service, reason);
  });
}
void FakeServiceBrowser::failBrowse(const std::string& reason) {
  post([reason](const Events& e) {
    if (e.browseFailed) e.browseFailed(reason);
  });
}
bool FakeServiceBrowser::running() const {
  std::lock_guard lock(lock_);
  return running_;
}
int FakeServiceBrowser::startCount() const {
  std::lock_guard lock(lock_);
  return starts_;
}
std::vector<BrowsedService> FakeServiceBrowser::resolveRequests() const {
  std::lock_guard lock(lock_);
  return resolves_;
}

}  // namespace vantrel

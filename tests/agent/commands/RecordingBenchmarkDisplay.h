#pragma once
// A benchmark surface display that records what it was asked to draw and
// runs its delayed work when the test says.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/commands/BenchmarkSurfaces.h"

namespace vantrel::test {

class RecordingDisplay final : public BenchmarkSurfaceDisplay {
 public:
  bool screen = true;
  std::vector<std::string> calls;
  std::optional<BenchmarkColor> flashColor;
  std::string motionSize;
  bool typingShown = false;
  BenchmarkTypingState typing;
  struct Pending {
    std::chrono::milliseconds delay;
    std::function<void()> work;
    bool cancelled = false;
  };
  std::vector<std::shared_ptr<Pending>> pending;

  bool showFlash(BenchmarkColor color) override {
    calls.push_back("showFlash");
    flashColor = color;
    return screen;
  }
  void hideFlash() override { calls.push_back("hideFlash"); }
  bool showScroll() override {
    calls.push_back("showScroll");
    return screen;
  }
  void hideScroll() override { calls.push_back("hideScroll"); }
  bool showMotion(const std::string& size) override {
    motionSize = size;
    return screen;
  }
  void hideMotion() override {}
  bool showTyping() override {
    typingShown = screen;
    return screen;
  }
  bool typingExists() const override { return typingShown; }
  bool typingVisible() const override { return typingShown; }
  void drawTyping(const BenchmarkTypingState& state) override { typing = state; }
  void hideTyping() override {}
  bool showSpinner() override { return screen; }
  void hideSpinner() override {}
  std::function<void()> after(std::chrono::milliseconds delay, std::function<void()> work) override {
    auto entry = std::make_shared<Pending>(Pending{delay, std::move(work)});
    pending.push_back(entry);
    return [entry] { entry->cancelled = true; };
  }
  void runPending() {
    auto due = std::move(pending);
    for (auto& entry : due) {
      if (!entry->cancelled) entry->work();
    }
  }
};

}  // namespace vantrel::test

#pragma once
// The benchmark surfaces on Qt and X11: borderless, always-on-top windows on
// the main screen. Each change is on the X server before the call returns
// (the window's X background is set and cleared, then a round trip), so a
// controller timing a change sees it in the next captured frame.

#include <QObject>
#include <memory>

#include "agent/commands/BenchmarkSurfaces.h"

namespace vantrel {

class QtBenchmarkSurfaces final : public QObject, public BenchmarkSurfaceDisplay {
 public:
  explicit QtBenchmarkSurfaces(QObject* parent = nullptr);
  ~QtBenchmarkSurfaces() override;

  bool showFlash(BenchmarkColor color) override;
  void hideFlash() override;
  bool showScroll() override;
  void hideScroll() override;
  bool showMotion(const std::string& size) override;
  void hideMotion() override;
  bool showTyping() override;
  bool typingExists() const override;
  bool typingVisible() const override;
  void drawTyping(const BenchmarkTypingState& state) override;
  void hideTyping() override;
  bool showSpinner() override;
  void hideSpinner() override;
  std::function<void()> after(std::chrono::milliseconds delay, std::function<void()> work) override;

 private:
  struct Windows;
  std::unique_ptr<Windows> windows_;
};

}  // namespace vantrel

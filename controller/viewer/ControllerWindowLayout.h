#pragma once
// The controller window's two layouts and the decisions around them, free of
// the toolkit: the compact frame, the live-control frame while a remote
// screen is presented, a resize asked for in full screen kept until the
// window leaves it, and input capture only while live control is on and
// not suspended.

#include <functional>
#include <optional>

#include "core/util/Geometry.h"

namespace vantrel {

struct ControllerWindowSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const ControllerWindowSize&, const ControllerWindowSize&) = default;
};

using ControllerWindowRect = ScreenRect;

namespace ControllerWindowLayout {

inline constexpr ControllerWindowSize kCompactMinimum{390, 620};
// Used for every size when there is no screen.
inline constexpr ControllerWindowRect kFallbackVisibleFrame{0, 0, 1440, 900};
// A compact window the user resized within these bounds keeps its size.
inline constexpr double kCompactKeptMaxWidth = 621;
inline constexpr double kCompactKeptMaxHeight = 984;

ControllerWindowSize compactSize(const ControllerWindowRect& visible);
ControllerWindowSize liveControlMinimum(const ControllerWindowRect& visible);
ControllerWindowSize liveControlSize(const ControllerWindowRect& visible);
// `size` centred on the visible frame, rounded outward to whole points.
ControllerWindowRect centred(const ControllerWindowRect& visible, const ControllerWindowSize& size);

}  // namespace ControllerWindowLayout

// What the window looks like now, as the toolkit reports it.
struct ControllerWindowFacts {
  std::optional<ControllerWindowRect> visibleFrame;  // absent without a screen
  ControllerWindowRect frame;
  bool isVisible = false;
  bool isFullScreen = false;
};

// A frame change for the toolkit to carry out.
struct ControllerWindowFramePlan {
  ControllerWindowSize minimumSize;
  std::optional<ControllerWindowRect> frame;  // absent: keep the current one
  bool animated = false;
  friend bool operator==(const ControllerWindowFramePlan&, const ControllerWindowFramePlan&) = default;
};

// Main thread only.
class ControllerWindowPresenter {
 public:
  static constexpr double kFrameAnimationSeconds = 0.18;

  struct Hooks {
    std::function<ControllerWindowFacts()> facts;
    std::function<void(const ControllerWindowFramePlan&)> applyFrame;
    // Whether the input bridge captures the window's input; off also drops
    // queued input but button releases.
    std::function<void(bool capturing)> setCapturing;
  };

  explicit ControllerWindowPresenter(Hooks hooks) : hooks_(std::move(hooks)) {}

  // The frame of the current layout; nothing while the window is in full
  // screen (applied once it leaves).
  void applyWindowFrame(bool liveControl, bool animated);
  void setLiveControlPresented(bool active);
  void setLocalInputCaptureSuspended(bool suspended);
  void updateInputBridgeCapture();
  void handleWindowDidExitFullScreen();

  bool isLiveControlPresented() const { return isLiveControlPresented_; }
  bool isLocalInputCaptureSuspended() const { return isLocalInputCaptureSuspended_; }
  bool isPendingAfterFullScreenExit() const { return isPendingAfterFullScreenExit_; }

 private:
  Hooks hooks_;
  bool isLiveControlPresented_ = false;
  bool isLocalInputCaptureSuspended_ = false;
  bool isPendingAfterFullScreenExit_ = false;
};

}  // namespace vantrel

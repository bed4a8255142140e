#pragma once
// The full-screen remote screen's one-finger gestures, without a view: every
// touch is a drag that begins at touch-down, and this dispatcher turns its
// changes and its end into pointer operations for the host by the pointer
// mode, the click mode and the zoom state: taps click, a still hold of
// 0.42 s right-clicks at the touch-down point, a hold then a move drags a
// selection and ends with a context menu, and the drag click mode holds the
// left button. The operations come out in gesture order; whoever runs them
// keeps that order (RemoteScreenGestureSession).

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "controller/model/ModelTypes.h"

namespace vantrel {

// A point or a translation in view points.
struct GestureVector {
  double x = 0;
  double y = 0;
  double length() const { return std::hypot(x, y); }
  GestureVector operator-(const GestureVector& other) const { return {x - other.x, y - other.y}; }
  friend bool operator==(const GestureVector&, const GestureVector&) = default;
};

// A point on the host's screen, 0 ... 1 on both axes from the top left.
struct RemotePoint {
  double x = 0;
  double y = 0;
  friend bool operator==(const RemotePoint&, const RemotePoint&) = default;
};

// One change or the end of a drag. The host points are the screen's mapping
// of the start and current locations at this moment; absent outside the
// picture or while no frame has arrived.
struct RemoteScreenDragEvent {
  GestureVector start;
  GestureVector location;
  std::optional<RemotePoint> startPoint;
  std::optional<RemotePoint> locationPoint;
  GestureVector translation() const { return location - start; }
};

// One model operation of the pointer, in the order it must reach the host.
struct PointerOperation {
  enum class Kind {
    move,          // sendPointerMove by `delta`
    buttonDown,    // sendPointerButtonDown at `point`, in place without one
    buttonUp,      // sendPointerButtonUp at `point`, in place without one
    dragMove,      // sendPointerDragMove to `point`, else by `delta`
    click,         // sendPointerClick `button` at `point`, in place without one
    clickAtPoint,  // clickAtPoint: button and count by the click mode when it runs
    clickInPlace,  // clickInPlace, likewise
    dragBetween,   // sendPointerDragBetween `point` → `to`
    dragDelta,     // sendPointerDragDelta by `delta`
    pause,         // the pause between a selection's button-up and its menu click
  };
  Kind kind = Kind::move;
  std::optional<RemotePoint> point;
  std::optional<RemotePoint> to;
  GestureVector delta;
  std::string button = "left";

  // Movement only: what a full queue may leave out without leaving a button
  // held or a click lost.
  bool isMotion() const { return kind == Kind::move || kind == Kind::dragMove; }
  friend bool operator==(const PointerOperation&, const PointerOperation&) = default;
};

// Magnified enough that a drag pans the picture.
inline bool isZoomedScale(double zoomScale) { return zoomScale > 1.01; }

enum class NativePointerHoldPhase { pending, ready, dragging };

struct NativePointerHoldGesture {
  std::uint64_t id = 0;
  GestureVector startLocation;
  std::optional<RemotePoint> normalizedStart;
  GestureVector lastTranslation;
  NativePointerHoldPhase phase = NativePointerHoldPhase::pending;
};

// What the dispatcher needs of the screen and of whoever runs its sends.
class RemoteScreenGestureHost {
 public:
  virtual ~RemoteScreenGestureHost() = default;
  virtual PointerMode pointerMode() const = 0;
  virtual ClickMode clickMode() const = 0;
  // Magnified past 1.01.
  virtual bool zoomed() const = 0;
  virtual bool gameControlsVisible() const = 0;
  virtual bool keyboardAutoOpenEnabled() const = 0;
  // The pan of the zoomed picture: a change, its end, and a drag that ended
  // without panning.
  virtual void updateZoomPan(GestureVector translation) = 0;
  virtual void finishZoomPan(GestureVector translation) = 0;
  virtual void endZoomPan() = 0;
  virtual void showHint(const std::string& text) = 0;
  virtual void openKeyboardEntry() = 0;
  virtual void send(PointerOperation operation) = 0;
  // Calls holdTimerFired(id) once kHoldDelay has passed, unless cancelled;
  // starting a timer cancels the one before.
  virtual void startHoldTimer(std::uint64_t id) = 0;
  virtual void cancelHoldTimer() = 0;
};

class RemoteScreenGestureDispatcher {
 public:
  static constexpr std::int64_t kHoldDelayMilliseconds = 420;
  static constexpr std::int64_t kSelectionMenuPauseMilliseconds = 90;
  // Under this a drag is a tap; also the trackpad's dead zone and the pan's.
  static constexpr double kTapDistance = 8.0;
  static constexpr double kHoldCancelDistance = 10.0;
  static constexpr double kHoldSelectDistance = 14.0;
  static constexpr double kMinimumStep = 0.5;

  static constexpr const char* kHoldReadyHint = "Release for right click, drag to select";
  static constexpr const char* kSelectingHint = "Selecting";
  static constexpr const char* kRightClickHint = "Right click";
  static constexpr const char* kSelectionMenuHint = "Selection menu";
  static constexpr const char* kMouseDragHint = "Drag: hold and move";

  explicit RemoteScreenGestureDispatcher(RemoteScreenGestureHost& host) : host_(host) {}

  void handleChanged(const RemoteScreenDragEvent& event);
  void handleEnded(const RemoteScreenDragEvent& event);
  void holdTimerFired(std::uint64_t id);
  // The screen goes away: nothing stays held on the host.
  void disappear();

  const std::optional<NativePointerHoldGesture>& hold() const { return hold_; }
  bool trackpadMouseDragActive() const { return trackpadMouseDragActive_; }
  bool directMouseDragActive() const { return directMouseDragActive_; }

 private:
  bool updateNativePointerHold(const RemoteScreenDragEvent& event);
  void beginNativePointerHold(const RemoteScreenDragEvent& event);
  void cancelNativePointerHold();
  bool finishNativePointerHold(const RemoteScreenDragEvent& event);
  void beginHoldSelection(const RemoteScreenDragEvent& event);
  void finishTrackpadGesture(const RemoteScreenDragEvent& event);
  void finishPointerTap(const RemoteScreenDragEvent& event);
  void updateTrackpadPointerMove(const RemoteScreenDragEvent& event);
  void updateTrackpadMouseDrag(const RemoteScreenDragEvent& event);
  void finishTrackpadMouseDrag();
  void updateDirectMouseDrag(const RemoteScreenDragEvent& event);
  void finishDirectMouseDrag(const RemoteScreenDragEvent& event);
  bool directTouch() const { return host_.pointerMode() == PointerMode::screen; }

  RemoteScreenGestureHost& host_;
  std::optional<NativePointerHoldGesture> hold_;
  std::uint64_t nextHoldId_ = 1;
  GestureVector trackpadDragLastTranslation_;
  bool trackpadDragDidMove_ = false;
  bool trackpadMouseDragActive_ = false;
  GestureVector trackpadMouseDragLastTranslation_;
  bool directMouseDragActive_ = false;
};

}  // namespace vantrel

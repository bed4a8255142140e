#include "controller/screens/RemoteScreenGestures.h"

namespace vantrel {
namespace {

using PointerKind = PointerOperation::Kind;

PointerOperation pointerOperation(PointerKind kind, std::optional<RemotePoint> point = std::nullopt,
                                  GestureVector delta = {}) {
  PointerOperation op;
  op.kind = kind;
  op.point = point;
  op.delta = delta;
  return op;
}

PointerOperation rightClickAt(std::optional<RemotePoint> point) {
  PointerOperation op = pointerOperation(PointerKind::click, point);
  op.button = "right";
  return op;
}

}  // namespace

void RemoteScreenGestureDispatcher::handleChanged(const RemoteScreenDragEvent& event) {
  const PointerMode pointer = host_.pointerMode();
  const ClickMode click = host_.clickMode();
  if (click == ClickMode::drag) {
    if (pointer == PointerMode::trackpad) {
      updateTrackpadMouseDrag(event);
    } else {
      updateDirectMouseDrag(event);
    }
    return;
  }
  if (click == ClickMode::click && updateNativePointerHold(event)) return;
  if (pointer == PointerMode::trackpad && !host_.zoomed()) {
    updateTrackpadPointerMove(event);
    return;
  }
  host_.updateZoomPan(event.translation());
}

void RemoteScreenGestureDispatcher::handleEnded(const RemoteScreenDragEvent& event) {
  if (finishNativePointerHold(event)) return;
  if (host_.clickMode() == ClickMode::drag) {
    if (trackpadMouseDragActive_) {
      finishTrackpadMouseDrag();
      return;
    }
    if (directMouseDragActive_) {
      finishDirectMouseDrag(event);
      return;
    }
  }
  const bool zoomed = host_.zoomed();
  if (host_.pointerMode() == PointerMode::trackpad && !zoomed) {
    finishTrackpadGesture(event);
    return;
  }
  if (zoomed && event.translation().length() >= kTapDistance) {
    host_.finishZoomPan(event.translation());
    return;
  }
  host_.endZoomPan();
  finishPointerTap(event);
}

// ---- press and hold (click mode click) ----

bool RemoteScreenGestureDispatcher::updateNativePointerHold(const RemoteScreenDragEvent& event) {
  if (host_.gameControlsVisible()) {
    cancelNativePointerHold();
    return false;
  }
  // After a cancel by movement this starts again from the same touch-down
  // point and cancels at once unless the finger came back near it.
  if (!hold_) beginNativePointerHold(event);
  const GestureVector translation = event.translation();
  const double distance = translation.length();
  switch (hold_->phase) {
    case NativePointerHoldPhase::pending:
      if (distance >= kHoldCancelDistance) {
        cancelNativePointerHold();
        return false;
      }
      hold_->lastTranslation = translation;
      return true;
    case NativePointerHoldPhase::ready:
      if (distance >= kHoldSelectDistance) {
        hold_->phase = NativePointerHoldPhase::dragging;
        hold_->lastTranslation = translation;
        beginHoldSelection(event);
        return true;
      }
      hold_->lastTranslation = translation;
      return true;
    case NativePointerHoldPhase::dragging: {
      const GestureVector step = translation - hold_->lastTranslation;
      // Smaller steps add up until they are worth a send.
      if (step.length() < kMinimumStep) return true;
      hold_->lastTranslation = translation;
      if (directTouch() && event.locationPoint) {
        host_.send(pointerOperation(PointerKind::dragMove, event.locationPoint));
      } else {
        host_.send(pointerOperation(PointerKind::dragMove, std::nullopt, step));
      }
      return true;
    }
  }
  return true;
}

void RemoteScreenGestureDispatcher::beginNativePointerHold(const RemoteScreenDragEvent& event) {
  host_.cancelHoldTimer();
  NativePointerHoldGesture hold;
  hold.id = nextHoldId_++;
  hold.startLocation = event.start;
  if (directTouch()) hold.normalizedStart = event.startPoint;
  hold_ = hold;
  host_.startHoldTimer(hold.id);
}

void RemoteScreenGestureDispatcher::cancelNativePointerHold() {
  host_.cancelHoldTimer();
  hold_.reset();
}

void RemoteScreenGestureDispatcher::holdTimerFired(std::uint64_t id) {
  // A timer of an earlier hold acts on nothing.
  if (!hold_ || hold_->id != id || hold_->phase != NativePointerHoldPhase::pending ||
      hold_->lastTranslation.length() >= kHoldCancelDistance) {
    return;
  }
  hold_->phase = NativePointerHoldPhase::ready;
  host_.showHint(kHoldReadyHint);
}

void RemoteScreenGestureDispatcher::beginHoldSelection(const RemoteScreenDragEvent& event) {
  host_.showHint(kSelectingHint);
  std::optional<RemotePoint> start;
  if (directTouch()) start = hold_->normalizedStart ? hold_->normalizedStart : event.startPoint;
  if (start) {
    host_.send(pointerOperation(PointerKind::buttonDown, start));
    if (event.locationPoint) host_.send(pointerOperation(PointerKind::dragMove, event.locationPoint));
    return;
  }
  host_.send(pointerOperation(PointerKind::buttonDown));
  host_.send(pointerOperation(PointerKind::dragMove, std::nullopt, event.translation()));
}

bool RemoteScreenGestureDispatcher::finishNativePointerHold(const RemoteScreenDragEvent& event) {
  if (!hold_) return false;
  const NativePointerHoldGesture held = *hold_;
  cancelNativePointerHold();
  switch (held.phase) {
    case NativePointerHoldPhase::pending: return false;
    case NativePointerHoldPhase::ready: {
      host_.showHint(kRightClickHint);
      // At the touch-down point, not where the finger lifted.
      std::optional<RemotePoint> point;
      if (directTouch()) point = held.normalizedStart ? held.normalizedStart : event.locationPoint;
      host_.send(rightClickAt(point));
      return true;
    }
    case NativePointerHoldPhase::dragging: {
      host_.showHint(kSelectionMenuHint);
      const std::optional<RemotePoint> point = directTouch() ? event.locationPoint : std::nullopt;
      host_.send(pointerOperation(PointerKind::buttonUp, point));
      host_.send(pointerOperation(PointerKind::pause));
      host_.send(rightClickAt(point));
      return true;
    }
  }
  return false;
}

// ---- ends without a hold ----

void RemoteScreenGestureDispatcher::finishTrackpadGesture(const RemoteScreenDragEvent& event) {
  const GestureVector translation = event.translation();
  const bool moved = trackpadDragDidMove_;
  trackpadDragLastTranslation_ = {};
  trackpadDragDidMove_ = false;
  if (!moved && translation.length() < kTapDistance) {
    host_.send(pointerOperation(PointerKind::clickInPlace));
  } else if (host_.clickMode() == ClickMode::drag) {
    host_.send(pointerOperation(PointerKind::dragDelta, std::nullopt, translation));
  }
}

void RemoteScreenGestureDispatcher::finishPointerTap(const RemoteScreenDragEvent& event) {
  if (!directTouch()) {
    host_.send(pointerOperation(PointerKind::clickInPlace));
    return;
  }
  if (!event.startPoint || !event.locationPoint) return;
  if (event.translation().length() < kTapDistance) {
    host_.send(pointerOperation(PointerKind::clickAtPoint, event.startPoint));
    if (host_.keyboardAutoOpenEnabled() && host_.clickMode() != ClickMode::drag) host_.openKeyboardEntry();
    return;
  }
  // One drag from start to end; nothing went while the finger moved.
  PointerOperation swipe = pointerOperation(PointerKind::dragBetween, event.startPoint);
  swipe.to = event.locationPoint;
  host_.send(swipe);
}

// ---- continuous forwarding ----

void RemoteScreenGestureDispatcher::updateTrackpadPointerMove(const RemoteScreenDragEvent& event) {
  const GestureVector translation = event.translation();
  if (translation.length() < kTapDistance) return;
  const GestureVector step = translation - trackpadDragLastTranslation_;
  // Always advanced: small steps are dropped, not added up.
  trackpadDragLastTranslation_ = translation;
  if (step.length() < kMinimumStep) return;
  trackpadDragDidMove_ = true;
  host_.send(pointerOperation(PointerKind::move, std::nullopt, step));
}

void RemoteScreenGestureDispatcher::updateTrackpadMouseDrag(const RemoteScreenDragEvent& event) {
  if (!trackpadMouseDragActive_) {
    trackpadMouseDragActive_ = true;
    trackpadMouseDragLastTranslation_ = {};
    host_.showHint(kMouseDragHint);
    host_.send(pointerOperation(PointerKind::buttonDown));
  }
  const GestureVector translation = event.translation();
  const GestureVector step = translation - trackpadMouseDragLastTranslation_;
  trackpadMouseDragLastTranslation_ = translation;
  if (step.length() >= kMinimumStep) host_.send(pointerOperation(PointerKind::dragMove, std::nullopt, step));
}

void RemoteScreenGestureDispatcher::finishTrackpadMouseDrag() {
  trackpadMouseDragActive_ = false;
  trackpadMouseDragLastTranslation_ = {};
  host_.send(pointerOperation(PointerKind::buttonUp));
}

void RemoteScreenGestureDispatcher::updateDirectMouseDrag(const RemoteScreenDragEvent& event) {
  if (!event.startPoint || !event.locationPoint) return;
  if (!directMouseDragActive_) {
    directMouseDragActive_ = true;
    host_.showHint(kMouseDragHint);
    host_.send(pointerOperation(PointerKind::buttonDown, event.startPoint));
  }
  if (event.translation().length() >= kMinimumStep)
    host_.send(pointerOperation(PointerKind::dragMove, event.locationPoint));
}

void RemoteScreenGestureDispatcher::finishDirectMouseDrag(const RemoteScreenDragEvent& event) {
  directMouseDragActive_ = false;
  host_.send(pointerOperation(PointerKind::buttonUp, event.locationPoint));
}

void RemoteScreenGestureDispatcher::disappear() {
  host_.cancelHoldTimer();
  if (hold_ && hold_->phase == NativePointerHoldPhase::dragging) host_.send(pointerOperation(PointerKind::buttonUp));
  if (trackpadMouseDragActive_ || directMouseDragActive_) host_.send(pointerOperation(PointerKind::buttonUp));
  hold_.reset();
  trackpadMouseDragActive_ = false;
  directMouseDragActive_ = false;
  trackpadMouseDragLastTranslation_ = {};
  trackpadDragLastTranslation_ = {};
  trackpadDragDidMove_ = false;
}

}  // namespace vantrel

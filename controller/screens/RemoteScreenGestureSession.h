#pragma once
// The gesture side of one full-screen remote screen, wired to the model: the
// dispatcher's hold timer on the model's sleeper, its pointer operations
// through one ordered queue (one operation at a time, in gesture order, so a
// button-up is never overtaken; only movement is left out when the queue is
// full), the gamepad's release report and the keyboard entry. What belongs
// to the picture (zoom, pan, hints, menus) is the screen's.
//
// Only async code includes this header (it pulls in asio's coroutine types).

#include <cstddef>
#include <deque>
#include <memory>
#include <string>

#include "controller/model/SessionTypes.h"
#include "controller/screens/RemoteScreenGamepad.h"
#include "controller/screens/RemoteScreenGestures.h"
#include "controller/screens/RemoteScreenKeyboardEntry.h"

namespace vantrel {

class VantrelAppModel;

class RemoteScreenGestureScreen {
 public:
  virtual ~RemoteScreenGestureScreen() = default;
  virtual bool zoomed() const = 0;
  virtual void updateZoomPan(GestureVector translation) = 0;
  virtual void finishZoomPan(GestureVector translation) = 0;
  virtual void endZoomPan() = 0;
  virtual void showHint(const std::string& text) = 0;
  // The screen's controls mode by its raw value.
  virtual std::string controlsMode() const = 0;
  // The entry opened: the screen closes its menus and the window switcher.
  virtual void keyboardEntryOpened() = 0;
};

class RemoteScreenGestureSession final : private RemoteScreenGestureHost {
 public:
  static constexpr std::size_t kMaxQueuedOperations = 256;

  RemoteScreenGestureSession(VantrelAppModel& model, RemoteScreenGestureScreen& screen);
  // Cancels the hold timer; operations already queued still go.
  ~RemoteScreenGestureSession() override;
  RemoteScreenGestureSession(const RemoteScreenGestureSession&) = delete;
  RemoteScreenGestureSession& operator=(const RemoteScreenGestureSession&) = delete;

  void dragChanged(const RemoteScreenDragEvent& event) { dispatcher_.handleChanged(event); }
  void dragEnded(const RemoteScreenDragEvent& event) { dispatcher_.handleEnded(event); }
  // The screen goes away: releases what the gestures hold on the host.
  void disappear() { dispatcher_.disappear(); }

  void openKeyboardEntry() override;
  void dismissGameControls(bool sendRelease);

  const RemoteScreenGestureDispatcher& dispatcher() const { return dispatcher_; }
  const RemoteScreenGamepad& gamepad() const { return gamepad_; }
  RemoteScreenGamepad& gamepad() { return gamepad_; }
  const RemoteScreenKeyboardEntry& keyboardEntry() const { return keyboardEntry_; }
  std::size_t queuedOperations() const;

  // The pending operations, shared with the task that sends them.
  struct Queue;

 private:
  PointerMode pointerMode() const override;
  ClickMode clickMode() const override;
  bool zoomed() const override { return screen_.zoomed(); }
  bool gameControlsVisible() const override { return gamepad_.gameControlsVisible; }
  bool keyboardAutoOpenEnabled() const override;
  void updateZoomPan(GestureVector translation) override { screen_.updateZoomPan(translation); }
  void finishZoomPan(GestureVector translation) override { screen_.finishZoomPan(translation); }
  void endZoomPan() override { screen_.endZoomPan(); }
  void showHint(const std::string& text) override { screen_.showHint(text); }
  void send(PointerOperation operation) override;
  void startHoldTimer(std::uint64_t id) override;
  void cancelHoldTimer() override;

  std::weak_ptr<VantrelAppModel> model_;
  RemoteScreenGestureScreen& screen_;
  RemoteScreenGestureDispatcher dispatcher_{*this};
  RemoteScreenGamepad gamepad_;
  RemoteScreenKeyboardEntry keyboardEntry_;
  std::shared_ptr<Queue> queue_;
  std::shared_ptr<ModelTask> holdTimer_;
  std::shared_ptr<ModelTask> keyboardFocusTask_;
};

}  // namespace vantrel

#pragma once
// Between the controller window and the wire: the window's key presses and
// wheel turns and the model's pointer commands become commands for the active
// session, sent at once on the receiver's sealed path; what that path
// refuses goes to the fallback dispatcher, which merges piled-up motion,
// scrolls and text, bounds its queue and sends one command at a time through
// the model's command path. Main thread only; no toolkit types.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "controller/viewer/ControllerInputMapper.h"
#include "core/concurrency/MainExecutor.h"
#include "core/util/Geometry.h"

namespace vantrel {

using MacNativeSurfaceRect = ScreenRect;

// The video's rectangle in a surface, letterboxed and centred; absent when a
// side is not finite or not above 0.
std::optional<MacNativeSurfaceRect> aspectFitRect(double surfaceWidth, double surfaceHeight, double videoWidth,
                                                  double videoHeight);

// The mouse on the surface as the screens' pointer gestures: a press inside
// the video holds that button down there, moves while it is held drag it
// (clamped to the video's edges), and its release lets it go. Positions run
// 0 ... 1 across the video; the bridge maps them through the capture crop.
// A press over the letterbox bars, or of a second button, stays the window's.
class MacNativeSurfacePointerTracker {
 public:
  enum class Phase { press, move, release };
  struct Gesture {
    // pointerButtonDown, pointerDragMove or pointerButtonUp.
    VantrelInputCommandKind kind = VantrelInputCommandKind::pointerButtonDown;
    // Absent only for a release while no video is shown.
    std::optional<double> normalizedX;
    std::optional<double> normalizedY;
    std::string button;
    friend bool operator==(const Gesture&, const Gesture&) = default;
  };

  // (x, y) in the surface, y growing downward; `video` is where the picture
  // is drawn. A press that gives nothing is not the tracker's.
  std::optional<Gesture> handle(Phase phase, double x, double y, const std::string& button,
                                const std::optional<MacNativeSurfaceRect>& video);
  bool holding() const { return heldButton_.has_value(); }

 private:
  std::optional<std::string> heldButton_;
  std::optional<std::pair<double, double>> lastPoint_;
};

class MacNativeControllerFallbackCommandDispatcher
    : public std::enable_shared_from_this<MacNativeControllerFallbackCommandDispatcher> {
 public:
  struct PendingCommand {
    std::string sessionId;
    HostCommand command;
    friend bool operator==(const PendingCommand&, const PendingCommand&) = default;
  };
  // Sends one command; calls `done` (on the main thread) when it finished.
  using Sender = std::function<void(const PendingCommand& command, std::function<void()> done)>;

  static constexpr std::size_t kMaxPendingCommandCount = 64;
  static constexpr std::size_t kMaxKeyboardTextBytes = 1024;
  static constexpr double kMaxAccumulatedMotionDelta = 1000.0;

  static std::shared_ptr<MacNativeControllerFallbackCommandDispatcher> create(MainExecutor& main, Sender sender);

  void enqueue(HostCommand command, const std::string& sessionId);
  // Drops every unsent command but button releases.
  void filterPendingInput();

  std::vector<PendingCommand> unsentCommands() const;
  bool draining() const { return draining_; }

 private:
  MacNativeControllerFallbackCommandDispatcher(MainExecutor& main, Sender sender)
      : main_(main), sender_(std::move(sender)) {}
  std::optional<HostCommand> merged(const HostCommand& older, const HostCommand& newer) const;
  bool makeRoom(bool isButtonRelease);
  void drain();

  MainExecutor& main_;
  Sender sender_;
  std::vector<PendingCommand> pending_;
  std::size_t nextCommandIndex_ = 0;
  bool draining_ = false;
};

struct MacNativeBridgeSession {
  std::string id;
  std::string status;
};

class MacNativeControllerWindowInputBridge {
 public:
  struct Options {
    std::function<std::optional<MacNativeBridgeSession>()> activeSession;
    // Pixel size of the frame on screen, and of the model's latest still.
    std::function<std::optional<PixelSize>()> surfacePixelSizeProvider;
    std::function<std::optional<PixelSize>()> latestScreenFrameSize;
    std::function<std::optional<MacNativeVideoCaptureGeometry>()> captureGeometryProvider;
    // The surface's size in its own units; absent without a window.
    std::function<std::optional<std::pair<double, double>>()> surfaceSize;
    std::function<bool(const std::string& sessionId, const HostCommand& command)> directCommandSender;
    std::shared_ptr<MacNativeControllerFallbackCommandDispatcher> dispatcher;
  };

  explicit MacNativeControllerWindowInputBridge(Options options) : options_(std::move(options)) {}

  // Taken while live control is presented and capture is not suspended;
  // turning it off drops queued input but button releases.
  void setEnabled(bool enabled);
  bool enabled() const { return enabled_; }

  // True: the event was taken and must not reach the window.
  bool handleKeyDown(const MacNativeControllerInputMapper::LocalKeyPress& press);
  // (x, y) in the surface, y growing downward from its top edge.
  bool handleScroll(const MacNativeControllerInputMapper::LocalWheelTurn& turn, double x, double y);
  // The model's pointer commands; true tells the model not to send it.
  bool handleModelCommand(const HostCommand& command);

  // The video's rectangle in the surface, if there is one to hit.
  std::optional<MacNativeSurfaceRect> videoRect() const;

 private:
  std::optional<MacNativeBridgeSession> liveSession() const;
  void send(const std::string& sessionId, const HostCommand& command);

  Options options_;
  bool enabled_ = false;
};

}  // namespace vantrel

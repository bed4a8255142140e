#pragma once
// The full-screen remote screen without Qt: its view state and stored
// settings, where the host's frame is drawn (fit or fill, zoomed and
// panned), which host point a touch lands on, the visible region reported to
// the host, the hint banner on the model's clock, the toolbar's state and
// actions, and a close that ends the session once. The QML face binds to
// what this reports and calls back in.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controller/model/ModelTypes.h"
#include "controller/model/RemoteActionTypes.h"
#include "controller/screens/RootViewPresenter.h"
#include "core/util/Geometry.h"

namespace vantrel {

class ModelTask;
class VantrelAppModel;

enum class FullScreenControlsMode { all, essentials, minimal };
std::string_view rawValue(FullScreenControlsMode mode);
std::optional<FullScreenControlsMode> fullScreenControlsModeFromRawValue(std::string_view text);

enum class FullScreenDisplayMode { safeFit, immersiveFill };

// The screen's stored settings, shared with the settings screens.
namespace fullScreenSettings {
inline constexpr std::string_view kActionHintCount = "vantrel.fullScreenActionHintCount";
inline constexpr std::string_view kActionHintLastOpened = "vantrel.fullScreenActionHintLastOpened";
inline constexpr std::string_view kControlsMode = "vantrel.fullScreenControlsMode";
inline constexpr std::string_view kKeyboardControlsMode = "vantrel.fullScreenKeyboardControlsMode";
inline constexpr std::string_view kGamepadProfile = "vantrel.gamepadProfile";
inline constexpr std::string_view kGamepadMouseSensitivity = "vantrel.gamepadMouseSensitivity";
inline constexpr std::string_view kGamepadDeadZone = "vantrel.gamepadDeadZone";
inline constexpr std::string_view kExtremeZoomEnabled = "vantrel.fullScreenExtremeZoomEnabled";
inline constexpr std::string_view kKeyboardAutoOpenEnabled = "vantrel.fullScreenKeyboardAutoOpenEnabled";
inline constexpr std::string_view kGamepadControlsEnabled = "vantrel.gamepadControlsEnabled";
inline constexpr std::string_view kAllowFillDisplayMode = "vantrel.allowFillDisplayMode";
inline constexpr std::string_view kLiveMicrophoneFeedbackEnabled = "vantrel.liveMicrophoneFeedbackEnabled";
}  // namespace fullScreenSettings

struct ScreenOffset {
  double width = 0;
  double height = 0;
  friend bool operator==(const ScreenOffset&, const ScreenOffset&) = default;
};

// What decides the display rectangle. A frame with a zero or negative width
// or height is no frame.
struct FullScreenDisplayInput {
  std::int64_t frameWidth = 0;
  std::int64_t frameHeight = 0;
  bool hasFrame = false;
  bool nativeVideoActive = false;
  FullScreenDisplayMode displayMode = FullScreenDisplayMode::safeFit;
  FullScreenControlsMode effectiveControlsMode = FullScreenControlsMode::all;
  double width = 0;
  double height = 0;
  // The band along the window's top that the toolbar keeps: the picture is
  // laid out in the window below it.
  double top = 0;
};

// Where the unzoomed frame is drawn in the window; absent without a frame.
std::optional<ScreenRect> fullScreenDisplayRect(const FullScreenDisplayInput& input);
ScreenRect zoomedDisplayRect(const ScreenRect& display, double scale, ScreenOffset offset);
// The host point under `location` in [0, 1]², absent outside the picture.
std::optional<ScreenPoint> normalizedPointInPicture(const ScreenRect& zoomed, ScreenPoint location);
// The part of the host's screen a zoomed picture shows in `area`; absent
// for a degenerate region.
std::optional<ScreenRect> visibleZoomViewport(const ScreenRect& zoomed, const ScreenRect& area);

// The window-switcher panel's size for a window of `width` by `height`.
ScreenOffset launcherSwitcherPanelSize(double width, double height);

struct SurfaceLabelInput {
  bool nativeVideoActive = false;
  std::optional<std::pair<std::int64_t, std::int64_t>> displaySize;  // of the latest frame
  bool hasFrameData = false;
  std::optional<double> darkRatio;
  double zoomScale = 1;
};
std::string fullScreenSurfaceLabel(const SurfaceLabelInput& input);

std::string fullScreenToolbarSessionTitle(const std::optional<std::string>& deviceName,
                                          const std::optional<std::string>& sessionDeviceId,
                                          const std::optional<std::pair<std::int64_t, std::int64_t>>& displaySize);

struct MacControllerToolbarChoice {
  std::string id;
  std::string title;
  std::string systemImage;
  bool isSelected = false;
  friend bool operator==(const MacControllerToolbarChoice&, const MacControllerToolbarChoice&) = default;
};

struct MacControllerToolbarState {
  std::string sessionTitle;
  bool nativeVideoActive = false;
  std::string displayModeSystemImage;
  std::string displayModeLabel;
  std::string pointerModeSystemImage;
  std::string pointerModeLabel;
  std::string clickModeSystemImage;
  std::string clickModeLabel;
  std::string controllerClipboardLabel;
  std::string qualityLabel;
  std::vector<MacControllerToolbarChoice> qualityChoices;
  std::string transportLabel;
  std::vector<MacControllerToolbarChoice> transportChoices;
  friend bool operator==(const MacControllerToolbarState&, const MacControllerToolbarState&) = default;
};

class RemoteScreenFullScreen {
 public:
  struct Hooks {
    // Closes the screen and ends the session; absent: `dismiss`.
    std::function<void()> closeToRouteList;
    std::function<void()> dismiss;
    // The view state changed (not the model's: the face watches that).
    std::function<void()> changed;
    // The window switcher opened or closed.
    std::function<void(bool)> switcherVisibilityChanged;
    // A presentation starts: the gestures start afresh with it.
    std::function<void()> gesturesAppear;
    // The screen goes: what the gestures hold on the host is let go before
    // the session ends.
    std::function<void()> gesturesDisappear;
    // The toolbar's quality and transport menus close.
    std::function<void()> closeMenus;
    // Whether the picture's next move is animated changed; told before the
    // move, so the face can switch its animation first.
    std::function<void()> zoomAnimatedChanged;
  };

  static constexpr std::string_view kWaitingText = "Waiting for screen";
  static constexpr std::string_view kControllerClipboardLabel = "Controller Clipboard";
  static constexpr double kUnzoomedLimit = 1.01;
  static constexpr double kPanThreshold = 8.0;
  // A zoom step's spring (response 0.09 s, critically damped) as an eased
  // move that ends where the spring has settled.
  static constexpr int kZoomAnimationMilliseconds = 150;
  // The toolbar, and the hints shown in it, sit in a band along the top;
  // the picture is laid out below it, so neither covers the host's top edge.
  static constexpr double kToolbarTop = 8;
  static constexpr double kToolbarHeight = 46;
  static constexpr double kPictureTop = kToolbarTop + kToolbarHeight + 8;

  RemoteScreenFullScreen(VantrelAppModel& model, Hooks hooks);
  ~RemoteScreenFullScreen();
  RemoteScreenFullScreen(const RemoteScreenFullScreen&) = delete;
  RemoteScreenFullScreen& operator=(const RemoteScreenFullScreen&) = delete;

  // ---- lifecycle ----
  // A presentation starts with fresh view state.
  void handleAppear();
  void handleScenePhaseChange(ScenePhase phase);
  void handleDisappear();
  void closeFullScreen();
  bool sessionEndRequested() const { return sessionEndRequested_; }

  // ---- geometry ----
  void setWindowSize(double width, double height);
  double windowWidth() const { return width_; }
  double windowHeight() const { return height_; }
  FullScreenControlsMode effectiveControlsMode() const;
  std::optional<ScreenRect> displayRect() const;
  // The window below the toolbar's band, where the picture shows.
  ScreenRect pictureArea() const;
  // Where the picture is drawn now; absent without a frame.
  std::optional<ScreenRect> videoRect() const;
  ScreenOffset clampedZoomOffset(ScreenOffset proposed, double scale) const;
  std::optional<ScreenPoint> normalizedRemotePoint(ScreenPoint location) const;

  // ---- zoom and pan ----
  double maximumZoom() const;
  void updateZoomPan(ScreenOffset translation);
  void finishZoomPan(ScreenOffset translation);
  // A touch that ended without panning: the picture goes back where it was.
  void endZoomPan();
  void handleMagnificationChanged(double magnification);
  void handleMagnificationEnded(double magnification);
  void zoomIn();
  void zoomOut();
  void setZoomScaleAnimated(double target);
  // Within the zoom step's animation when `animated`.
  void resetZoom(bool animated = false);
  void showZoomHint(bool force, double scale, double seconds);
  void syncZoomViewport(bool immediate);
  double zoomScale() const { return zoomScale_; }
  double committedZoomScale() const { return committedZoomScale_; }
  ScreenOffset zoomOffset() const { return zoomOffset_; }
  ScreenOffset committedZoomOffset() const { return committedZoomOffset_; }
  bool zoomPanGestureActive() const { return zoomPanGestureActive_; }
  bool zoomScaleGestureActive() const { return zoomScaleGestureActive_; }
  int lastZoomHintPercent() const { return lastZoomHintPercent_; }
  // True when the picture's last move was a zoom step (animated); a pinch,
  // a pan or a reset moves it at once.
  bool zoomAnimated() const { return zoomAnimated_; }

  // ---- hint banner ----
  void showTopHint(std::string text, double seconds);
  // Counts the action, then shows its hint for 2 s.
  void showActionHint(std::string text);
  const std::optional<std::string>& topHintText() const { return topHintText_; }

  // ---- toolbar ----
  MacControllerToolbarState toolbarState() const;
  std::string toolbarSessionTitle() const;
  std::string surfaceLabel(std::optional<double> darkRatio) const;
  void toggleSwitcher();
  void setSwitcherVisible(bool visible);
  void copySelection();
  void pasteClipboard();
  void toggleDisplayMode();
  void togglePointerMode();
  void toggleClickMode();
  void scrollUp() { scrollNudge("Scroll up", 420); }
  void scrollDown() { scrollNudge("Scroll down", -420); }
  void selectQuality(std::string_view id);
  void selectTransport(std::string_view id);

  // ---- view state ----
  FullScreenDisplayMode displayMode() const { return displayMode_; }
  FullScreenControlsMode controlsMode() const { return controlsMode_; }
  bool launcherSwitcherVisible() const { return launcherSwitcherVisible_; }
  // Keyboard entry's part of the effective controls mode.
  void setKeyboardControls(bool entryVisible, bool controlsHidden, FullScreenControlsMode mode);
  bool keyboardEntryVisible() const { return keyboardEntryVisible_; }
  // Keyboard entry opened over the screen: the geometry follows its
  // controls mode, and the menus and the window switcher close.
  void keyboardEntryOpened(bool controlsHidden, FullScreenControlsMode mode);

 private:
  void scrollNudge(std::string_view text, std::int64_t deltaY);
  void setZoom(double scale, ScreenOffset offset, bool animated = false);
  void notify();

  VantrelAppModel& model_;
  Hooks hooks_;
  double width_ = 0;
  double height_ = 0;
  FullScreenDisplayMode displayMode_ = FullScreenDisplayMode::safeFit;
  FullScreenControlsMode controlsMode_ = FullScreenControlsMode::all;
  double zoomScale_ = 1;
  double committedZoomScale_ = 1;
  ScreenOffset zoomOffset_;
  ScreenOffset committedZoomOffset_;
  bool zoomPanGestureActive_ = false;
  bool zoomScaleGestureActive_ = false;
  bool zoomAnimated_ = false;
  int lastZoomHintPercent_ = 100;
  bool launcherSwitcherVisible_ = false;
  bool keyboardEntryVisible_ = false;
  bool keyboardControlsHidden_ = false;
  FullScreenControlsMode keyboardControlsMode_ = FullScreenControlsMode::minimal;
  std::optional<std::string> topHintText_;
  std::shared_ptr<ModelTask> topHintTask_;
  bool sessionEndRequested_ = false;
  // Tasks that outlive the screen find it gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vantrel

#include "controller/screens/RemoteScreenFullScreen.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "controller/model/VantrelAppModel.h"
#include "tests/controller/ControllerHarness.h"
#include "tests/support/platform/x11/FakeClipboard.h"

namespace vantrel {
namespace {

using test::ControllerHarness;

// ---- display rectangles (figures worked by hand from the fit and fill rules) ----

struct DisplayRectCase {
  const char* name;
  std::int64_t frameWidth;
  std::int64_t frameHeight;
  double width;
  double height;
  FullScreenDisplayMode mode;
  FullScreenControlsMode controls;
  bool nativeVideo;
  std::optional<ScreenRect> expected;
  double top = 0;  // the toolbar's band
};

constexpr auto kFit = FullScreenDisplayMode::safeFit;
constexpr auto kFill = FullScreenDisplayMode::immersiveFill;
constexpr auto kAll = FullScreenControlsMode::all;
constexpr auto kMinimal = FullScreenControlsMode::minimal;

const DisplayRectCase kDisplayRects[] = {
    // Aspect ratios 1.778 and 1.779 nearly match: filled even in fit mode.
    {"WideWindowFitFillsByAspect", 1920, 1080, 1366, 768, kFit, kAll, false, ScreenRect{0, -0.1875, 1366, 768.375}},
    {"WideWindowFill", 1920, 1080, 1366, 768, kFill, kMinimal, false, ScreenRect{0, -0.1875, 1366, 768.375}},
    // 4:3 in the wide window: pillarboxed, the 171-point sides clear the margins.
    {"FourThirdsInWideWindowAll", 1024, 768, 1366, 768, kFit, kAll, false, ScreenRect{171, 0, 1024, 768}},
    {"SquareWindowFitMinimal", 1920, 1080, 1000, 1000, kFit, kMinimal, false, ScreenRect{0, 218.75, 1000, 562.5}},
    // Touching the sides with the controls shown: fitted into the 60-point band.
    {"SquareWindowFitAll", 1920, 1080, 1000, 1000, kFit, kAll, false, ScreenRect{60, 252.5, 880, 495}},
    {"SquareWindowFill", 1920, 1080, 1000, 1000, kFill, kMinimal, false,
     ScreenRect{-1000.0 * 16 / 9 / 2 + 500, 0, 1000.0 * 16 / 9, 1000}},
    {"NativeVideoNeverFills", 1920, 1080, 1000, 1000, kFill, kMinimal, true, ScreenRect{0, 218.75, 1000, 562.5}},
    {"ZeroWidthFrameIsNoFrame", 0, 1080, 1000, 1000, kFit, kAll, false, std::nullopt},
    {"ZeroHeightFrameIsNoFrame", 1920, 0, 1000, 1000, kFill, kAll, false, std::nullopt},
    {"NegativeFrameIsNoFrame", -4, 1080, 1000, 1000, kFit, kAll, false, std::nullopt},
    {"WindowWithoutAreaDrawsNothing", 1920, 1080, 0, 1000, kFit, kAll, false, std::nullopt},
    // Below a 62-point toolbar band: the area is the window under it. The
    // wide window still nearly matches, but filling would cut the host's top
    // edge under the band: fitted instead.
    {"BelowTheBandWideWindowFitsRatherThanCutTheTop", 1920, 1080, 1366, 768, kFit, kMinimal, false,
     ScreenRect{(1366 - 706.0 * 16 / 9) / 2, 62, 706.0 * 16 / 9, 706}, 62},
    {"BelowTheBandWideWindowFitsWithinTheMargins", 1920, 1080, 1366, 768, kFit, kAll, false,
     ScreenRect{60, 62 + (706 - 1246.0 * 9 / 16) / 2, 1246, 1246.0 * 9 / 16}, 62},
    // A near match that spills over the sides still fills: the top stays.
    {"BelowTheBandTallerAreaFillsCuttingTheSides", 1280, 800, 1200, 830, kFit, kAll, false,
     ScreenRect{(1200 - 768 * 1.6) / 2, 62, 768 * 1.6, 768}, 62},
    // Fill chosen by the user covers the area, cut by its edges.
    {"BelowTheBandFill", 1920, 1080, 1366, 768, kFill, kMinimal, false,
     ScreenRect{0, 62 + (706 - 1366.0 * 9 / 16) / 2, 1366, 1366.0 * 9 / 16}, 62},
    {"BelowTheBandSquareWindowFitAll", 1920, 1080, 1000, 1000, kFit, kAll, false,
     ScreenRect{60, 62 + (938 - 495.0) / 2, 880, 495}, 62},
    {"WindowNoTallerThanTheBandDrawsInWhatIsLeft", 1920, 1080, 1000, 40, kFit, kMinimal, false,
     ScreenRect{500 - 16.0 / 9 / 2, 39, 16.0 / 9, 1}, 62},
};

class DisplayRectTest : public ::testing::TestWithParam<DisplayRectCase> {};

TEST_P(DisplayRectTest, PlacesTheFrame) {
  const auto& c = GetParam();
  FullScreenDisplayInput in;
  in.hasFrame = true;
  in.frameWidth = c.frameWidth;
  in.frameHeight = c.frameHeight;
  in.width = c.width;
  in.height = c.height;
  in.displayMode = c.mode;
  in.effectiveControlsMode = c.controls;
  in.nativeVideoActive = c.nativeVideo;
  in.top = c.top;
  const auto rect = fullScreenDisplayRect(in);
  ASSERT_EQ(rect.has_value(), c.expected.has_value());
  if (!rect) return;
  EXPECT_NEAR(rect->x, c.expected->x, 1e-6);
  EXPECT_NEAR(rect->y, c.expected->y, 1e-6);
  EXPECT_NEAR(rect->width, c.expected->width, 1e-6);
  EXPECT_NEAR(rect->height, c.expected->height, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Frames, DisplayRectTest, ::testing::ValuesIn(kDisplayRects),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RemoteScreenFullScreenTest, NoFrameRecordHasNoRectangle) {
  FullScreenDisplayInput in;
  in.width = 1000;
  in.height = 1000;
  EXPECT_FALSE(fullScreenDisplayRect(in));
}

TEST(RemoteScreenFullScreenTest, SwitcherPanelSizeFollowsTheWindow) {
  EXPECT_EQ(launcherSwitcherPanelSize(1366, 768), (ScreenOffset{640, 744}));
  EXPECT_EQ(launcherSwitcherPanelSize(400, 200), (ScreenOffset{320, 280}));
  EXPECT_EQ(launcherSwitcherPanelSize(600, 500), (ScreenOffset{462, 476}));
}

TEST(RemoteScreenFullScreenTest, SurfaceLabelNamesWhatTheSurfaceShows) {
  SurfaceLabelInput waiting;
  EXPECT_EQ(fullScreenSurfaceLabel(waiting), "Waiting for screen: Waiting for screen, zoom 100%");
  SurfaceLabelInput received;
  received.displaySize = std::make_pair(1512, 982);
  received.hasFrameData = true;
  received.zoomScale = 1.25;
  EXPECT_EQ(fullScreenSurfaceLabel(received), "Screen frame received, 1512x982, zoom 125%");
  received.darkRatio = 0.256;
  EXPECT_EQ(fullScreenSurfaceLabel(received), "Screen frame received, 1512x982, zoom 125%, dark ratio 0.26");
  SurfaceLabelInput native = received;
  native.nativeVideoActive = true;
  EXPECT_EQ(fullScreenSurfaceLabel(native), "Live video rendered, native VideoToolbox, 1512x982, zoom 125%");
}

TEST(RemoteScreenFullScreenTest, SessionTitleFallsBackAndAddsTheDisplaySize) {
  EXPECT_EQ(fullScreenToolbarSessionTitle(std::nullopt, std::nullopt, std::make_pair(2880, 1800)),
            "Remote Mac \u00b7 2880x1800");
  EXPECT_EQ(fullScreenToolbarSessionTitle(std::nullopt, std::string("device-1"), std::nullopt), "device-1");
  EXPECT_EQ(fullScreenToolbarSessionTitle(std::string("Studio"), std::string("device-1"), std::nullopt), "Studio");
}

TEST(RemoteScreenFullScreenTest, ControlsModeRawValues) {
  for (auto mode : {FullScreenControlsMode::all, FullScreenControlsMode::essentials, FullScreenControlsMode::minimal})
    EXPECT_EQ(fullScreenControlsModeFromRawValue(rawValue(mode)), mode);
  EXPECT_FALSE(fullScreenControlsModeFromRawValue("All"));
}

// ---- the screen over a model ----

ScreenFrame frameOf(std::int64_t width, std::int64_t height) {
  ScreenFrame frame;
  frame.id = "frame-1";
  frame.width = frame.displayWidth = width;
  frame.height = frame.displayHeight = height;
  return frame;
}

class FullScreenFixture : public ::testing::Test {
 protected:
  FullScreenFixture() : model_(h_.make()) {
    model_.stream().zoomAwareCaptureEnabled.set(true);
    model_.preview().latestScreenFrame.set(frameOf(1920, 1080));
    screen_ = std::make_unique<RemoteScreenFullScreen>(
        model_, RemoteScreenFullScreen::Hooks{[this] { ++closes_; }, [this] { ++dismisses_; }, nullptr,
                                              [this](bool suspended) { suspensions_.push_back(suspended); }});
    screen_->setWindowSize(1000, 1000);
    screen_->handleAppear();
    h_.poll();
  }
  ~FullScreenFixture() override { screen_.reset(); }

  std::int64_t hintCount() {
    return model_.standardDefaults().getInt64(fullScreenSettings::kActionHintCount).value_or(0);
  }
  std::string hint() { return screen_->topHintText().value_or(""); }
  void zoomTo(double scale) {
    screen_->handleMagnificationEnded(scale);
    h_.poll();
  }

  ControllerHarness h_;
  VantrelAppModel& model_;
  std::unique_ptr<RemoteScreenFullScreen> screen_;
  int closes_ = 0;
  int dismisses_ = 0;
  std::vector<bool> suspensions_;
};

TEST(RemoteScreenFullScreenTest, AppearanceStoresMinimalControlsAndTurnsKeyboardAutoOpenOff) {
  ControllerHarness h;
  auto& model = h.make();
  auto& defaults = model.standardDefaults();
  ASSERT_TRUE(defaults.setString(fullScreenSettings::kControlsMode, "all"));
  ASSERT_TRUE(defaults.setBool(fullScreenSettings::kKeyboardAutoOpenEnabled, true));
  RemoteScreenFullScreen screen(model, {});
  EXPECT_EQ(screen.controlsMode(), FullScreenControlsMode::all);
  screen.handleAppear();
  EXPECT_EQ(screen.controlsMode(), FullScreenControlsMode::minimal);
  EXPECT_EQ(defaults.getString(fullScreenSettings::kControlsMode), "minimal");
  EXPECT_EQ(defaults.getBool(fullScreenSettings::kKeyboardAutoOpenEnabled), false);
  EXPECT_EQ(screen.topHintText(), "Desktop control active");
  // Keyboard entry's own mode wins over the hidden controls.
  screen.setKeyboardControls(false, true, FullScreenControlsMode::all);
  EXPECT_EQ(screen.effectiveControlsMode(), FullScreenControlsMode::minimal);
  screen.setKeyboardControls(true, true, FullScreenControlsMode::all);
  EXPECT_EQ(screen.effectiveControlsMode(), FullScreenControlsMode::all);
}

TEST_F(FullScreenFixture, HintBannerRunsOnTheModelsClockAndANewHintRestartsIt) {
  EXPECT_EQ(hint(), "Desktop control active");
  h_.advance(std::chrono::milliseconds(1799));
  EXPECT_EQ(hint(), "Desktop control active");
  h_.advance(std::chrono::milliseconds(1));
  EXPECT_FALSE(screen_->topHintText());

  screen_->showTopHint("First", 2.0);
  h_.advance(std::chrono::milliseconds(1500));
  screen_->showTopHint("Second", 2.0);
  h_.poll();
  // The first hint's timer runs out here; it must not clear the second.
  h_.advance(std::chrono::milliseconds(1000));
  EXPECT_EQ(hint(), "Second");
  h_.advance(std::chrono::milliseconds(1000));
  EXPECT_FALSE(screen_->topHintText());
}

TEST_F(FullScreenFixture, CloseEndsTheSessionOnceWhateverFollows) {
  screen_->closeFullScreen();
  screen_->handleDisappear();
  screen_->closeFullScreen();
  EXPECT_EQ(closes_, 1);
  EXPECT_EQ(dismisses_, 0);
  // A new presentation taken away by other means still ends its session.
  screen_->handleAppear();
  screen_->handleDisappear();
  EXPECT_EQ(closes_, 2);

  ControllerHarness h;
  auto& model = h.make();
  int dismissed = 0;
  RemoteScreenFullScreen withoutClose(model, {nullptr, [&] { ++dismissed; }, nullptr, nullptr});
  withoutClose.handleAppear();
  withoutClose.closeFullScreen();
  withoutClose.handleDisappear();
  EXPECT_EQ(dismissed, 1);
}

TEST_F(FullScreenFixture, DisappearanceClosesTheSwitcherAndAsksForTheWholeScreen) {
  screen_->toggleSwitcher();
  zoomTo(3);
  screen_->handleDisappear();
  EXPECT_FALSE(screen_->launcherSwitcherVisible());
  EXPECT_EQ(suspensions_.front(), true);
  EXPECT_EQ(suspensions_.back(), false);
  EXPECT_EQ(model_.stream().pendingZoomViewport.peek(), ScreenRect::wholeScreen());
  EXPECT_FALSE(screen_->topHintText());
}

// The gestures start afresh with each presentation, and when the screen
// goes they let go of the host's buttons before the close ends the session.
TEST(RemoteScreenFullScreenTest, GesturesFollowThePresentationAndLetGoBeforeTheClose) {
  ControllerHarness h;
  auto& model = h.make();
  std::vector<std::string> calls;
  RemoteScreenFullScreen::Hooks hooks;
  hooks.closeToRouteList = [&] { calls.emplace_back("close"); };
  hooks.gesturesAppear = [&] { calls.emplace_back("appear"); };
  hooks.gesturesDisappear = [&] { calls.emplace_back("let go"); };
  RemoteScreenFullScreen screen(model, hooks);
  screen.handleAppear();
  screen.handleDisappear();
  screen.handleAppear();
  screen.closeFullScreen();
  screen.handleDisappear();
  EXPECT_EQ(calls, (std::vector<std::string>{"appear", "let go", "close", "appear", "close", "let go"}));
}

TEST_F(FullScreenFixture, OpeningKeyboardEntryClosesMenusAndSwitcherAndSetsTheControls) {
  int menuCloses = 0;
  screen_.reset();
  RemoteScreenFullScreen::Hooks hooks;
  hooks.switcherVisibilityChanged = [this](bool suspended) { suspensions_.push_back(suspended); };
  hooks.closeMenus = [&] { ++menuCloses; };
  screen_ = std::make_unique<RemoteScreenFullScreen>(model_, hooks);
  screen_->setWindowSize(1000, 1000);
  screen_->handleAppear();
  screen_->setKeyboardControls(false, false, FullScreenControlsMode::minimal);
  screen_->toggleSwitcher();
  screen_->keyboardEntryOpened(false, FullScreenControlsMode::all);
  EXPECT_EQ(menuCloses, 1);
  EXPECT_FALSE(screen_->launcherSwitcherVisible());
  EXPECT_EQ(suspensions_, (std::vector<bool>{true, false}));
  EXPECT_TRUE(screen_->keyboardEntryVisible());
  // The geometry follows the entry's controls mode: margins for "all".
  EXPECT_EQ(screen_->effectiveControlsMode(), FullScreenControlsMode::all);
  ASSERT_TRUE(screen_->displayRect());
  EXPECT_DOUBLE_EQ(screen_->displayRect()->x, 60);
}

TEST_F(FullScreenFixture, OnlyZoomStepsAreAnimated) {
  screen_->zoomIn();
  EXPECT_TRUE(screen_->zoomAnimated());
  screen_->updateZoomPan({20, 0});
  EXPECT_FALSE(screen_->zoomAnimated());
  screen_->finishZoomPan({20, 0});
  screen_->zoomOut();  // 1.25 / 1.25 snaps back, inside the animation
  EXPECT_EQ(screen_->zoomScale(), 1.0);
  EXPECT_TRUE(screen_->zoomAnimated());
  screen_->handleMagnificationChanged(2);
  EXPECT_FALSE(screen_->zoomAnimated());
}

TEST_F(FullScreenFixture, GoingToTheBackgroundDropsTheFrame) {
  model_.preview().latestScreenFrameData.set(Bytes{1, 2, 3});
  screen_->handleScenePhaseChange(ScenePhase::inactive);
  EXPECT_FALSE(model_.preview().latestScreenFrame.peek());
  EXPECT_FALSE(model_.preview().latestScreenFrameData.peek());
  EXPECT_FALSE(screen_->videoRect());
  EXPECT_EQ(screen_->surfaceLabel(std::nullopt), "Waiting for screen: Waiting for screen, zoom 100%");
}

// ---- zoom ----

struct ZoomStepCase {
  const char* name;
  double from;
  bool zoomIn;
  bool extreme;
  double expected;
  const char* hint;
};

const ZoomStepCase kZoomSteps[] = {
    {"InFromOne", 1.0, true, false, 1.25, "Zoom 125%"},
    {"InClampedAtSeven", 6.0, true, false, 7.0, "Zoom 700%"},
    {"InPastSevenWithExtremeZoom", 6.0, true, true, 7.5, "Zoom 750%"},
    {"InClampedAtTwentyWithExtremeZoom", 19.0, true, true, 20.0, "Zoom 2000%"},
    {"OutFromOneAndAQuarterResets", 1.25, false, false, 1.0, "Zoom 100%"},
    {"OutToOnePointOFourSnapsBack", 1.3, false, false, 1.0, "Zoom 100%"},
    {"OutFromOneAndAHalfStaysZoomed", 1.5, false, false, 1.2, "Zoom 120%"},
};

class ZoomStepTest : public FullScreenFixture, public ::testing::WithParamInterface<ZoomStepCase> {};

TEST_P(ZoomStepTest, StepsAndClamps) {
  const auto& c = GetParam();
  ASSERT_TRUE(model_.standardDefaults().setBool(fullScreenSettings::kExtremeZoomEnabled, c.extreme));
  zoomTo(c.from);
  const auto before = hintCount();
  if (c.zoomIn) {
    screen_->zoomIn();
  } else {
    screen_->zoomOut();
  }
  EXPECT_NEAR(screen_->zoomScale(), c.expected, 1e-9);
  EXPECT_NEAR(screen_->committedZoomScale(), c.expected, 1e-9);
  EXPECT_EQ(hint(), c.hint);
  EXPECT_EQ(hintCount(), before);  // zoom hints are not counted
  if (c.expected == 1.0) EXPECT_EQ(screen_->zoomOffset(), ScreenOffset{});
}

INSTANTIATE_TEST_SUITE_P(Steps, ZoomStepTest, ::testing::ValuesIn(kZoomSteps),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FullScreenFixture, PinchSnapsBackAtOnePercentAndNeverGoesBelowOne) {
  screen_->handleMagnificationChanged(0.5);
  EXPECT_EQ(screen_->zoomScale(), 1.0);
  EXPECT_TRUE(screen_->zoomScaleGestureActive());
  // The hint is not repeated while the rounded percentage stays at 100.
  EXPECT_EQ(hint(), "Desktop control active");
  screen_->handleMagnificationEnded(1.01);
  EXPECT_EQ(screen_->zoomScale(), 1.0);
  EXPECT_EQ(hint(), "Zoom 100%");
  EXPECT_FALSE(screen_->zoomScaleGestureActive());
  screen_->handleMagnificationEnded(1.02);
  h_.poll();
  EXPECT_EQ(screen_->zoomScale(), 1.02);
  EXPECT_EQ(hint(), "Zoom 102%");
  h_.advance(std::chrono::milliseconds(1199));
  EXPECT_EQ(hint(), "Zoom 102%");
  h_.advance(std::chrono::milliseconds(1));
  EXPECT_FALSE(screen_->topHintText());
}

TEST_F(FullScreenFixture, PanStopsAtTheDisplayRectanglesEdges) {
  // Minimal controls after appearance: the frame is 1000 x 562.5 at (0,
  // 249.75), centred below the toolbar's 62-point band.
  const auto display = screen_->displayRect();
  ASSERT_TRUE(display);
  EXPECT_EQ(*display, (ScreenRect{0, 249.75, 1000, 562.5}));
  EXPECT_EQ(screen_->clampedZoomOffset({300, 300}, 1.0), ScreenOffset{});

  zoomTo(2);
  screen_->updateZoomPan({7.9, 0});
  EXPECT_EQ(screen_->zoomOffset(), ScreenOffset{});
  EXPECT_FALSE(screen_->zoomPanGestureActive());
  screen_->updateZoomPan({8.0, 0});
  EXPECT_EQ(screen_->zoomOffset(), (ScreenOffset{8, 0}));
  EXPECT_TRUE(screen_->zoomPanGestureActive());
  // While panning the host streams the whole screen.
  EXPECT_EQ(model_.stream().pendingZoomViewport.peek(), ScreenRect::wholeScreen());
  screen_->updateZoomPan({-900, 900});
  EXPECT_EQ(screen_->zoomOffset(), (ScreenOffset{-500, 281.25}));
  screen_->finishZoomPan({-900, 900});
  EXPECT_EQ(screen_->committedZoomOffset(), (ScreenOffset{-500, 281.25}));
  EXPECT_FALSE(screen_->zoomPanGestureActive());
  // The picture's right half; its bottom 374.75 points are below the window.
  const auto viewport = model_.stream().pendingZoomViewport.peek();
  ASSERT_TRUE(viewport);
  EXPECT_NEAR(viewport->x, 0.5, 1e-9);
  EXPECT_NEAR(viewport->y, 0, 1e-9);
  EXPECT_NEAR(viewport->width, 0.5, 1e-9);
  EXPECT_NEAR(viewport->height, 750.25 / 1125, 1e-9);

  // Changing the display mode ends the zoom.
  screen_->toggleDisplayMode();
  EXPECT_EQ(screen_->zoomScale(), 1.0);
  EXPECT_EQ(screen_->zoomOffset(), ScreenOffset{});
  EXPECT_EQ(screen_->committedZoomOffset(), ScreenOffset{});
}

struct PointCase {
  const char* name;
  int zoomIns;
  ScreenPoint location;
  std::optional<ScreenPoint> expected;
};

// Below the toolbar's 62-point band, the unzoomed picture: (0, 249.75) to
// (1000, 812.25). Zoomed in twice (1.5625): 1562.5 x 878.90625 at (-281.25,
// 91.546875); three times (1.953125): 1953.125 x 1098.6328125 at (-476.5625,
// -18.31640625), its top under the band.
const PointCase kPoints[] = {
    {"TopLeftCorner", 0, {0, 249.75}, ScreenPoint{0, 0}},
    {"Centre", 0, {500, 531}, ScreenPoint{0.5, 0.5}},
    {"RightEdgeIsOutside", 0, {1000, 531}, std::nullopt},
    {"BottomEdgeIsOutside", 0, {500, 812.25}, std::nullopt},
    {"BlackBorderIsOutside", 0, {500, 100}, std::nullopt},
    {"CentreAfterZoomingTwice", 2, {500, 531}, ScreenPoint{0.5, 0.5}},
    {"WindowEdgeAfterZoomingTwice", 2, {0, 531}, ScreenPoint{0.18, 0.5}},
    {"PictureTopAfterZoomingTwice", 2, {500, 91.546875}, ScreenPoint{0.5, 0}},
    {"AbovePictureAfterZoomingTwice", 2, {500, 91}, std::nullopt},
    {"UnderTheToolbarIsOutReach", 3, {500, 40}, std::nullopt},
    {"JustBelowTheToolbar", 3, {500, 62}, ScreenPoint{0.5, 80.31640625 / 1098.6328125}},
};

class NormalizedPointTest : public FullScreenFixture, public ::testing::WithParamInterface<PointCase> {};

TEST_P(NormalizedPointTest, MapsToTheHostScreen) {
  const auto& c = GetParam();
  for (int i = 0; i < c.zoomIns; ++i) screen_->zoomIn();
  const auto point = screen_->normalizedRemotePoint(c.location);
  ASSERT_EQ(point.has_value(), c.expected.has_value());
  if (!point) return;
  EXPECT_NEAR(point->x, c.expected->x, 1e-9);
  EXPECT_NEAR(point->y, c.expected->y, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Points, NormalizedPointTest, ::testing::ValuesIn(kPoints),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FullScreenFixture, ZoomingInTwiceReportsTheVisibleRegion) {
  screen_->zoomIn();
  screen_->zoomIn();
  const auto viewport = model_.stream().pendingZoomViewport.peek();
  ASSERT_TRUE(viewport);
  EXPECT_NEAR(viewport->x, 0.18, 1e-9);
  EXPECT_NEAR(viewport->y, 0, 1e-9);
  EXPECT_NEAR(viewport->width, 0.64, 1e-9);
  EXPECT_NEAR(viewport->height, 1, 1e-9);
  screen_->zoomOut();
  screen_->zoomOut();
  EXPECT_EQ(model_.stream().pendingZoomViewport.peek(), ScreenRect::wholeScreen());
}

TEST_F(FullScreenFixture, WithoutAFrameNothingMapsAndTheWholeScreenIsReported) {
  model_.preview().latestScreenFrame.set(frameOf(0, 1080));  // a record without pixels is no frame
  EXPECT_FALSE(screen_->displayRect());
  EXPECT_FALSE(screen_->normalizedRemotePoint({500, 500}));
  EXPECT_EQ(screen_->clampedZoomOffset({50, 50}, 3), ScreenOffset{});
  zoomTo(3);
  EXPECT_EQ(model_.stream().pendingZoomViewport.peek(), ScreenRect::wholeScreen());
}

// ---- toolbar ----

TEST_F(FullScreenFixture, ToolbarStateFollowsModelAndView) {
  auto state = screen_->toolbarState();
  EXPECT_EQ(state.sessionTitle, "Remote Mac \u00b7 1920x1080");
  EXPECT_EQ(state.displayModeLabel, "Fit");
  EXPECT_EQ(state.displayModeSystemImage, "arrow.up.left.and.arrow.down.right");
  EXPECT_EQ(state.pointerModeLabel, "Direct Touch");
  EXPECT_EQ(state.pointerModeSystemImage, "hand.point.up.left");
  EXPECT_EQ(state.clickModeLabel, "Click");
  EXPECT_EQ(state.controllerClipboardLabel, "Controller Clipboard");
  ASSERT_EQ(state.qualityChoices.size(), 9u);
  EXPECT_EQ(state.qualityChoices[1].id, "native");
  EXPECT_EQ(state.qualityChoices[1].title, "Max  Source pixels");
  EXPECT_EQ(state.qualityChoices[1].systemImage, "circle");
  ASSERT_EQ(state.transportChoices.size(), 2u);
  EXPECT_EQ(state.transportChoices[0].id, "native_videotoolbox");
  EXPECT_EQ(state.transportChoices[0].title, "Native VideoToolbox  Experimental native codec path");
  EXPECT_EQ(state.transportChoices[1].systemImage, "sparkles");

  model_.pointerMode.set(PointerMode::trackpad);
  model_.clickMode.set(ClickMode::doubleClick);
  model_.stream().videoQuality.set(VideoQuality::p720);
  screen_->toggleDisplayMode();
  state = screen_->toolbarState();
  EXPECT_EQ(state.displayModeLabel, "Fill");
  EXPECT_EQ(state.displayModeSystemImage, "rectangle.inset.filled");
  EXPECT_EQ(state.pointerModeLabel, "Trackpad");
  EXPECT_EQ(state.pointerModeSystemImage, "rectangle.and.hand.point.up.left");
  EXPECT_EQ(state.clickModeLabel, "Double-click");
  EXPECT_EQ(state.clickModeSystemImage, "cursorarrow.click.2");
  EXPECT_EQ(state.qualityLabel, "Quality: 720p");
  EXPECT_TRUE(state.qualityChoices[5].isSelected);
  EXPECT_EQ(std::count_if(state.qualityChoices.begin(), state.qualityChoices.end(),
                          [](const auto& c) { return c.isSelected; }),
            1);
}

struct ActionCase {
  const char* name;
  std::function<void(VantrelAppModel&)> before;
  std::function<void(RemoteScreenFullScreen&)> action;
  const char* hint;  // null: not counted, no hint of its own
  std::function<void(VantrelAppModel&, RemoteScreenFullScreen&)> check;
};

const std::vector<ActionCase>& actionCases() {
  static const std::vector<ActionCase> cases = {
      {"SwitcherOpens", nullptr, [](auto& s) { s.toggleSwitcher(); }, "Window switcher",
       [](auto&, auto& s) { EXPECT_TRUE(s.launcherSwitcherVisible()); }},
      {"SwitcherCloses", nullptr,
       [](auto& s) {
         s.toggleSwitcher();
         s.toggleSwitcher();
       },
       "Switcher closed", [](auto&, auto& s) { EXPECT_FALSE(s.launcherSwitcherVisible()); }},
      {"CopySelection", nullptr, [](auto& s) { s.copySelection(); }, "Copying Mac selection", nullptr},
      {"PasteClipboard", nullptr, [](auto& s) { s.pasteClipboard(); }, "Pasting Controller Clipboard", nullptr},
      {"PointerModeToTrackpad", nullptr, [](auto& s) { s.togglePointerMode(); }, "Trackpad",
       [](auto& m, auto&) { EXPECT_EQ(m.pointerMode.peek(), PointerMode::trackpad); }},
      {"PointerModeToDirectTouch", [](auto& m) { m.pointerMode.set(PointerMode::trackpad); },
       [](auto& s) { s.togglePointerMode(); }, "Direct touch",
       [](auto& m, auto&) { EXPECT_EQ(m.pointerMode.peek(), PointerMode::screen); }},
      {"RightClickModeResetsThenDoubles", [](auto& m) { m.clickMode.set(ClickMode::rightClick); },
       [](auto& s) { s.toggleClickMode(); }, "Double-click mode",
       [](auto& m, auto&) { EXPECT_EQ(m.clickMode.peek(), ClickMode::doubleClick); }},
      {"DragModeResetsThenDoubles", [](auto& m) { m.clickMode.set(ClickMode::drag); },
       [](auto& s) { s.toggleClickMode(); }, "Double-click mode",
       [](auto& m, auto&) { EXPECT_EQ(m.clickMode.peek(), ClickMode::doubleClick); }},
      {"DoubleClickBackToClick", [](auto& m) { m.clickMode.set(ClickMode::doubleClick); },
       [](auto& s) { s.toggleClickMode(); }, "Click mode",
       [](auto& m, auto&) { EXPECT_EQ(m.clickMode.peek(), ClickMode::click); }},
      {"ScrollUp", nullptr, [](auto& s) { s.scrollUp(); }, "Scroll up", nullptr},
      {"ScrollDown", nullptr, [](auto& s) { s.scrollDown(); }, "Scroll down", nullptr},
      {"QualityByRawValue", nullptr, [](auto& s) { s.selectQuality("native"); }, "Quality Max", nullptr},
      {"QualityByLabelIsIgnored", nullptr, [](auto& s) { s.selectQuality("Max"); }, nullptr, nullptr},
      {"TransportWebRTCAlthoughNotOffered", nullptr, [](auto& s) { s.selectTransport("webrtc"); },
       "Transport Stable WebRTC on next session", nullptr},
      {"TransportUnknownIsIgnored", nullptr, [](auto& s) { s.selectTransport("WebRTC"); }, nullptr, nullptr},
      {"ZoomInIsNotCounted", nullptr, [](auto& s) { s.zoomIn(); }, nullptr, nullptr},
      {"ZoomOutIsNotCounted", nullptr, [](auto& s) { s.zoomOut(); }, nullptr, nullptr},
      {"CloseIsNotCounted", nullptr, [](auto& s) { s.closeFullScreen(); }, nullptr, nullptr},
  };
  return cases;
}

class ToolbarActionTest : public FullScreenFixture, public ::testing::WithParamInterface<ActionCase> {};

TEST_P(ToolbarActionTest, CountsAndConfirms) {
  const auto& c = GetParam();
  if (c.before) c.before(model_);
  const std::string shownBefore = hint();
  const auto countBefore = hintCount();
  c.action(*screen_);
  if (c.hint) {
    EXPECT_EQ(hint(), c.hint);
    // Two presses of the switcher are two counted actions.
    EXPECT_EQ(hintCount(), countBefore + (std::string(c.name) == "SwitcherCloses" ? 2 : 1));
  } else {
    EXPECT_EQ(hintCount(), countBefore);
    if (std::string(c.name).find("Zoom") == std::string::npos) EXPECT_EQ(hint(), shownBefore);
  }
  if (c.check) c.check(model_, *screen_);
  h_.poll();
}

INSTANTIATE_TEST_SUITE_P(Actions, ToolbarActionTest, ::testing::ValuesIn(actionCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A paste says what came of it, not only that it started: with nothing on
// this controller's clipboard the hint ends saying so.
TEST_F(FullScreenFixture, PasteEndsSayingWhatCameOfIt) {
  const struct {
    const char* what;
    std::shared_ptr<FakeClipboard> clipboard;
  } cases[] = {{"no clipboard", nullptr}, {"an empty clipboard", std::make_shared<FakeClipboard>()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    model_.clipboard().controllerClipboard = c.clipboard;
    model_.lastMessage.set(std::string("Mac clipboard copied to controller"));
    screen_->pasteClipboard();
    EXPECT_TRUE(h_.tickUntil([&] { return hint() == "Controller clipboard has no text to paste."; })) << hint();
  }
}

TEST_F(FullScreenFixture, QualityAndTransportChoicesReachTheModel) {
  screen_->selectQuality("480p");
  screen_->selectTransport("webrtc");
  EXPECT_TRUE(h_.tickUntil([&] {
    return model_.stream().videoQuality.peek() == VideoQuality::p480 &&
           model_.stream().videoTransportMode.peek() == VantrelVideoTransportMode::webRTC;
  }));
  EXPECT_EQ(model_.standardDefaults().getString(VantrelAppModel::kVideoTransportModeKey), "webrtc");
}

}  // namespace
}  // namespace vantrel

#include "controller/viewer/ControllerWindowLayout.h"

#include <gtest/gtest.h>

#include <vector>

namespace vantrel {
namespace {

namespace Layout = ControllerWindowLayout;

struct GeometryCase {
  const char* name;
  ControllerWindowRect visible;
  ControllerWindowSize compact;
  ControllerWindowSize liveMinimum;
  ControllerWindowSize live;
};

const GeometryCase kGeometry[] = {
    {"Laptop", {0, 0, 1440, 900}, {460, 820}, {820, 558}, {1424, 884}},
    {"Hd", {0, 0, 1280, 720}, {460, 688}, {742.4, 480}, {1264, 704}},
    // The screen wins over the live-control minimum.
    {"Tiny", {0, 0, 300, 500}, {390, 620}, {640, 480}, {300, 484}},
    {"Large", {0, 25, 2560, 1415}, {460, 820}, {820, 600}, {2544, 1399}},
};

class ControllerWindowGeometryTest : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(ControllerWindowGeometryTest, SizesFollowTheVisibleFrame) {
  const auto& c = GetParam();
  EXPECT_EQ(Layout::compactSize(c.visible), c.compact);
  const auto minimum = Layout::liveControlMinimum(c.visible);
  EXPECT_NEAR(minimum.width, c.liveMinimum.width, 1e-9);
  EXPECT_NEAR(minimum.height, c.liveMinimum.height, 1e-9);
  EXPECT_EQ(Layout::liveControlSize(c.visible), c.live);
  // Centred on the visible frame and whole points.
  const auto frame = Layout::centred(c.visible, c.compact);
  EXPECT_NEAR(frame.x + frame.width / 2, c.visible.x + c.visible.width / 2, 1);
  EXPECT_NEAR(frame.y + frame.height / 2, c.visible.y + c.visible.height / 2, 1);
}

INSTANTIATE_TEST_SUITE_P(Screens, ControllerWindowGeometryTest, ::testing::ValuesIn(kGeometry),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ControllerWindowGeometry, CentredFramesRoundOutward) {
  // 742.4 wide on 1280: from 268.8 to 1011.2 becomes 268 to 1012.
  EXPECT_EQ(Layout::centred({0, 0, 1280, 720}, {742.4, 480}), (ControllerWindowRect{268, 120, 744, 480}));
}

// A window the presenter drives, recording what it asks of the toolkit.
struct FakeWindow {
  ControllerWindowFacts facts{ControllerWindowRect{0, 0, 1440, 900}, {}, false, false};
  std::vector<ControllerWindowFramePlan> plans;
  std::vector<bool> capture;

  ControllerWindowPresenter presenter() {
    return ControllerWindowPresenter({[this] { return facts; },
                                      [this](const ControllerWindowFramePlan& plan) {
                                        plans.push_back(plan);
                                        if (plan.frame) facts.frame = *plan.frame;
                                      },
                                      [this](bool on) { capture.push_back(on); }});
  }
};

const ControllerWindowRect kCompactFrame{490, 40, 460, 820};
const ControllerWindowRect kLiveFrame{8, 8, 1424, 884};

TEST(ControllerWindowPresenter, PresentationSwitchesLayoutAndCaptureOnce) {
  FakeWindow window;
  window.facts.isVisible = true;
  window.facts.frame = kCompactFrame;
  auto presenter = window.presenter();

  presenter.setLiveControlPresented(true);
  ASSERT_EQ(window.plans.size(), 1u);
  EXPECT_EQ(window.plans[0], (ControllerWindowFramePlan{{820, 558}, kLiveFrame, true}));
  EXPECT_EQ(window.capture, std::vector<bool>{true});

  // A repeated value changes neither size nor capture.
  presenter.setLiveControlPresented(true);
  EXPECT_EQ(window.plans.size(), 1u);
  EXPECT_EQ(window.capture.size(), 1u);

  // Suspension stops capture; the end of the presentation clears it.
  presenter.setLocalInputCaptureSuspended(true);
  EXPECT_EQ(window.capture.back(), false);
  presenter.setLiveControlPresented(false);
  EXPECT_FALSE(presenter.isLocalInputCaptureSuspended());
  EXPECT_EQ(window.capture.back(), false);
  EXPECT_EQ(window.plans.back(), (ControllerWindowFramePlan{{390, 620}, kCompactFrame, true}));
}

struct KeepCase {
  const char* name;
  bool liveControl;
  ControllerWindowRect current;
  bool resized;
};

const KeepCase kKeep[] = {
    {"CompactUserSizedIsKept", false, {0, 0, 600, 900}, false},
    {"CompactTooWideIsReset", false, {0, 0, 700, 900}, true},
    {"CompactTooTallIsReset", false, {0, 0, 600, 990}, true},
    {"LiveAtNinetySixPercentIsKept", true, {0, 0, 1383, 865}, false},
    {"LiveNarrowerIsResized", true, {0, 0, 1380, 864}, true},
    {"LiveBelowMinimumIsResized", true, {0, 0, 1440, 500}, true},
};

class ControllerWindowKeepTest : public ::testing::TestWithParam<KeepCase> {};

TEST_P(ControllerWindowKeepTest, VisibleWindowKeepsAReasonableSize) {
  const auto& c = GetParam();
  FakeWindow window;
  window.facts.isVisible = true;
  window.facts.frame = c.current;
  auto presenter = window.presenter();
  presenter.applyWindowFrame(c.liveControl, false);
  ASSERT_EQ(window.plans.size(), 1u);
  EXPECT_EQ(window.plans[0].frame.has_value(), c.resized);
}

INSTANTIATE_TEST_SUITE_P(Frames, ControllerWindowKeepTest, ::testing::ValuesIn(kKeep),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ControllerWindowPresenter, FullScreenDefersTheFrameUntilItsExit) {
  FakeWindow window;
  window.facts.isVisible = true;
  window.facts.frame = kLiveFrame;
  auto presenter = window.presenter();
  presenter.setLiveControlPresented(true);
  window.plans.clear();

  window.facts.isFullScreen = true;
  presenter.setLiveControlPresented(false);
  EXPECT_TRUE(window.plans.empty());
  EXPECT_TRUE(presenter.isPendingAfterFullScreenExit());

  window.facts.isFullScreen = false;
  presenter.handleWindowDidExitFullScreen();
  ASSERT_EQ(window.plans.size(), 1u);
  EXPECT_EQ(window.plans[0], (ControllerWindowFramePlan{{390, 620}, kCompactFrame, false}));
  // Only once.
  presenter.handleWindowDidExitFullScreen();
  EXPECT_EQ(window.plans.size(), 1u);
}

TEST(ControllerWindowPresenter, NoScreenUsesTheFallbackFrame) {
  FakeWindow window;
  window.facts.visibleFrame.reset();
  auto presenter = window.presenter();
  presenter.applyWindowFrame(false, false);
  ASSERT_EQ(window.plans.size(), 1u);
  EXPECT_EQ(window.plans[0].frame, kCompactFrame);
}

}  // namespace
}  // namespace vantrel

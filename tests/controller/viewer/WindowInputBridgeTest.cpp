#include "controller/viewer/WindowInputBridge.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/concurrency/IoContextMainExecutor.h"

namespace vantrel {
namespace {

using K = VantrelInputCommandKind;
using Pending = MacNativeControllerFallbackCommandDispatcher::PendingCommand;

HostCommand move(double x, double y) { return PointerMoveCommand{CommandCoordinates{x, y}}; }
HostCommand dragMove(double x, double y) { return PointerDragMoveCommand{{}, {}, CommandCoordinates{x, y}, {}}; }
HostCommand scroll(std::int32_t x, std::int32_t y, std::optional<CommandCoordinates> at = std::nullopt) {
  return ScrollCommand{x, y, {std::nullopt, at}};
}
HostCommand text(const std::string& t) { return KeyboardTextCommand{t, {}}; }
HostCommand click() { return PointerClickCommand{}; }
PointerTarget point(double x, double y) { return {std::nullopt, CommandCoordinates{x, y}}; }
// A click or a release told apart by the button it names.
HostCommand taggedClick(int i) { return PointerClickCommand{{}, std::to_string(i), {}, {}}; }
HostCommand taggedRelease(int i) { return PointerButtonCommand{false, {}, std::to_string(i)}; }
std::optional<std::string> tag(const HostCommand& command) {
  if (const auto* c = std::get_if<PointerClickCommand>(&command)) return c->button;
  if (const auto* b = std::get_if<PointerButtonCommand>(&command)) return b->button;
  return std::nullopt;
}
bool isRelease(const HostCommand& command) {
  const auto* b = std::get_if<PointerButtonCommand>(&command);
  return b && !b->pressed;
}

TEST(AspectFitTest, LetterboxesAndPillarboxesCentred) {
  auto wide = aspectFitRect(1000, 1000, 1920, 1080);
  ASSERT_TRUE(wide);
  EXPECT_EQ(*wide, (MacNativeSurfaceRect{0, 218.75, 1000, 562.5}));
  auto tall = aspectFitRect(1000, 400, 1920, 1080);
  ASSERT_TRUE(tall);
  EXPECT_NEAR(tall->x, 144.44, 0.01);
  EXPECT_NEAR(tall->width, 711.11, 0.01);
  EXPECT_EQ(tall->y, 0);
  EXPECT_EQ(tall->height, 400);
  EXPECT_FALSE(aspectFitRect(0, 400, 1920, 1080));
  EXPECT_FALSE(aspectFitRect(1000, 400, 1920, NAN));
}

// A 1600 x 1000 surface showing a 2:1 picture: letterboxed, 800 tall
// between bars of 100.
TEST(SurfacePointerTest, PressDragReleaseInsideThePicture) {
  using Phase = MacNativeSurfacePointerTracker::Phase;
  using G = MacNativeSurfacePointerTracker::Gesture;
  const auto video = aspectFitRect(1600, 1000, 3200, 1600);
  ASSERT_EQ(video, (MacNativeSurfaceRect{0, 100, 1600, 800}));
  MacNativeSurfacePointerTracker pointer;

  EXPECT_FALSE(pointer.handle(Phase::press, 800, 50, "left", video)) << "over the bar";
  EXPECT_FALSE(pointer.handle(Phase::move, 800, 500, "left", video)) << "nothing held";
  EXPECT_FALSE(pointer.handle(Phase::press, 800, 500, "left", std::nullopt)) << "no picture";

  EXPECT_EQ(pointer.handle(Phase::press, 400, 300, "left", video), (G{K::pointerButtonDown, 0.25, 0.25, "left"}));
  EXPECT_FALSE(pointer.handle(Phase::press, 500, 500, "right", video)) << "second button";
  EXPECT_FALSE(pointer.handle(Phase::move, 400, 300, "left", video)) << "same point";
  EXPECT_EQ(pointer.handle(Phase::move, 1200, 700, "left", video), (G{K::pointerDragMove, 0.75, 0.75, "left"}));
  // Dragged past the picture's edge: held at the edge.
  EXPECT_EQ(pointer.handle(Phase::move, 1700, 10, "left", video), (G{K::pointerDragMove, 1.0, 0.0, "left"}));
  EXPECT_FALSE(pointer.handle(Phase::release, 1700, 10, "right", video)) << "not the held button";
  EXPECT_EQ(pointer.handle(Phase::release, 1700, 10, "left", video), (G{K::pointerButtonUp, 1.0, 0.0, "left"}));
  EXPECT_FALSE(pointer.holding());

  // A release after the picture went away still lets the button go.
  ASSERT_TRUE(pointer.handle(Phase::press, 800, 500, "right", video));
  EXPECT_EQ(pointer.handle(Phase::release, 800, 500, "right", std::nullopt),
            (G{K::pointerButtonUp, std::nullopt, std::nullopt, "right"}));
}

// A dispatcher whose sender records and finishes only when told.
struct DispatcherFixture {
  DispatcherFixture() {
    dispatcher = MacNativeControllerFallbackCommandDispatcher::create(
        main, [this](const Pending& p, std::function<void()> done) {
          sent.push_back(p);
          finish = std::move(done);
        });
  }
  void settle() { main.poll(); }
  IoContextMainExecutor main;
  std::shared_ptr<MacNativeControllerFallbackCommandDispatcher> dispatcher;
  std::vector<Pending> sent;
  std::function<void()> finish;
};

struct MergeCase {
  const char* name;
  std::vector<HostCommand> queued;  // after one command in flight
  std::vector<HostCommand> unsent;
};

const MergeCase kMerges[] = {
    {"ScrollsSumAndClamp", {scroll(10, -5), scroll(995, -2000)}, {scroll(1000, -1000)}},
    {"ScrollsKeepTheNewestPoint",
     {scroll(1, 2, CommandCoordinates{0.1, 0.1}), scroll(3, 4, CommandCoordinates{0.5, 0.5})},
     {scroll(4, 6, CommandCoordinates{0.5, 0.5})}},
    {"RelativeMovesSum", {move(3, 4), move(-1, 2)}, {move(2, 6)}},
    {"RelativeDragMovesSum", {dragMove(3, 4), dragMove(-1, 2)}, {dragMove(2, 6)}},
    {"AbsoluteDragMoveReplacesOlder",
     {dragMove(3, 4), PointerDragMoveCommand{point(0.5, 0.25), {}, {}, {}}},
     {PointerDragMoveCommand{point(0.5, 0.25), {}, {}, {}}}},
    {"TextUpTo1024BytesMerges",
     {text(std::string(1000, 'a')), text(std::string(24, 'b'))},
     {text(std::string(1000, 'a') + std::string(24, 'b'))}},
    {"TextOver1024BytesAppends",
     {text(std::string(1000, 'a')), text(std::string(25, 'b'))},
     {text(std::string(1000, 'a')), text(std::string(25, 'b'))}},
    {"DifferentKindsNeverMerge", {move(1, 1), dragMove(1, 1)}, {move(1, 1), dragMove(1, 1)}},
};

class DispatcherMergeTest : public testing::TestWithParam<MergeCase> {};

TEST_P(DispatcherMergeTest, PiledUpCommandsMergeIntoTheLastUnsent) {
  DispatcherFixture f;
  f.dispatcher->enqueue(click(), "s");
  f.settle();
  ASSERT_EQ(f.sent.size(), 1u);  // in flight: never changed
  for (const auto& command : GetParam().queued) f.dispatcher->enqueue(command, "s");
  std::vector<HostCommand> unsent;
  for (const auto& p : f.dispatcher->unsentCommands()) unsent.push_back(p.command);
  EXPECT_EQ(unsent, GetParam().unsent);
  // They leave one at a time, each after the previous finished.
  for (std::size_t i = 0; i < GetParam().unsent.size(); ++i) {
    f.finish();
    f.settle();
    ASSERT_EQ(f.sent.size(), i + 2);
    EXPECT_EQ(f.sent.back().command, GetParam().unsent[i]);
  }
  f.finish();
  f.settle();
  EXPECT_FALSE(f.dispatcher->draining());
}

INSTANTIATE_TEST_SUITE_P(Cases, DispatcherMergeTest, testing::ValuesIn(kMerges),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DispatcherTest, AnotherSessionEmptiesTheQueue) {
  DispatcherFixture f;
  f.dispatcher->enqueue(click(), "a");
  f.settle();
  f.dispatcher->enqueue(text("x"), "a");
  f.dispatcher->enqueue(KeyboardShortcutCommand{"c", {}, {}}, "b");
  const auto unsent = f.dispatcher->unsentCommands();
  ASSERT_EQ(unsent.size(), 1u);
  EXPECT_EQ(unsent[0].sessionId, "b");
}

TEST(DispatcherTest, FullQueueDropsOldestNonReleaseAndKeepsReleases) {
  DispatcherFixture f;
  f.dispatcher->enqueue(click(), "s");
  f.settle();
  for (int i = 0; i < 64; ++i) f.dispatcher->enqueue(i == 0 ? taggedRelease(i) : taggedClick(i), "s");
  f.dispatcher->enqueue(move(1, 1), "s");
  auto unsent = f.dispatcher->unsentCommands();
  ASSERT_EQ(unsent.size(), 64u);
  EXPECT_TRUE(isRelease(unsent[0].command));
  EXPECT_EQ(tag(unsent[1].command), "2");  // the click "1" went
  EXPECT_EQ(unsent.back().command, move(1, 1));

  DispatcherFixture g;
  g.dispatcher->enqueue(click(), "s");
  g.settle();
  for (int i = 0; i < 64; ++i) g.dispatcher->enqueue(taggedRelease(i), "s");
  g.dispatcher->enqueue(text("dropped"), "s");
  EXPECT_EQ(tag(g.dispatcher->unsentCommands().back().command), "63");
  g.dispatcher->enqueue(taggedRelease(64), "s");
  unsent = g.dispatcher->unsentCommands();
  ASSERT_EQ(unsent.size(), 64u);
  EXPECT_EQ(tag(unsent.front().command), "1");
  EXPECT_EQ(tag(unsent.back().command), "64");
}

// The bridge over a live session whose direct path takes or refuses.
struct BridgeFixture {
  explicit BridgeFixture(bool directTakes) {
    dispatcher = MacNativeControllerFallbackCommandDispatcher::create(
        main, [this](const Pending& p, std::function<void()> done) {
          fallback.push_back(p);
          done();
        });
    MacNativeControllerWindowInputBridge::Options o;
    o.activeSession = [this] { return session; };
    o.surfacePixelSizeProvider = [this] { return frameSize; };
    o.latestScreenFrameSize = [] { return std::optional<PixelSize>(); };
    o.captureGeometryProvider = [this] { return geometry; };
    o.surfaceSize = [] { return std::optional<std::pair<double, double>>({1000, 1000}); };
    o.directCommandSender = [this, directTakes](const std::string& id, const HostCommand& command) {
      direct.push_back({id, command});
      return directTakes;
    };
    o.dispatcher = dispatcher;
    bridge = std::make_unique<MacNativeControllerWindowInputBridge>(o);
  }
  IoContextMainExecutor main;
  std::optional<MacNativeBridgeSession> session = MacNativeBridgeSession{"s1", "active"};
  std::optional<PixelSize> frameSize = PixelSize{1920, 1080};
  std::optional<MacNativeVideoCaptureGeometry> geometry;
  std::shared_ptr<MacNativeControllerFallbackCommandDispatcher> dispatcher;
  std::unique_ptr<MacNativeControllerWindowInputBridge> bridge;
  std::vector<Pending> direct;
  std::vector<Pending> fallback;
};

MacNativeControllerInputMapper::LocalKeyPress typed(const char* chars) {
  MacNativeControllerInputMapper::LocalKeyPress press;
  press.keysym = 'a';
  press.text = chars;
  return press;
}

TEST(BridgeTest, KeysAreTakenOnlyWhenEnabledLiveAndMapped) {
  BridgeFixture f(true);
  EXPECT_FALSE(f.bridge->handleKeyDown(typed("a")));  // disabled
  f.bridge->setEnabled(true);
  EXPECT_TRUE(f.bridge->handleKeyDown(typed("a")));
  ASSERT_EQ(f.direct.size(), 1u);
  EXPECT_EQ(f.direct[0].command, text("a"));
  EXPECT_FALSE(f.bridge->handleKeyDown(typed("")));  // nothing to send: the window's
  f.session->status = "Active";
  EXPECT_FALSE(f.bridge->handleKeyDown(typed("a")));
}

TEST(BridgeTest, RefusedCommandsGoThroughTheFallback) {
  BridgeFixture f(false);
  f.bridge->setEnabled(true);
  EXPECT_TRUE(f.bridge->handleKeyDown(typed("a")));
  f.main.poll();
  ASSERT_EQ(f.fallback.size(), 1u);
  EXPECT_EQ(f.fallback[0].sessionId, "s1");
  EXPECT_EQ(f.fallback[0].command, text("a"));
}

TEST(BridgeTest, ScrollsOverTheLetterboxBarsStayWithTheWindow) {
  BridgeFixture f(true);
  f.bridge->setEnabled(true);
  MacNativeControllerInputMapper::LocalWheelTurn wheel = MacNativeControllerInputMapper::wheelTurn(0, 120, 0, 0);
  EXPECT_FALSE(f.bridge->handleScroll(wheel, 500, 100));  // above the 218.75 bar
  EXPECT_TRUE(f.bridge->handleScroll(wheel, 500, 500));
  f.frameSize.reset();
  EXPECT_FALSE(f.bridge->handleScroll(wheel, 500, 500));  // no size to fit
}

// The wheel names the host point under the person's pointer, through the
// capture crop, so the host scrolls the window there.
TEST(BridgeTest, ScrollsCarryThePointUnderThePointer) {
  BridgeFixture f(true);
  f.bridge->setEnabled(true);
  const MacNativeControllerInputMapper::LocalWheelTurn wheel = MacNativeControllerInputMapper::wheelTurn(0, 120, 0, 0);
  // 1920x1080 in the 1000x1000 surface: the picture spans y 218.75 ... 781.25.
  ASSERT_TRUE(f.bridge->handleScroll(wheel, 250, 781.25));
  // The crop's 4:3 picture spans y 125 ... 875 of the surface.
  f.geometry = MacNativeVideoCaptureGeometry{{100, 50, 800, 600}, {1600, 1200}};
  ASSERT_TRUE(f.bridge->handleScroll(wheel, 750, 500));
  ASSERT_EQ(f.direct.size(), 2u);
  const struct { double x, y; } expected[] = {{0.25, 1.0}, {(100 + 800 * 0.75) / 1600.0, (50 + 600 * 0.5) / 1200.0}};
  for (std::size_t i = 0; i < 2; ++i) {
    const auto* sent = std::get_if<ScrollCommand>(&f.direct[i].command);
    ASSERT_TRUE(sent) << i;
    EXPECT_EQ(sent->deltaY, MacNativeControllerInputMapper::kPointsPerWheelNotch) << i;
    ASSERT_TRUE(sent->at.normalized) << i;
    EXPECT_DOUBLE_EQ(sent->at.normalized->x, expected[i].x) << i;
    EXPECT_DOUBLE_EQ(sent->at.normalized->y, expected[i].y) << i;
  }
}

TEST(BridgeTest, ModelCommandsMapThroughTheCropAndReleasesPassWhileDisabled) {
  BridgeFixture f(true);
  f.geometry = MacNativeVideoCaptureGeometry{{100, 50, 800, 600}, {1600, 1200}};
  EXPECT_TRUE(f.bridge->handleModelCommand(PointerClickCommand{point(0.5, 0.5), {}, {}, {}}));
  EXPECT_TRUE(f.direct.empty());  // swallowed while disabled
  EXPECT_TRUE(f.bridge->handleModelCommand(PointerButtonCommand{false, point(0.5, 0.5), {}}));
  ASSERT_EQ(f.direct.size(), 1u);
  const auto* release = std::get_if<PointerButtonCommand>(&f.direct[0].command);
  ASSERT_TRUE(release && release->at.normalized);
  EXPECT_EQ(release->at.normalized->x, 0.3125);
  f.session.reset();
  EXPECT_FALSE(f.bridge->handleModelCommand(click()));
}

TEST(BridgeTest, DisablingKeepsOnlyQueuedButtonReleases) {
  BridgeFixture f(false);
  f.bridge->setEnabled(true);
  f.dispatcher->enqueue(PointerButtonCommand{true, {}, {}}, "s1");
  f.dispatcher->enqueue(move(1, 1), "s1");
  f.dispatcher->enqueue(PointerButtonCommand{false, {}, {}}, "s1");
  f.bridge->setEnabled(false);
  const auto unsent = f.dispatcher->unsentCommands();
  ASSERT_EQ(unsent.size(), 1u);
  EXPECT_TRUE(isRelease(unsent[0].command));
}

}  // namespace
}  // namespace vantrel

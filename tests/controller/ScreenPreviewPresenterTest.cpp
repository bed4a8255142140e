#include "controller/screens/ScreenPreviewPresenter.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

using PreviewKind = PreviewPointerAction::Kind;
using PreviewActions = std::vector<PreviewPointerAction>;

ScreenFrame previewFrame(std::int64_t width, std::int64_t height, std::int64_t byteLength = 4096) {
  ScreenFrame frame;
  frame.width = width;
  frame.height = height;
  frame.displayWidth = width * 2;
  frame.displayHeight = height * 2;
  frame.byteLength = byteLength;
  return frame;
}

TEST(ScreenPreviewGeometryTest, LetterboxesAndNormalizesHalfOpen) {
  // A 2:1 picture in a 400 x 400 view sits 100 points below the top, 200 tall.
  const auto wide = previewPictureRect(400, 400, previewFrame(800, 400));
  ASSERT_EQ(wide, (MacNativeSurfaceRect{0, 100, 400, 200}));
  // A 1:2 picture in a 400 x 100 view: 50 wide, 175 in from the left.
  ASSERT_EQ(previewPictureRect(400, 100, previewFrame(100, 200)), (MacNativeSurfaceRect{175, 0, 50, 100}));

  const struct {
    PreviewPoint at;
    std::optional<PreviewPoint> normalized;
  } cases[] = {
      {{0, 100}, PreviewPoint{0, 0}},        // top left corner is on the picture
      {{200, 200}, PreviewPoint{0.5, 0.5}},  // centre
      {{399.9, 299.9}, PreviewPoint{399.9 / 400, 199.9 / 200}},
      {{400, 200}, std::nullopt},   // right edge is off it
      {{200, 300}, std::nullopt},   // bottom edge is off it
      {{200, 99.9}, std::nullopt},  // the bar above
      {{-0.1, 200}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = previewNormalizedPoint(wide, c.at);
    ASSERT_EQ(got.has_value(), c.normalized.has_value()) << c.at.x << "," << c.at.y;
    if (got) {
      EXPECT_DOUBLE_EQ(got->x, c.normalized->x);
      EXPECT_DOUBLE_EQ(got->y, c.normalized->y);
    }
  }
}

// A frame record with a zero side would divide by zero: it is no frame.
TEST(ScreenPreviewGeometryTest, ZeroSizedFramesAndViewsHaveNoPicture) {
  EXPECT_FALSE(previewPictureRect(400, 300, std::nullopt));
  EXPECT_FALSE(previewPictureRect(400, 300, previewFrame(0, 1080)));
  EXPECT_FALSE(previewPictureRect(400, 300, previewFrame(1920, 0)));
  EXPECT_FALSE(previewPictureRect(0, 300, previewFrame(1920, 1080)));
  EXPECT_FALSE(previewNormalizedPoint(std::nullopt, {10, 10}));
  EXPECT_FALSE(previewCaption(previewFrame(0, 1080)));
  EXPECT_FALSE(previewCaption(std::nullopt));
}

TEST(ScreenPreviewGeometryTest, CaptionShowsDisplaySizeAndWholeKilobytes) {
  const struct {
    std::int64_t bytes;
    const char* text;
  } cases[] = {{0, "1 KB"}, {500, "1 KB"}, {2047, "1 KB"}, {2048, "2 KB"}, {1048576, "1024 KB"}};
  for (const auto& c : cases) {
    const auto caption = previewCaption(previewFrame(960, 540, c.bytes));
    ASSERT_TRUE(caption);
    EXPECT_EQ(caption->displaySize, "1920x1080");
    EXPECT_EQ(caption->byteSize, c.text) << c.bytes;
  }
}

// The view is 400 x 400 showing a 2:1 frame: the picture spans y 100 ... 300.
struct PreviewDragFixture : ::testing::Test {
  PreviewDragEvent at(PreviewPoint start, PreviewPoint current) const { return {start, current, 400, 400}; }
  PreviewPointerContext context(PointerMode pointer, ClickMode click, bool frame = true) const {
    return {pointer, click, frame ? std::optional<ScreenFrame>(previewFrame(800, 400)) : std::nullopt};
  }
  ScreenPreviewDrag drag;
};

TEST_F(PreviewDragFixture, EndOfADragWithoutHeldButton) {
  const struct {
    const char* name;
    PointerMode pointer;
    ClickMode click;
    bool frame;
    PreviewPoint start;
    PreviewPoint end;
    PreviewActions sent;
  } cases[] = {
      {"direct tap",
       PointerMode::screen,
       ClickMode::click,
       true,
       {200, 200},
       {203, 200},
       {{PreviewKind::clickAtPoint, PreviewPoint{0.5, 0.5}}}},
      {"7.9 points is a tap",
       PointerMode::screen,
       ClickMode::doubleClick,
       true,
       {100, 150},
       {107.9, 150},
       {{PreviewKind::clickAtPoint, PreviewPoint{0.25, 0.25}}}},
      {"8 points drags",
       PointerMode::screen,
       ClickMode::rightClick,
       true,
       {100, 150},
       {108, 150},
       {{PreviewKind::dragBetween, PreviewPoint{0.25, 0.25}, PreviewPoint{0.27, 0.25}}}},
      {"tap on the bar", PointerMode::screen, ClickMode::click, true, {200, 50}, {200, 50}, {}},
      {"drag off the picture", PointerMode::screen, ClickMode::click, true, {200, 200}, {200, 350}, {}},
      {"no frame yet", PointerMode::screen, ClickMode::click, false, {200, 200}, {200, 200}, {}},
      {"trackpad tap on the bar",
       PointerMode::trackpad,
       ClickMode::click,
       true,
       {200, 50},
       {200, 50},
       {{PreviewKind::clickInPlace}}},
      {"trackpad tap without frame",
       PointerMode::trackpad,
       ClickMode::rightClick,
       false,
       {5, 5},
       {5, 5},
       {{PreviewKind::clickInPlace}}},
      {"trackpad swipe",
       PointerMode::trackpad,
       ClickMode::click,
       true,
       {100, 100},
       {120, 100},
       {{PreviewKind::pointerMove, {}, {}, PreviewPoint{20, 0}}}},
      // Drag mode that never held the button: one relative drag.
      {"trackpad drag mode, no change seen",
       PointerMode::trackpad,
       ClickMode::drag,
       true,
       {100, 100},
       {100, 130},
       {{PreviewKind::dragDelta, {}, {}, PreviewPoint{0, 30}}}},
  };
  for (const auto& c : cases) {
    ScreenPreviewDrag fresh;
    EXPECT_EQ(fresh.ended(at(c.start, c.end), context(c.pointer, c.click, c.frame)), c.sent) << c.name;
  }
}

TEST_F(PreviewDragFixture, ChangesSendNothingOutsideDragMode) {
  EXPECT_EQ(drag.changed(at({100, 150}, {180, 150}), context(PointerMode::screen, ClickMode::click)), PreviewActions{});
  EXPECT_EQ(drag.changed(at({100, 150}, {180, 150}), context(PointerMode::trackpad, ClickMode::doubleClick)),
            PreviewActions{});
  EXPECT_FALSE(drag.trackpadMouseDragActive || drag.directMouseDragActive);
}

TEST_F(PreviewDragFixture, DirectDragHoldsFromItsStartAndLetsGoOffThePicture) {
  const auto ctx = context(PointerMode::screen, ClickMode::drag);
  EXPECT_EQ(drag.changed(at({100, 150}, {105, 150}), ctx), PreviewActions{}) << "under 8 points";
  EXPECT_EQ(drag.changed(at({100, 150}, {108, 150}), ctx),
            (PreviewActions{{PreviewKind::buttonDown, PreviewPoint{0.25, 0.25}},
                            {PreviewKind::dragMoveTo, PreviewPoint{0.27, 0.25}}}));
  EXPECT_TRUE(drag.directMouseDragActive);
  EXPECT_EQ(drag.changed(at({100, 150}, {200, 200}), ctx),
            (PreviewActions{{PreviewKind::dragMoveTo, PreviewPoint{0.5, 0.5}}}));
  EXPECT_EQ(drag.changed(at({100, 150}, {200, 320}), ctx), PreviewActions{}) << "current point off the picture";
  EXPECT_EQ(drag.ended(at({100, 150}, {200, 350}), ctx), (PreviewActions{{PreviewKind::buttonUp}}));
  EXPECT_FALSE(drag.directMouseDragActive);

  ScreenPreviewDrag onPicture;
  onPicture.changed(at({100, 150}, {120, 150}), ctx);
  EXPECT_EQ(onPicture.ended(at({100, 150}, {200, 200}), ctx),
            (PreviewActions{{PreviewKind::buttonUp, PreviewPoint{0.5, 0.5}}}));
}

TEST_F(PreviewDragFixture, TrackpadDragSendsStepsAndDropsShortOnes) {
  const auto ctx = context(PointerMode::trackpad, ClickMode::drag, false);
  EXPECT_EQ(drag.changed(at({0, 0}, {3, 4}), ctx), PreviewActions{}) << "5 points";
  // The first move carries the whole translation so far.
  EXPECT_EQ(drag.changed(at({0, 0}, {6, 8}), ctx),
            (PreviewActions{{PreviewKind::buttonDown}, {PreviewKind::dragMoveBy, {}, {}, PreviewPoint{6, 8}}}));
  EXPECT_EQ(drag.changed(at({0, 0}, {6.3, 8}), ctx), PreviewActions{}) << "0.3 points dropped";
  // Measured from the dropped step, not carried over from before it.
  const auto next = drag.changed(at({0, 0}, {7, 8}), ctx);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].kind, PreviewKind::dragMoveBy);
  EXPECT_NEAR(next[0].by.x, 0.7, 1e-9);
  EXPECT_EQ(next[0].by.y, 0);
  EXPECT_EQ(drag.ended(at({0, 0}, {7, 8}), ctx), (PreviewActions{{PreviewKind::buttonUp}}));
  EXPECT_FALSE(drag.trackpadMouseDragActive);
  EXPECT_EQ(drag.trackpadMouseDragLastTranslation, (PreviewPoint{0, 0}));
}

TEST_F(PreviewDragFixture, DisappearingLetsAHeldButtonGoOnce) {
  EXPECT_EQ(drag.disappeared(), PreviewActions{});
  drag.changed(at({100, 150}, {120, 150}), context(PointerMode::screen, ClickMode::drag));
  EXPECT_EQ(drag.disappeared(), (PreviewActions{{PreviewKind::buttonUp}}));
  EXPECT_EQ(drag.disappeared(), PreviewActions{});

  drag.changed(at({0, 0}, {10, 0}), context(PointerMode::trackpad, ClickMode::drag));
  EXPECT_EQ(drag.disappeared(), (PreviewActions{{PreviewKind::buttonUp}}));
  EXPECT_EQ(drag.trackpadMouseDragLastTranslation, (PreviewPoint{10, 0})) << "kept as it was";
}

}  // namespace
}  // namespace vantrel

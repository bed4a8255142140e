#pragma once
// The inline preview of the host's screen: where the fallback frame sits in
// the view, which view points land on it and where, the caption over it,
// and what a drag on the view sends in each pointer and click mode. A frame
// record with a zero width or height counts as no frame.

#include <optional>
#include <string>
#include <vector>

#include "controller/model/ModelTypes.h"
#include "controller/viewer/WindowInputBridge.h"
#include "core/model/Commands.h"

namespace vantrel {

struct PreviewPoint {
  double x = 0;
  double y = 0;
  friend bool operator==(const PreviewPoint&, const PreviewPoint&) = default;
};

// The picture letterboxed and centred in a view of that size; absent without
// a usable frame or view.
std::optional<MacNativeSurfaceRect> previewPictureRect(double viewWidth, double viewHeight,
                                                       const std::optional<ScreenFrame>& frame);
// 0 ... <1 from the picture's top left corner; absent off the picture
// (its right and bottom edges are off it).
std::optional<PreviewPoint> previewNormalizedPoint(const std::optional<MacNativeSurfaceRect>& picture, PreviewPoint at);

// The strip over the picture: "1920x1080" and the size in whole KB, at least 1.
struct PreviewCaption {
  std::string displaySize;
  std::string byteSize;
  friend bool operator==(const PreviewCaption&, const PreviewCaption&) = default;
};
// Absent when there is no usable frame: the view waits for one.
std::optional<PreviewCaption> previewCaption(const std::optional<ScreenFrame>& frame);
inline constexpr const char* kPreviewWaitingText = "Waiting for screen";

// One model operation a drag asks for. Points are normalized to the host's
// display; translations are in view points (the model scales them).
struct PreviewPointerAction {
  enum class Kind {
    buttonDown,    // `at`, or the host's pointer position
    buttonUp,      // `at`, or the host's pointer position
    dragMoveTo,    // `at`
    dragMoveBy,    // `by`
    clickAtPoint,  // `at`
    clickInPlace,
    dragBetween,  // `at` to `to`
    pointerMove,  // `by`
    dragDelta,    // `by`
  };
  Kind kind = Kind::clickInPlace;
  std::optional<PreviewPoint> at;
  std::optional<PreviewPoint> to;
  PreviewPoint by;
  friend bool operator==(const PreviewPointerAction&, const PreviewPointerAction&) = default;
};

// A drag's locations in view points; the view size is read at each event.
struct PreviewDragEvent {
  PreviewPoint start;
  PreviewPoint current;
  double viewWidth = 0;
  double viewHeight = 0;
};

// The modes and frame as the model has them when the event comes.
struct PreviewPointerContext {
  PointerMode pointerMode = PointerMode::screen;
  ClickMode clickMode = ClickMode::click;
  std::optional<ScreenFrame> frame;
};

// The view's drag state: whether the host's left button is held by a
// trackpad or a direct drag, and the translation at the last trackpad step.
struct ScreenPreviewDrag {
  bool trackpadMouseDragActive = false;
  PreviewPoint trackpadMouseDragLastTranslation;
  bool directMouseDragActive = false;

  std::vector<PreviewPointerAction> changed(const PreviewDragEvent& event, const PreviewPointerContext& context);
  std::vector<PreviewPointerAction> ended(const PreviewDragEvent& event, const PreviewPointerContext& context);
  // The view goes: a held button is let go where the host's pointer is.
  std::vector<PreviewPointerAction> disappeared();
};

// Below this many points a drag is a tap, and a held drag does not start.
inline constexpr double kPreviewTapDistance = 8;
// Trackpad steps shorter than this are dropped, not carried over.
inline constexpr double kPreviewMinimumStep = 0.5;

}  // namespace vantrel

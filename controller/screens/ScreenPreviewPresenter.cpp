#include "controller/screens/ScreenPreviewPresenter.h"

#include <algorithm>
#include <cmath>

namespace vantrel {
namespace {

using Kind = PreviewPointerAction::Kind;

double length(PreviewPoint p) { return std::sqrt(p.x * p.x + p.y * p.y); }
PreviewPoint minus(PreviewPoint a, PreviewPoint b) { return {a.x - b.x, a.y - b.y}; }

std::optional<PreviewPoint> normalized(const PreviewDragEvent& event, const PreviewPointerContext& context,
                                       PreviewPoint at) {
  return previewNormalizedPoint(previewPictureRect(event.viewWidth, event.viewHeight, context.frame), at);
}

}  // namespace

std::optional<MacNativeSurfaceRect> previewPictureRect(double viewWidth, double viewHeight,
                                                       const std::optional<ScreenFrame>& frame) {
  if (!frame) return std::nullopt;
  return aspectFitRect(viewWidth, viewHeight, static_cast<double>(frame->width), static_cast<double>(frame->height));
}

std::optional<PreviewPoint> previewNormalizedPoint(const std::optional<MacNativeSurfaceRect>& picture,
                                                   PreviewPoint at) {
  if (!picture) return std::nullopt;
  const double maxX = picture->x + picture->width;
  const double maxY = picture->y + picture->height;
  if (!(at.x >= picture->x && at.x < maxX && at.y >= picture->y && at.y < maxY)) return std::nullopt;
  return PreviewPoint{(at.x - picture->x) / picture->width, (at.y - picture->y) / picture->height};
}

std::optional<PreviewCaption> previewCaption(const std::optional<ScreenFrame>& frame) {
  if (!frame || frame->width <= 0 || frame->height <= 0) return std::nullopt;
  return PreviewCaption{std::to_string(frame->displayWidth) + "x" + std::to_string(frame->displayHeight),
                        std::to_string(std::max<std::int64_t>(frame->byteLength / 1024, 1)) + " KB"};
}

std::vector<PreviewPointerAction> ScreenPreviewDrag::changed(const PreviewDragEvent& event,
                                                             const PreviewPointerContext& context) {
  if (context.clickMode != ClickMode::drag) return {};
  const PreviewPoint t = minus(event.current, event.start);
  std::vector<PreviewPointerAction> actions;
  if (context.pointerMode == PointerMode::trackpad) {
    if (length(t) < kPreviewTapDistance) return {};
    if (!trackpadMouseDragActive) {
      trackpadMouseDragActive = true;
      trackpadMouseDragLastTranslation = {};
      actions.push_back({Kind::buttonDown});
    }
    const PreviewPoint step = minus(t, trackpadMouseDragLastTranslation);
    trackpadMouseDragLastTranslation = t;
    if (length(step) >= kPreviewMinimumStep) actions.push_back({Kind::dragMoveBy, {}, {}, step});
    return actions;
  }
  const auto from = normalized(event, context, event.start);
  const auto to = normalized(event, context, event.current);
  if (!from || !to || length(t) < kPreviewTapDistance) return {};
  if (!directMouseDragActive) {
    directMouseDragActive = true;
    actions.push_back({Kind::buttonDown, from});
  }
  actions.push_back({Kind::dragMoveTo, to});
  return actions;
}

std::vector<PreviewPointerAction> ScreenPreviewDrag::ended(const PreviewDragEvent& event,
                                                           const PreviewPointerContext& context) {
  const PreviewPoint t = minus(event.current, event.start);
  const bool tap = length(t) < kPreviewTapDistance;
  if (context.clickMode == ClickMode::drag) {
    if (context.pointerMode == PointerMode::trackpad && trackpadMouseDragActive) {
      trackpadMouseDragActive = false;
      trackpadMouseDragLastTranslation = {};
      return {{Kind::buttonUp}};
    }
    if (directMouseDragActive) {
      directMouseDragActive = false;
      return {{Kind::buttonUp, normalized(event, context, event.current)}};
    }
  }
  if (context.pointerMode == PointerMode::screen) {
    const auto from = normalized(event, context, event.start);
    const auto to = normalized(event, context, event.current);
    if (!from || !to) return {};
    if (tap) return {{Kind::clickAtPoint, from}};
    return {{Kind::dragBetween, from, to}};
  }
  if (tap) return {{Kind::clickInPlace}};
  if (context.clickMode != ClickMode::drag) return {{Kind::pointerMove, {}, {}, t}};
  return {{Kind::dragDelta, {}, {}, t}};
}

std::vector<PreviewPointerAction> ScreenPreviewDrag::disappeared() {
  std::vector<PreviewPointerAction> actions;
  if (trackpadMouseDragActive || directMouseDragActive) actions.push_back({Kind::buttonUp});
  trackpadMouseDragActive = false;
  directMouseDragActive = false;
  return actions;
}

}  // namespace vantrel

#include "controller/screens/ClickModeToolbar.h"

#include "controller/model/VantrelAppModel.h"

namespace vantrel {

ClickMode withoutTransientClickMode(ClickMode mode) {
  return mode == ClickMode::rightClick || mode == ClickMode::drag ? ClickMode::click : mode;
}

void resetTransientClickMode(VantrelAppModel& model) {
  model.clickMode.set(withoutTransientClickMode(model.clickMode.peek()));
}

ClickMode switchedClickMode(ClickMode mode) {
  return withoutTransientClickMode(mode) == ClickMode::doubleClick ? ClickMode::click : ClickMode::doubleClick;
}

void switchClickMode(VantrelAppModel& model) {
  resetTransientClickMode(model);
  model.clickMode.set(switchedClickMode(model.clickMode.peek()));
}

ClickModePresentation presentClickMode(ClickMode mode) {
  switch (mode) {
    case ClickMode::click: return {"Click", "cursorarrow.click", false};
    case ClickMode::doubleClick: return {"Double", "cursorarrow.rays", true};
    case ClickMode::rightClick: return {"Right", "contextualmenu.and.cursorarrow", false};
    case ClickMode::drag: return {"Drag", "hand.draw", false};
  }
  return {};
}

PointerModePresentation presentPointerMode(PointerMode mode) {
  if (mode == PointerMode::trackpad) return {"Trackpad", "rectangle.and.hand.point.up.left", false};
  return {"Direct Touch", "hand.point.up.left", true};
}

PointerMode toggledPointerMode(PointerMode mode) {
  return mode == PointerMode::screen ? PointerMode::trackpad : PointerMode::screen;
}

}  // namespace vantrel

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "controller/model/VantrelAppModel.h"
#include "controller/screens/ClickModeToolbar.h"
#include "controller/screens/KeyToolbars.h"
#include "controller/screens/SessionControlsPresenter.h"
#include "tests/controller/ControllerHarness.h"

namespace vantrel {
namespace {

TEST(ClickModeToolbarTest, SwitchAlternatesAndLeavesOneShotModesForDoubleClick) {
  const struct {
    ClickMode before;
    ClickMode reset;
    ClickMode afterTap;
  } cases[] = {
      {ClickMode::click, ClickMode::click, ClickMode::doubleClick},
      {ClickMode::doubleClick, ClickMode::doubleClick, ClickMode::click},
      {ClickMode::rightClick, ClickMode::click, ClickMode::doubleClick},
      {ClickMode::drag, ClickMode::click, ClickMode::doubleClick},
  };
  test::ControllerHarness harness;
  auto& model = harness.make();
  for (const auto& c : cases) {
    EXPECT_EQ(withoutTransientClickMode(c.before), c.reset);
    model.clickMode.set(c.before);
    resetTransientClickMode(model);
    EXPECT_EQ(model.clickMode.peek(), c.reset);
    model.clickMode.set(c.before);
    switchClickMode(model);
    EXPECT_EQ(model.clickMode.peek(), c.afterTap) << rawValue(c.before);
  }
}

TEST(ClickModeToolbarTest, ModesReadAsTextSymbolAndTint) {
  EXPECT_EQ(presentClickMode(ClickMode::click), (ClickModePresentation{"Click", "cursorarrow.click", false}));
  EXPECT_EQ(presentClickMode(ClickMode::doubleClick), (ClickModePresentation{"Double", "cursorarrow.rays", true}));
  EXPECT_EQ(presentClickMode(ClickMode::rightClick),
            (ClickModePresentation{"Right", "contextualmenu.and.cursorarrow", false}));
  EXPECT_EQ(presentClickMode(ClickMode::drag), (ClickModePresentation{"Drag", "hand.draw", false}));

  EXPECT_EQ(presentPointerMode(PointerMode::screen),
            (PointerModePresentation{"Direct Touch", "hand.point.up.left", true}));
  EXPECT_EQ(presentPointerMode(PointerMode::trackpad),
            (PointerModePresentation{"Trackpad", "rectangle.and.hand.point.up.left", false}));
  EXPECT_EQ(toggledPointerMode(PointerMode::screen), PointerMode::trackpad);
  EXPECT_EQ(toggledPointerMode(PointerMode::trackpad), PointerMode::screen);
}

TEST(KeyToolbarsTest, LatchedModifiersLightTheirButtonsAndEnableClear) {
  const std::vector<std::pair<std::string, std::string>> modifiers{
      {"command", "command"}, {"option", "option"}, {"control", "control"}, {"shift", "shift"}};
  const struct {
    std::vector<std::string> active;
    std::vector<bool> latched;
    bool clear;
  } cases[] = {
      {{}, {false, false, false, false}, false},
      {{"shift", "command"}, {true, false, false, true}, true},
      // A name no button carries still counts for the clear button.
      {{"function"}, {false, false, false, false}, true},
  };
  for (const auto& c : cases) {
    const auto toolbar = presentModifierToolbar(modifiers, c.active);
    ASSERT_EQ(toolbar.buttons.size(), modifiers.size());
    for (std::size_t i = 0; i < modifiers.size(); ++i) {
      EXPECT_EQ(toolbar.buttons[i].name, modifiers[i].first);
      EXPECT_EQ(toolbar.buttons[i].latched, c.latched[i]) << modifiers[i].first;
    }
    EXPECT_EQ(toolbar.clearEnabled, c.clear);
  }
}

// Every key of the detail screen's row says what it sends; no key is left
// to its glyph alone.
TEST(KeyToolbarsTest, EverySpecialKeyHasAName) {
  std::set<std::string> labels;
  for (const auto& [name, symbol] : kSpecialKeys) {
    const std::string label = specialKeyLabel(name);
    EXPECT_FALSE(label.empty()) << name;
    EXPECT_NE(label, symbol) << "a symbol name is no label";
    labels.insert(label);
  }
  EXPECT_EQ(labels.size(), kSpecialKeys.size()) << "two keys read alike";
  EXPECT_EQ(specialKeyLabel("escape"), "Esc");
  EXPECT_EQ(specialKeyLabel("f5"), "f5");
}

}  // namespace
}  // namespace vantrel

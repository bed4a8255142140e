#pragma once
// The preview's small pointer controls: the click-mode switch (rail and
// toolbar), the pointer-mode toggle and the two scroll nudges. Right click
// and drag are one-shot modes these controls never set; they fall back to a
// single click when a control comes on screen or is tapped.

#include <array>
#include <cstdint>
#include <string_view>

#include "controller/model/ModelTypes.h"

namespace vantrel {

class VantrelAppModel;

// Right click and drag become click; click and double click stay.
ClickMode withoutTransientClickMode(ClickMode mode);
// The same on the model; it notifies only when the mode changes.
void resetTransientClickMode(VantrelAppModel& model);

// What a tap on the switch leaves: click after double click, else double
// click (one-shot modes are reset first, so they give double click).
ClickMode switchedClickMode(ClickMode mode);
// Resets, then switches: the tap's whole effect on the model.
void switchClickMode(VantrelAppModel& model);

struct ClickModePresentation {
  std::string_view text;  // also the rail's accessibility value
  std::string_view symbol;
  bool emphasized = false;  // double click: blue glyph with a glow, accent tint
  friend bool operator==(const ClickModePresentation&, const ClickModePresentation&) = default;
};
ClickModePresentation presentClickMode(ClickMode mode);

struct PointerModePresentation {
  std::string_view text;  // also the accessibility value
  std::string_view symbol;
  bool accent = false;  // direct touch is tinted with the accent colour
  friend bool operator==(const PointerModePresentation&, const PointerModePresentation&) = default;
};
PointerModePresentation presentPointerMode(PointerMode mode);
PointerMode toggledPointerMode(PointerMode mode);

struct ScrollNudge {
  std::string_view title;
  std::string_view symbol;
  std::int64_t deltaX = 0;
  std::int64_t deltaY = 0;
};
inline constexpr std::array<ScrollNudge, 2> kScrollNudges{{
    {"Scroll Up", "arrow.up", 0, 280},
    {"Scroll Down", "arrow.down", 0, -280},
}};

}  // namespace vantrel

#pragma once
// The named items of a Qt Quick scene as a person would find them on the
// screen: identifier, rectangle in window coordinates, whether it takes
// input, and its text. Used to check what a render drew and to let
// automation click a control by its identifier.

#include <QRectF>
#include <string>
#include <vector>

class QQuickItem;

namespace vantrel {

struct SceneItem {
  std::string name;
  QRectF rect;
  bool enabled = true;
  std::string text;
};

// Visible items with an objectName under `root`, in drawing order.
std::vector<SceneItem> dumpScene(const QQuickItem* root);

// One line each: "name x y width height enabled|disabled text" (rounded
// integers; the text's line breaks as spaces).
std::string sceneText(const std::vector<SceneItem>& items);

}  // namespace vantrel

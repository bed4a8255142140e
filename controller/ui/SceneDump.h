#pragma once
// What a Qt Quick scene shows, as a person would find it on the screen: each
// visible item with a name or a text, its rectangle in window coordinates,
// whether it takes input, and its text. Used to check what a render drew and
// to let automation click a control by its name.

#include <QRectF>
#include <QString>
#include <string>
#include <vector>

class QQuickItem;

namespace vantrel {

struct SceneItem {
  QString name;
  QRectF rect;
  bool enabled = true;
  QString text;
};

// In drawing order (depth first, children by z).
std::vector<SceneItem> dumpScene(const QQuickItem* root);

// The named items, one line each: "name x y width height enabled|disabled
// text" (rounded integers; the text's line breaks as spaces).
std::string sceneText(const std::vector<SceneItem>& items);

}  // namespace vantrel

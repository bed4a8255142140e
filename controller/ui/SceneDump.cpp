#include "controller/ui/SceneDump.h"

#include <QQuickItem>
#include <algorithm>
#include <cmath>

namespace vantrel {
namespace {

void collect(const QQuickItem* item, std::vector<SceneItem>& items) {
  if (!item->isVisible() || item->opacity() <= 0.0) return;
  const QVariant text = item->property("text");
  const QString shown = text.canConvert<QString>() ? text.toString() : QString();
  if (!item->objectName().isEmpty() || !shown.isEmpty()) {
    items.push_back({item->objectName(), item->mapRectToScene(QRectF(0, 0, item->width(), item->height())),
                     item->isEnabled(), shown});
  }
  QList<QQuickItem*> children = item->childItems();
  std::stable_sort(children.begin(), children.end(),
                   [](const QQuickItem* a, const QQuickItem* b) { return a->z() < b->z(); });
  for (const QQuickItem* child : children) collect(child, items);
}

}  // namespace

std::vector<SceneItem> dumpScene(const QQuickItem* root) {
  std::vector<SceneItem> items;
  if (root) collect(root, items);
  return items;
}

std::string sceneText(const std::vector<SceneItem>& items) {
  std::string text;
  for (const SceneItem& item : items) {
    if (item.name.isEmpty() || item.rect.isEmpty()) continue;
    text += item.name.toStdString();
    for (qreal value : {item.rect.x(), item.rect.y(), item.rect.width(), item.rect.height()}) {
      text += ' ';
      text += std::to_string(std::lround(value));
    }
    text += item.enabled ? " enabled" : " disabled";
    if (!item.text.isEmpty()) text += ' ' + item.text.simplified().toStdString();
    text += '\n';
  }
  return text;
}

}  // namespace vantrel

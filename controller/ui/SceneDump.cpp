#include "controller/ui/SceneDump.h"

#include <QQmlProperty>
#include <QQuickItem>
#include <cmath>

namespace vantrel {
namespace {

void collect(const QQuickItem* item, std::vector<SceneItem>& items) {
  if (!item->isVisible() || item->opacity() <= 0.0) return;
  if (!item->objectName().isEmpty() && item->width() > 0 && item->height() > 0) {
    SceneItem entry;
    entry.name = item->objectName().toStdString();
    entry.rect = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    entry.enabled = item->isEnabled();
    const QVariant text = QQmlProperty::read(const_cast<QQuickItem*>(item), QStringLiteral("text"));
    if (text.isValid()) entry.text = text.toString().simplified().toStdString();
    items.push_back(std::move(entry));
  }
  for (const QQuickItem* child : item->childItems()) collect(child, items);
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
    text += item.name;
    for (qreal value : {item.rect.x(), item.rect.y(), item.rect.width(), item.rect.height()}) {
      text += ' ';
      text += std::to_string(std::lround(value));
    }
    text += item.enabled ? " enabled" : " disabled";
    if (!item.text.empty()) text += ' ' + item.text;
    text += '\n';
  }
  return text;
}

}  // namespace vantrel

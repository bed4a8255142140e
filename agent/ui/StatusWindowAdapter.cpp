#include "agent/ui/StatusWindowAdapter.h"

#include <QQmlEngine>
#include <utility>

#include "agent/status/StatusWindowModel.h"
#include "agent/ui/QtText.h"

namespace vantrel {

// The status window's fixed colours.
QString statusPaletteColor(StatusColor color) {
  switch (color) {
    case StatusColor::label: return QStringLiteral("#1d1d1f");
    case StatusColor::secondary: return QStringLiteral("#6e6e73");
    case StatusColor::tertiary: return QStringLiteral("#a1a1a6");
    case StatusColor::blue: return QStringLiteral("#0a84ff");
    case StatusColor::green: return QStringLiteral("#248a3d");
    case StatusColor::orange: return QStringLiteral("#c93400");
    case StatusColor::red: return QStringLiteral("#d70015");
    case StatusColor::magenta: return QStringLiteral("#bf40bf");
  }
  return QStringLiteral("#1d1d1f");
}

void StatusWindowEntry::set(QString text, QString color, bool hidden, bool enabled) {
  if (text == text_ && color == color_ && hidden == hidden_ && enabled == enabled_) return;
  text_ = std::move(text);
  color_ = std::move(color);
  hidden_ = hidden;
  enabled_ = enabled;
  Q_EMIT changed();
}

StatusWindowAdapter::StatusWindowAdapter(QObject* parent)
    : QObject(parent), model_(std::make_unique<StatusWindowModel>()) {}

StatusWindowAdapter::~StatusWindowAdapter() = default;

void StatusWindowAdapter::setModel(const StatusWindowModel& model) {
  // The window shares its thread with the local API: an unchanged model
  // costs one comparison, and a changed one touches only what changed.
  if (model == *model_) return;
  const StatusWindowModel previous = std::exchange(*model_, model);
  auto differs = [](const auto& before, const auto& now, const std::string& name) {
    auto was = before.find(name);
    auto is = now.find(name);
    if (was == before.end() || is == now.end()) return (was == before.end()) != (is == now.end());
    return !(was->second == is->second);
  };
  for (auto& [name, entry] : labels_) {
    if (differs(previous.labels, model_->labels, name)) showLabel(name, *entry);
  }
  for (auto& [action, entry] : buttons_) {
    if (differs(previous.buttons, model_->buttons, action)) showButton(action, *entry);
  }
  Q_EMIT changed();
}

StatusWindowEntry* StatusWindowAdapter::entry(Entries& entries, std::string name) {
  auto found = entries.find(name);
  if (found != entries.end()) return found->second;
  auto* created = new StatusWindowEntry(this);
  // Handed to QML from a method call: it stays ours.
  QQmlEngine::setObjectOwnership(created, QQmlEngine::CppOwnership);
  return entries.emplace(std::move(name), created).first->second;
}

StatusWindowEntry* StatusWindowAdapter::label(const QString& name) {
  StatusWindowEntry* found = entry(labels_, name.toStdString());
  showLabel(name.toStdString(), *found);
  return found;
}

StatusWindowEntry* StatusWindowAdapter::button(const QString& action) {
  StatusWindowEntry* found = entry(buttons_, action.toStdString());
  showButton(action.toStdString(), *found);
  return found;
}

void StatusWindowAdapter::showLabel(const std::string& name, StatusWindowEntry& entry) const {
  auto found = model_->labels.find(name);
  if (found == model_->labels.end()) {
    entry.set({}, statusPaletteColor(StatusColor::label), true, false);
    return;
  }
  const StatusWindowLabel& label = found->second;
  entry.set(qtText(label.text), statusPaletteColor(label.color), label.hidden, true);
}

void StatusWindowAdapter::showButton(const std::string& action, StatusWindowEntry& entry) const {
  auto found = model_->buttons.find(action);
  if (found == model_->buttons.end()) {
    entry.set({}, {}, true, false);
    return;
  }
  const StatusWindowButton& button = found->second;
  entry.set(qtText(button.title), {}, false, button.enabled);
}

bool StatusWindowAdapter::permissionSetupVisible() const { return model_->permissionSetupPanelVisible; }

bool StatusWindowAdapter::appContentVisible() const { return model_->appContentVisible; }

QString StatusWindowAdapter::accent() const { return statusPaletteColor(model_->readinessAccent); }

void StatusWindowAdapter::act(const QString& action) {
  if (onAction) onAction(action.toStdString());
}

}  // namespace vantrel

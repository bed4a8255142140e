#include "agent/ui/StatusWindowAdapter.h"

#include "agent/status/StatusWindowModel.h"
#include "agent/ui/QtText.h"

namespace vantrel {

namespace {

// The status window's fixed colours.
QString paletteColor(StatusColor color) {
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

}  // namespace

void StatusWindowAdapter::setModel(const StatusWindowModel& model) {
  labels_.clear();
  for (const auto& [name, label] : model.labels) {
    QVariantMap entry;
    entry.insert(QStringLiteral("text"), qtText(label.text));
    entry.insert(QStringLiteral("color"), paletteColor(label.color));
    entry.insert(QStringLiteral("hidden"), label.hidden);
    labels_.insert(qtText(name), entry);
  }
  buttons_.clear();
  for (const auto& [action, button] : model.buttons) {
    QVariantMap entry;
    entry.insert(QStringLiteral("title"), qtText(button.title));
    entry.insert(QStringLiteral("enabled"), button.enabled);
    buttons_.insert(qtText(action), entry);
  }
  permissionSetupVisible_ = model.permissionSetupPanelVisible;
  appContentVisible_ = model.appContentVisible;
  microphoneRowVisible_ = model.iPhoneMicrophoneRowVisible;
  accent_ = paletteColor(model.readinessAccent);
  Q_EMIT changed();
}

void StatusWindowAdapter::act(const QString& action) {
  if (onAction) onAction(action.toStdString());
}

}  // namespace vantrel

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
  QVariantMap labels;
  for (const auto& [name, label] : model.labels) {
    QVariantMap entry;
    entry.insert(QStringLiteral("text"), qtText(label.text));
    entry.insert(QStringLiteral("color"), paletteColor(label.color));
    entry.insert(QStringLiteral("hidden"), label.hidden);
    labels.insert(qtText(name), entry);
  }
  QVariantMap buttons;
  for (const auto& [action, button] : model.buttons) {
    QVariantMap entry;
    entry.insert(QStringLiteral("title"), qtText(button.title));
    entry.insert(QStringLiteral("enabled"), button.enabled);
    buttons.insert(qtText(action), entry);
  }
  const QString accent = paletteColor(model.readinessAccent);
  // The window re-evaluates every binding on a change, on the thread that
  // also serves the local API: an unchanged model is not a change.
  if (labels == labels_ && buttons == buttons_ && model.permissionSetupPanelVisible == permissionSetupVisible_ &&
      model.appContentVisible == appContentVisible_ && model.iPhoneMicrophoneRowVisible == microphoneRowVisible_ &&
      accent == accent_ && announced_) {
    return;
  }
  labels_ = std::move(labels);
  buttons_ = std::move(buttons);
  permissionSetupVisible_ = model.permissionSetupPanelVisible;
  appContentVisible_ = model.appContentVisible;
  microphoneRowVisible_ = model.iPhoneMicrophoneRowVisible;
  accent_ = accent;
  announced_ = true;
  Q_EMIT changed();
}

void StatusWindowAdapter::act(const QString& action) {
  if (onAction) onAction(action.toStdString());
}

}  // namespace vantrel

#include "controller/ui/RouteSectionObjects.h"

#include <QClipboard>
#include <QGuiApplication>

#include "controller/model/VantrelAppModel.h"
#include "controller/screens/PrivateMeshSetupPresenter.h"
#include "controller/screens/SavedRouteAccessPresenter.h"
#include "controller/screens/ShownDevice.h"
#include "controller/ui/DeviceListObject.h"

namespace vantrel {

// ---- saved route access ----

SavedRouteAccessObject::SavedRouteAccessObject(QObject* parent) : DeviceSectionObject(parent) {}

bool SavedRouteAccessObject::recompute() {
  State next;
  if (const VantrelAppModel* m = model()) {
    const auto& route = m->selectedDirectMac.peek();
    const auto& session = m->sessions().activeSession.peek();
    next.shown = showsSavedRouteAccess(route, deviceIdString());
    if (next.shown) next.routeId = route->id();
    next.presentation = presentSavedRouteAccess(
        {isMacOnLocalNetwork(m->selectedLocalMac.peek(), m->discovery().localNetworkMacs.peek(), deviceIdString()),
         session ? std::optional<std::string>(session->status) : std::nullopt,
         m->routes().isDirectAccessMutationRunning.peek(),
         route ? route->routeKind : DirectAccessRouteKind::privateMesh});
  } else {
    next.presentation = presentSavedRouteAccess({});
  }
  if (next == state_) return false;
  state_ = std::move(next);
  return true;
}

QString SavedRouteAccessObject::header() const { return screenText(SavedRouteAccessTexts::header); }
QString SavedRouteAccessObject::footer() const { return screenText(SavedRouteAccessTexts::footer); }
QString SavedRouteAccessObject::revokeTitle() const { return screenText(SavedRouteAccessTexts::revokeTitle); }
bool SavedRouteAccessObject::isShown() const {
  return model() && showsSavedRouteAccess(model()->selectedDirectMac.peek(), deviceIdString());
}
QString SavedRouteAccessObject::routeId() const {
  return isShown() ? screenText(model()->selectedDirectMac.peek()->id()) : QString();
}
QString SavedRouteAccessObject::rotateTitle() const { return screenText(state_.presentation.rotateTitle); }
QString SavedRouteAccessObject::rotateSymbol() const { return screenText(state_.presentation.rotateSymbol); }
bool SavedRouteAccessObject::rotateEnabled() const { return isShown() && state_.presentation.rotateEnabled; }
bool SavedRouteAccessObject::revokeEnabled() const { return isShown() && state_.presentation.revokeEnabled; }
QString SavedRouteAccessObject::forgetTitle() const { return screenText(state_.presentation.forgetTitle); }

void SavedRouteAccessObject::rotate() {
  if (auto* m = model()) m->spawn(m->rotateDirectToken(actingDevice(*m, deviceIdString())));
}

void SavedRouteAccessObject::forget() {
  if (!model() || !showsSavedRouteAccess(model()->selectedDirectMac.peek(), deviceIdString())) return;
  const DirectInternetMac route = *model()->selectedDirectMac.peek();
  model()->removeSavedRoute(route);
}

// ---- Private Mesh set-up ----

PrivateMeshSetupObject::PrivateMeshSetupObject(QObject* parent)
    : DeviceSectionObject(parent), guideSteps_({QStringLiteral("step")}) {
  QStringList steps;
  for (const auto& step : privateMeshGuideSteps()) steps.append(screenText(step));
  guideSteps_.setRows(KeyedListModel::rowsOfTexts(steps, QStringLiteral("step")));
}

bool PrivateMeshSetupObject::recompute() {
  State next;
  if (const VantrelAppModel* m = model()) {
    // Every check of the section is about the screen's own Mac, by its id.
    Device device;
    device.id = deviceIdString();
    next.shown = showsPrivateMeshSetup(m->selectedLocalMac.peek(), m->selectedDirectMac.peek(), device.id);
    next.presentation = presentPrivateMeshSetup(privateMeshSetupInputs(*m, device));
    next.accountRow = privateMeshAccountRowMap(*m);
  } else {
    next.presentation = presentPrivateMeshSetup({});
  }
  if (next == state_) return false;
  state_ = std::move(next);
  return true;
}

QString PrivateMeshSetupObject::header() const { return screenText(PrivateMeshSetupTexts::header); }
QString PrivateMeshSetupObject::footer() const { return screenText(PrivateMeshSetupTexts::footer); }
bool PrivateMeshSetupObject::isShown() const {
  return model() &&
         showsPrivateMeshSetup(model()->selectedLocalMac.peek(), model()->selectedDirectMac.peek(), deviceIdString());
}
QString PrivateMeshSetupObject::address() const { return screenText(state_.presentation.address); }
void PrivateMeshSetupObject::setAddress(const QString& address) {
  if (auto* m = model(); m && address.toStdString() != m->privateMeshURLString()) {
    m->setPrivateMeshURLString(address.toStdString());
  }
}
bool PrivateMeshSetupObject::showsAutofilledNote() const { return state_.presentation.showsAutofilledNote; }
QString PrivateMeshSetupObject::autofillError() const {
  return screenText(state_.presentation.autofillError.value_or(""));
}
QString PrivateMeshSetupObject::warningMessage() const {
  const auto warning = state_.presentation.notPublishedWarning;
  return warning ? screenText(warning->message) : QString();
}
QString PrivateMeshSetupObject::warningCommand() const {
  const auto warning = state_.presentation.notPublishedWarning;
  return warning && warning->command ? screenText(*warning->command) : QString();
}
bool PrivateMeshSetupObject::saveEnabled() const { return state_.presentation.saveEnabled; }
bool PrivateMeshSetupObject::testEnabled() const { return state_.presentation.testTarget.has_value(); }
QString PrivateMeshSetupObject::saveBlocker() const { return screenText(state_.presentation.saveBlocker.value_or("")); }
QString PrivateMeshSetupObject::guideCommand() const {
  return screenText(state_.presentation.guideCommand.value_or(""));
}
QString PrivateMeshSetupObject::guideCommandLead() const { return screenText(PrivateMeshSetupTexts::guideCommandLead); }
QString PrivateMeshSetupObject::guideMenuHint() const { return screenText(PrivateMeshSetupTexts::guideMenuHint); }

void PrivateMeshSetupObject::save() {
  auto* m = model();
  if (!m) return;
  m->spawn(m->saveDirectAccessRoute(DirectAccessRouteKind::privateMesh, actingDevice(*m, deviceIdString())));
}

void PrivateMeshSetupObject::pasteSetupCode() {
  auto* m = model();
  if (!m) return;
  (void)m->importSetupCode(QGuiApplication::clipboard()->text().toStdString());
}

void PrivateMeshSetupObject::test() {
  auto* m = model();
  if (!m) return;
  if (auto target = state_.presentation.testTarget) m->spawn(m->testPrivateMeshRoute(std::move(*target)));
}

}  // namespace vantrel

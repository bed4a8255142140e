#include "controller/ui/RouteSectionObjects.h"

#include "controller/model/VantrelAppModel.h"
#include "controller/screens/PrivateMeshSetupPresenter.h"
#include "controller/screens/SavedRouteAccessPresenter.h"
#include "controller/screens/ShownDevice.h"

namespace vantrel {

// ---- saved route access ----

SavedRouteAccessObject::SavedRouteAccessObject(QObject* parent) : DeviceSectionObject(parent) {}

SavedRouteAccessPresentation SavedRouteAccessObject::presentation() const {
  const VantrelAppModel* m = model();
  if (!m) return presentSavedRouteAccess({});
  const auto& route = m->selectedDirectMac.peek();
  const auto& session = m->activeSession.peek();
  return presentSavedRouteAccess(
      {isMacOnLocalNetwork(m->selectedLocalMac.peek(), m->localNetworkMacs.peek(), deviceIdString()),
       session ? std::optional<std::string>(session->status) : std::nullopt, m->isDirectAccessMutationRunning.peek(),
       route ? route->routeKind : DirectAccessRouteKind::privateMesh});
}

QString SavedRouteAccessObject::header() const { return qs(SavedRouteAccessTexts::header); }
QString SavedRouteAccessObject::footer() const { return qs(SavedRouteAccessTexts::footer); }
QString SavedRouteAccessObject::revokeTitle() const { return qs(SavedRouteAccessTexts::revokeTitle); }
bool SavedRouteAccessObject::shown() const {
  return model() && showsSavedRouteAccess(model()->selectedDirectMac.peek(), deviceIdString());
}
QString SavedRouteAccessObject::routeId() const {
  return shown() ? qs(model()->selectedDirectMac.peek()->id()) : QString();
}
QString SavedRouteAccessObject::rotateTitle() const { return qs(presentation().rotateTitle); }
QString SavedRouteAccessObject::rotateSymbol() const { return qs(presentation().rotateSymbol); }
bool SavedRouteAccessObject::rotateEnabled() const { return shown() && presentation().rotateEnabled; }
bool SavedRouteAccessObject::revokeEnabled() const { return shown() && presentation().revokeEnabled; }
QString SavedRouteAccessObject::forgetTitle() const { return qs(presentation().forgetTitle); }

void SavedRouteAccessObject::rotate() {
  if (auto* m = model()) m->spawn(m->rotateDirectToken(actingDevice(*m, deviceIdString())));
}

void SavedRouteAccessObject::forget() {
  if (!shown()) return;
  const DirectInternetMac route = *model()->selectedDirectMac.peek();
  model()->removeSavedRoute(route);
}

// ---- Private Mesh set-up ----

PrivateMeshSetupObject::PrivateMeshSetupObject(QObject* parent) : DeviceSectionObject(parent) {}

PrivateMeshSetupPresentation PrivateMeshSetupObject::presentation() const {
  const VantrelAppModel* m = model();
  if (!m) return presentPrivateMeshSetup({});
  // Every check of the section is about the screen's own Mac, by its id.
  Device device;
  device.id = deviceIdString();
  return presentPrivateMeshSetup(privateMeshSetupInputs(*m, device));
}

QString PrivateMeshSetupObject::header() const { return qs(PrivateMeshSetupTexts::header); }
QString PrivateMeshSetupObject::footer() const { return qs(PrivateMeshSetupTexts::footer); }
QStringList PrivateMeshSetupObject::guideSteps() const {
  QStringList steps;
  for (const auto& step : privateMeshGuideSteps()) steps.append(qs(step));
  return steps;
}
bool PrivateMeshSetupObject::shown() const {
  return model() &&
         showsPrivateMeshSetup(model()->selectedLocalMac.peek(), model()->selectedDirectMac.peek(), deviceIdString());
}
QString PrivateMeshSetupObject::address() const { return qs(presentation().address); }
void PrivateMeshSetupObject::setAddress(const QString& address) {
  if (auto* m = model(); m && address.toStdString() != m->privateMeshURLString()) {
    m->setPrivateMeshURLString(address.toStdString());
  }
}
bool PrivateMeshSetupObject::showsAutofilledNote() const { return presentation().showsAutofilledNote; }
QString PrivateMeshSetupObject::autofillError() const { return qs(presentation().autofillError.value_or("")); }
QString PrivateMeshSetupObject::warningMessage() const {
  const auto warning = presentation().notPublishedWarning;
  return warning ? qs(warning->message) : QString();
}
QString PrivateMeshSetupObject::warningCommand() const {
  const auto warning = presentation().notPublishedWarning;
  return warning && warning->command ? qs(*warning->command) : QString();
}
bool PrivateMeshSetupObject::saveEnabled() const { return presentation().saveEnabled; }
bool PrivateMeshSetupObject::testEnabled() const { return presentation().testTarget.has_value(); }
QString PrivateMeshSetupObject::saveBlocker() const { return qs(presentation().saveBlocker.value_or("")); }
QString PrivateMeshSetupObject::guideCommand() const { return qs(presentation().guideCommand.value_or("")); }
QString PrivateMeshSetupObject::guideCommandLead() const { return qs(PrivateMeshSetupTexts::guideCommandLead); }
QString PrivateMeshSetupObject::guideMenuHint() const { return qs(PrivateMeshSetupTexts::guideMenuHint); }
QString PrivateMeshSetupObject::accountTitle() const { return model() ? qs(model()->accountActionTitle()) : QString(); }
QString PrivateMeshSetupObject::accountDetail() const { return model() ? qs(model()->accountStatusText()) : QString(); }
bool PrivateMeshSetupObject::accountSignedIn() const { return model() && model()->accountHasSavedToken.peek(); }
bool PrivateMeshSetupObject::accountLoading() const {
  return model() && model()->accountConnectionState.peek().kind == AccountConnectionState::Kind::loading;
}

void PrivateMeshSetupObject::save() {
  auto* m = model();
  if (!m) return;
  m->spawn(m->saveDirectAccessRoute(DirectAccessRouteKind::privateMesh, actingDevice(*m, deviceIdString())));
}

void PrivateMeshSetupObject::test() {
  auto* m = model();
  if (!m) return;
  if (auto target = presentation().testTarget) m->spawn(m->testPrivateMeshRoute(std::move(*target)));
}

}  // namespace vantrel

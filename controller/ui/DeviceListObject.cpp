#include "controller/ui/DeviceListObject.h"

#include <QVariantList>
#include <QtQml>

#include "controller/model/VantrelAppModel.h"
#include "controller/screens/CloudSetupPresenter.h"
#include "controller/screens/ControllerStatusTexts.h"
#include "controller/screens/DeviceListPresenter.h"
#include "controller/screens/DiagnosticsTexts.h"
#include "controller/screens/RouteSectionsPresenter.h"
#include "controller/ui/ScreenLinkOpener.h"

namespace vantrel {
namespace {

QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
QString qtOptional(const std::optional<std::string>& text) { return text ? qt(*text) : QString(); }

QVariantMap headerMap(const RouteSectionHeader& header) {
  const RouteGroupHeader& h = header.content;
  return {{"title", qt(h.title)},
          {"subtitle", qt(h.subtitle)},
          {"systemImage", qt(h.systemImage)},
          {"colour", qt(h.colour)},
          {"countText", qt(h.countText)},
          {"countColour", qt(h.countColour)},
          {"capsuleOpacity", h.capsuleOpacity},
          {"accessibilityLabel", qt(h.accessibilityLabel)},
          {"isButton", header.buttonTargetId.has_value()},
          {"buttonTargetId", qtOptional(header.buttonTargetId)},
          {"buttonIdentifier", qt(header.buttonIdentifier)}};
}

AccountRowState accountRowState(const VantrelAppModel& model) {
  return {model.accountActionTitle(), model.accountStatusText(), model.account().accountHasSavedToken.peek(),
          accountRowIsLoading(model.account().accountConnectionState.peek())};
}

QVariantMap accountRowMap(const AccountRow& row) {
  return {{"title", qt(row.title)},
          {"detail", qt(row.detail)},
          {"systemImage", qt(row.systemImage)},
          {"symbolColour", qt(row.symbolColour)},
          {"backgroundColour", qt(row.backgroundColour)},
          {"backgroundOpacity", row.backgroundOpacity},
          {"showsSpinner", row.showsSpinner},
          {"identifier", qt(row.identifier)}};
}

}  // namespace

QVariantMap privateMeshAccountRowMap(const VantrelAppModel& model) {
  return accountRowMap(privateMeshAccountRow(accountRowState(model)));
}

namespace {

QString bodyName(LocalRouteSection::Body body) {
  switch (body) {
    case LocalRouteSection::Body::disabled: return QStringLiteral("disabled");
    case LocalRouteSection::Body::rows: return QStringLiteral("rows");
    case LocalRouteSection::Body::empty: break;
  }
  return QStringLiteral("empty");
}

LocalRouteSection presentLocal(VantrelAppModel& model) {
  LocalRouteSectionState state{model.discovery().localNetworkMacs(), model.discovery().localNetworkHiddenMacs(),
                               model.discovery().localNetworkHiddenMacCount(),
                               model.discovery().localNetworkDiscoveryEnabled(),
                               model.account().accountHasSavedToken()};
  for (const LocalNetworkMac& mac : state.macs) {
    if (auto credential = model.legacyLocalPairingCredential(mac); credential && *credential) {
      state.pairedDeviceIds.insert(mac.device.id);
    }
  }
  return localRouteSection(state);
}

DirectAccessRouteSection presentMesh(const VantrelAppModel& model) {
  return directAccessRouteSection(DirectAccessRouteKind::privateMesh, ConnectionRouteKind::privateMesh,
                                  model.privateMeshRoutes(), accountRowState(model));
}

const QStringList kLocalRowRoles{"targetId",   "accessibilityLabel", "rowLabel", "name",
                                 "detail",     "systemImage",        "colour",   "statusWord",
                                 "updateLine", "permissionsLine"};
const QStringList kHiddenRowRoles{"name", "message", "accessibilityLabel"};
const QStringList kMeshRowRoles{"targetId",    "identifier", "accessibilityLabel",
                                "name",        "detail",     "detailIsWarning",
                                "systemImage", "colour",     "badge"};

// A section's rows as the keyed model holds them; QVariant lists of their
// values for the comparison of what the list shows.
QVariantList rowValues(const std::vector<KeyedListModel::Row>& rows) {
  QVariantList out;
  for (const auto& row : rows) out.append(row.values);
  return out;
}

}  // namespace

DeviceListObject::DeviceListObject(QObject* parent)
    : AppModelBoundObject(parent),
      sections_({"name"}),
      localRows_(kLocalRowRoles),
      hiddenRows_(kHiddenRowRoles),
      meshRows_(kMeshRowRoles) {
  connect(this, &DeviceListObject::changed, this, &DeviceListObject::updateRows);
}
DeviceListObject::~DeviceListObject() = default;

QVariant DeviceListObject::shown() const {
  const Rows now = rows();
  return QVariantList{
      sectionNames(),        readiness(),         localSection(),   meshSection(),      rowValues(now.local),
      rowValues(now.hidden), rowValues(now.mesh), approveEnabled(), registerEnabled(),  enrollmentApprovalCode(),
      ownerDisplayName(),    controllerName(),    bootstrapToken(), routeChoiceFooter()};
}

DeviceListObject::Rows DeviceListObject::rows() const {
  Rows out;
  if (!app()) return out;
  VantrelAppModel& model = app()->model();
  const LocalRouteSection local = presentLocal(model);
  if (local.body == LocalRouteSection::Body::rows) {
    for (const LocalRouteSectionRow& r : local.rows) {
      out.local.push_back({qt(r.targetId),
                           {{"targetId", qt(r.targetId)},
                            {"accessibilityLabel", qt(r.accessibilityLabel)},
                            {"rowLabel", qt(r.row.accessibilityLabel)},
                            {"name", qt(r.row.name)},
                            {"detail", qt(r.row.detail)},
                            {"systemImage", qt(r.row.systemImage)},
                            {"colour", qt(r.row.colour)},
                            {"statusWord", qt(r.row.statusWord)},
                            {"updateLine", qtOptional(r.row.updateLine)},
                            {"permissionsLine", qtOptional(r.row.permissionsLine)}}});
    }
  }
  for (const HiddenMacRow& r : local.hiddenRows) {
    out.hidden.push_back(
        {qt(r.name),
         {{"name", qt(r.name)}, {"message", qt(r.message)}, {"accessibilityLabel", qt(r.accessibilityLabel)}}});
  }
  for (const DirectRouteRow& r : presentMesh(model).rows) {
    out.mesh.push_back({qt(r.targetId),
                        {{"targetId", qt(r.targetId)},
                         {"identifier", qt(r.identifier)},
                         {"accessibilityLabel", qt(r.accessibilityLabel)},
                         {"name", qt(r.row.name)},
                         {"detail", qt(r.row.detail)},
                         {"detailIsWarning", r.row.detailIsWarning},
                         {"systemImage", qt(r.row.systemImage)},
                         {"colour", qt(r.row.colour)},
                         {"badge", qt(r.row.badge)}}});
  }
  return out;
}

void DeviceListObject::updateRows() {
  sections_.setRows(KeyedListModel::rowsOfTexts(sectionNames(), "name"));
  Rows now = rows();
  localRows_.setRows(std::move(now.local));
  hiddenRows_.setRows(std::move(now.hidden));
  meshRows_.setRows(std::move(now.mesh));
}

void DeviceListObject::setAcceptIncomingConnections(bool accept) {
  if (accept == acceptIncomingConnections_) return;
  acceptIncomingConnections_ = accept;
  Q_EMIT changed();
}

QStringList DeviceListObject::sectionNames() const {
  if (!app()) return {};
  VantrelAppModel& model = app()->model();
  DeviceListState state;
  state.acceptIncomingConnections = acceptIncomingConnections_;
  state.localNetworkDiscoveryEnabled = model.discovery().localNetworkDiscoveryEnabled();
  state.vpsControllerRegistered = model.vpsControllerRegistered();
  state.cloudRegistrationVisible = model.cloudRegistrationVisible();
  state.hasLocalNetworkMacs = !model.discovery().localNetworkMacs().empty();
  state.hasPrivateMeshRoutes = !model.privateMeshRoutes().empty();
  state.lastMessage = model.lastMessage();
  QStringList names;
  for (DeviceListSection section : deviceListSections(state)) names.append(qt(sectionName(section)));
  return names;
}

QVariantMap DeviceListObject::readiness() const {
  if (!app()) return {};
  VantrelAppModel& model = app()->model();
  ReadinessInputs inputs;
  inputs.selectedDeviceSecurityAudit = model.selectedDeviceSecurityAudit();
  if (const auto& session = model.sessions().activeSession()) inputs.activeSessionStatus = session->status;
  inputs.localNetworkMacs = model.discovery().localNetworkMacs();
  inputs.privateMeshRouteCount = model.privateMeshRoutes().size();
  inputs.vpsControllerRegistered = model.vpsControllerRegistered();
  const ReadinessSummary summary = readinessSummary(inputs);
  return {{"title", qt(summary.title)},
          {"detail", qt(summary.detail)},
          {"nextAction", qt(summary.nextAction)},
          {"systemImage", qt(summary.systemImage)},
          {"colour", qt(summary.colour)}};
}

QVariantMap DeviceListObject::localSection() const {
  if (!app()) return {};
  const LocalRouteSection section = presentLocal(app()->model());
  return {{"header", headerMap(section.header)},
          {"body", bodyName(section.body)},
          {"emptySymbol", qt(section.emptySymbol)},
          {"emptyTitle", qt(section.emptyTitle)},
          {"explanation", qtOptional(section.explanation)}};
}

QVariantMap DeviceListObject::meshSection() const {
  if (!app()) return {};
  VantrelAppModel& model = app()->model();
  const DirectAccessRouteSection section = presentMesh(model);
  return {{"header", headerMap(section.header)},
          {"emptySymbol", qt(section.emptySymbol)},
          {"emptyTitle", qt(section.emptyTitle)},
          {"accountRow", accountRowMap(section.accountRow)}};
}

QString DeviceListObject::enrollmentApprovalCode() const {
  return app() ? QString::fromStdString(app()->model().enrollmentApprovalCode()) : QString();
}
void DeviceListObject::setEnrollmentApprovalCode(const QString& code) {
  if (app()) app()->model().enrollmentApprovalCode.set(code.toStdString());
}
bool DeviceListObject::approveEnabled() const {
  return app() && approveMacPairingEnabled(app()->model().enrollmentApprovalCode());
}
QString DeviceListObject::ownerDisplayName() const {
  return app() ? QString::fromStdString(app()->model().ownerDisplayName()) : QString();
}
void DeviceListObject::setOwnerDisplayName(const QString& name) {
  if (app()) app()->model().ownerDisplayName.set(name.toStdString());
}
QString DeviceListObject::controllerName() const {
  return app() ? QString::fromStdString(app()->model().controllerName()) : QString();
}
void DeviceListObject::setControllerName(const QString& name) {
  if (app()) app()->model().controllerName.set(name.toStdString());
}
QString DeviceListObject::bootstrapToken() const {
  return app() ? QString::fromStdString(app()->model().bootstrapToken()) : QString();
}
void DeviceListObject::setBootstrapToken(const QString& token) {
  if (app()) app()->model().bootstrapToken.set(token.toStdString());
}
bool DeviceListObject::registerEnabled() const { return app() && isRegisterEnabled(app()->model().bootstrapToken()); }

QVariantMap DeviceListObject::texts() const {
  if (!app()) return {};
  const SettingsStore& settings = app()->model().standardDefaults();
  return {{"incomingConnectionsOff", qt(incomingConnectionsOffText())},
          {"getStartedHeadline", qt(getStartedHeadline())},
          {"downloadAddress", qt(macDownloadAddress(settings))},
          {"downloadLinkText", qt(macDownloadLabel(settings))},
          {"registerTitle", qt(registerTitle(kDeviceNoun))},
          {"controllerNamePlaceholder", qt(namePlaceholder(kDeviceNoun))},
          {"appVersion", qt(buildIdentityText(controllerBundleInformation()))},
          {"controllerVersion", qt(controllerVersionText(controllerBundleInformation()))}};
}

QString DeviceListObject::routeChoiceFooter() const {
  if (!app()) return {};
  return qt(vantrel::routeChoiceFooter(app()->model().account().accountConnectionState().kind ==
                                       AccountConnectionState::Kind::signedIn));
}

void DeviceListObject::approveMacPairing() {
  if (app()) app()->model().spawn(app()->model().approveMacPairing());
}

void DeviceListObject::registerController() {
  if (app()) app()->model().spawn(app()->model().registerController());
}

void DeviceListObject::openDownload() {
  if (app()) linkOpener().open(QUrl(qt(macDownloadAddress(app()->model().standardDefaults()))));
}

RouteCardsObject::RouteCardsObject(QObject* parent)
    : AppModelBoundObject(parent), travelChecks_({"title", "detail", "systemImage", "colour"}) {
  connect(this, &RouteCardsObject::changed, this, [this] { travelChecks_.setRows(checkRows()); });
}
RouteCardsObject::~RouteCardsObject() = default;

QVariant RouteCardsObject::shown() const {
  return QVariantList{selectedRoute(), hasTravelReport(), travelReport(), rowValues(checkRows())};
}

QVariantMap RouteCardsObject::selectedRoute() const {
  const SelectedRoutePresentation route = selectedRoutePresentation(app() && app()->model().selectionUsesSavedRoute());
  return {{"systemImage", qt(route.systemImage)},
          {"colour", qt(route.colour)},
          {"title", qt(route.title)},
          {"summaryTitle", qt(route.summaryTitle)},
          {"detail", qt(route.detail)},
          {"guardrailNote", qt(kRelayGuardrailNote)}};
}

bool RouteCardsObject::hasTravelReport() const {
  return app() && app()->model().routeChoice().travelReadinessReport().has_value();
}

QVariantMap RouteCardsObject::travelReport() const {
  if (!hasTravelReport()) return {};
  const TravelReadinessReport& report = *app()->model().routeChoice().travelReadinessReport();
  const TravelReadinessVerdict verdict = travelReadinessVerdict(report);
  return {{"title", qt(report.title)},
          {"summary", qt(report.summary)},
          {"systemImage", qt(verdict.systemImage)},
          {"colour", qt(verdict.colour)}};
}

std::vector<KeyedListModel::Row> RouteCardsObject::checkRows() const {
  std::vector<KeyedListModel::Row> out;
  if (!hasTravelReport()) return out;
  for (const TravelReadinessCheck& check : app()->model().routeChoice().travelReadinessReport()->checks) {
    out.push_back({qt(check.title),
                   {{"title", qt(check.title)},
                    {"detail", qt(check.detail)},
                    {"systemImage", qt(check.systemImage)},
                    {"colour", qt(travelReadinessStatusColour(check.status))}}});
  }
  return out;
}

void registerDeviceListTypes() {
  qmlRegisterType<DeviceListObject>("Vantrel.Controller", 1, 0, "DeviceList");
  qmlRegisterType<RouteCardsObject>("Vantrel.Controller", 1, 0, "RouteCards");
}

}  // namespace vantrel

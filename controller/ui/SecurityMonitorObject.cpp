#include "controller/ui/SecurityMonitorObject.h"

#include <QVariantMap>

#include "controller/model/VantrelAppModel.h"
#include "controller/ui/AppModelObject.h"

namespace vantrel {

namespace {

std::vector<KeyedListModel::Row> choiceRows(const std::vector<RetentionChoice>& list) {
  std::vector<KeyedListModel::Row> out;
  for (const auto& choice : list) {
    out.push_back({QString::number(choice.value),
                   {{QStringLiteral("text"), screenText(choice.text)},
                    {QStringLiteral("value"), QVariant::fromValue<qint64>(choice.value)}}});
  }
  return out;
}

std::vector<KeyedListModel::Row> blockRows(const std::vector<SecurityBlockRow>& rows) {
  std::vector<KeyedListModel::Row> out;
  for (const auto& row : rows) {
    out.push_back({screenText(row.ipAddress),
                   {{QStringLiteral("ipAddress"), screenText(row.ipAddress)},
                    {QStringLiteral("expiryText"), screenText(row.expiryText)},
                    {QStringLiteral("unblockEnabled"), row.unblockEnabled}}});
  }
  return out;
}

std::vector<KeyedListModel::Row> eventRows(const std::vector<SecurityEventRow>& rows) {
  std::vector<KeyedListModel::Row> out;
  for (const auto& row : rows) {
    out.push_back({screenText(row.id),
                   {{QStringLiteral("id"), screenText(row.id)},
                    {QStringLiteral("remoteAddress"), screenText(row.remoteAddress)},
                    {QStringLiteral("symbol"), screenText(row.symbol)},
                    {QStringLiteral("outcomeText"), screenText(row.outcomeText)},
                    {QStringLiteral("outcomeTone"), screenText(rawValue(row.outcomeTone))},
                    {QStringLiteral("requestLine"), screenText(row.requestLine)},
                    {QStringLiteral("detail"), screenText(row.detail.value_or(""))},
                    {QStringLiteral("occurredAt"), screenText(row.occurredAt)},
                    {QStringLiteral("blockEnabled"), row.blockEnabled}}});
  }
  return out;
}

}  // namespace

SecurityMonitorObject::SecurityMonitorObject(QObject* parent)
    : DeviceSectionObject(parent),
      shown_(presentSecurityMonitor(std::nullopt, false, false)),
      blocks_({QStringLiteral("ipAddress"), QStringLiteral("expiryText"), QStringLiteral("unblockEnabled")}),
      events_({QStringLiteral("id"), QStringLiteral("remoteAddress"), QStringLiteral("symbol"),
               QStringLiteral("outcomeText"), QStringLiteral("outcomeTone"), QStringLiteral("requestLine"),
               QStringLiteral("detail"), QStringLiteral("occurredAt"), QStringLiteral("blockEnabled")}),
      retentionDayChoices_({QStringLiteral("text"), QStringLiteral("value")}),
      maxEventChoices_({QStringLiteral("text"), QStringLiteral("value")}) {
  retentionDayChoices_.setRows(choiceRows(shown_.retentionDayChoices));
  maxEventChoices_.setRows(choiceRows(shown_.maxEventChoices));
}

bool SecurityMonitorObject::recompute() {
  const VantrelAppModel* m = model();
  auto next =
      m ? presentSecurityMonitor(m->selectedDeviceSecurityAudit(), m->security().isSecurityMonitorRunning.peek(),
                                 m->security().systemScreenCaptureActive.peek())
        : presentSecurityMonitor(std::nullopt, false, false);
  if (next == shown_) return false;
  shown_ = std::move(next);
  blocks_.setRows(blockRows(shown_.blocks));
  events_.setRows(eventRows(shown_.events));
  retentionDayChoices_.setRows(choiceRows(shown_.retentionDayChoices));
  maxEventChoices_.setRows(choiceRows(shown_.maxEventChoices));
  return true;
}

QString SecurityMonitorObject::header() const { return screenText(SecurityMonitorTexts::header); }
QString SecurityMonitorObject::footer() const { return screenText(SecurityMonitorTexts::footer); }
QString SecurityMonitorObject::emptyNotice() const { return screenText(SecurityMonitorTexts::emptyNotice); }
QString SecurityMonitorObject::confirmTitle() const { return screenText(SecurityMonitorTexts::confirmTitle); }
QString SecurityMonitorObject::confirmButton() const { return screenText(SecurityMonitorTexts::confirmButton); }
QString SecurityMonitorObject::confirmMessage() const { return screenText(SecurityMonitorTexts::confirmMessage); }
QString SecurityMonitorObject::refreshTitle() const { return screenText(presentation().refreshTitle); }
QString SecurityMonitorObject::refreshSymbol() const { return screenText(presentation().refreshSymbol); }
bool SecurityMonitorObject::refreshEnabled() const { return presentation().refreshEnabled; }
QString SecurityMonitorObject::blockCountText() const { return screenText(presentation().blockCountText); }
QString SecurityMonitorObject::blockCountTone() const { return screenText(rawValue(presentation().blockCountTone)); }
bool SecurityMonitorObject::retentionRedacted() const { return presentation().retention.isRedacted; }
bool SecurityMonitorObject::retentionEnabled() const { return presentation().retentionEnabled; }
QString SecurityMonitorObject::retentionLabel() const { return screenText(presentation().retention.retentionLabel); }
bool SecurityMonitorObject::showsRetentionCaptions() const { return presentation().showsRetentionCaptions; }
QString SecurityMonitorObject::maxEventsLabel() const { return screenText(presentation().retention.maxEventsLabel); }
QString SecurityMonitorObject::footnote() const { return screenText(presentation().retention.footnote.value_or("")); }
bool SecurityMonitorObject::lockDownEnabled() const { return presentation().lockDownEnabled; }
bool SecurityMonitorObject::showsEmptyNotice() const { return presentation().showsEmptyNotice; }

void SecurityMonitorObject::refresh() {
  if (app()) app()->refreshSecurityMonitor();
}

void SecurityMonitorObject::blockPeer(const QString& address, bool forever) {
  if (auto* m = model()) {
    m->spawn(m->blockSecurityPeer(address.toStdString(),
                                  forever ? std::nullopt : std::optional<std::int64_t>(kTemporaryBlockSeconds)));
  }
}

void SecurityMonitorObject::unblockPeer(const QString& address) {
  if (auto* m = model()) m->spawn(m->unblockSecurityPeer(address.toStdString()));
}

void SecurityMonitorObject::chooseRetentionDays(qint64 days) {
  if (auto* m = model()) m->spawn(m->updateSecurityRetention(std::nullopt, days, std::nullopt));
}

void SecurityMonitorObject::chooseMaxEvents(qint64 maxEvents) {
  if (auto* m = model()) m->spawn(m->updateSecurityRetention(maxEvents, std::nullopt, std::nullopt));
}

void SecurityMonitorObject::increaseRetention() {
  if (auto* m = model()) m->spawn(m->increaseSecurityRetention(RetentionControlAxis::retentionDays));
}

void SecurityMonitorObject::increaseEventLimit() {
  if (auto* m = model()) m->spawn(m->increaseSecurityRetention(RetentionControlAxis::maxEvents));
}

void SecurityMonitorObject::lockDown() {
  if (app()) app()->lockDownDirectAccess();
}

}  // namespace vantrel

#include "controller/ui/AccountCenterObject.h"

#include <QUrl>

#include "controller/model/VantrelAppModel.h"
#include "controller/screens/AccountCenterPresenter.h"
#include "controller/ui/ScreenLinkOpener.h"

namespace vantrel {
namespace {

AccountCenterPresentation accountPresentation(VantrelAppModel* m) {
  if (!m) return presentAccountCenter(0, 0, false);
  return presentAccountCenter(m->discovery().localNetworkMacs().size(), m->privateMeshRoutes().size(),
                              m->sessions().activeSession().has_value());
}

QVariantMap pill(const AccountPillPresentation& p) {
  return {{QStringLiteral("icon"), screenText(p.icon)}, {QStringLiteral("label"), screenText(p.label)}};
}

}  // namespace

AccountCenterObject::AccountCenterObject(QObject* parent)
    : AppModelBoundObject(parent, {QStringLiteral("localNetworkMacs"), QStringLiteral("directInternetMacs"),
                                   QStringLiteral("activeSession"), QStringLiteral("accountHasSavedToken")}),
      sections_({QStringLiteral("title"), QStringLiteral("rows")}) {
  sections_.nestRows(QStringLiteral("rows"),
                     {QStringLiteral("identifier"), QStringLiteral("title"), QStringLiteral("subtitle"),
                      QStringLiteral("icon"), QStringLiteral("tint"), QStringLiteral("link")},
                     QStringLiteral("identifier"));
  std::vector<KeyedListModel::Row> sections;
  for (const auto& section : accountPresentation(nullptr).sections) {
    QVariantList rows;
    for (const auto& row : section.rows) {
      rows.append(QVariantMap{{QStringLiteral("identifier"), screenText(row.identifier)},
                              {QStringLiteral("title"), screenText(row.title)},
                              {QStringLiteral("subtitle"), screenText(row.subtitle)},
                              {QStringLiteral("icon"), screenText(row.icon)},
                              {QStringLiteral("tint"), screenText(row.tint)},
                              {QStringLiteral("link"), screenText(rawValue(row.link))}});
    }
    sections.push_back({screenText(section.title),
                        {{QStringLiteral("title"), screenText(section.title)}, {QStringLiteral("rows"), rows}}});
  }
  sections_.setRows(std::move(sections));
}

QString AccountCenterObject::title() const { return screenText(accountPresentation(nullptr).title); }
QString AccountCenterObject::description() const { return screenText(accountPresentation(nullptr).description); }
QVariantMap AccountCenterObject::computersPill() const { return pill(accountPresentation(model()).computers); }
QVariantMap AccountCenterObject::sessionPill() const { return pill(accountPresentation(model()).session); }

void AccountCenterObject::openLink(const QString& link) {
  VantrelAppModel* m = model();
  const auto which = accountLinkFromRawValue(link.toStdString());
  if (!m || !which) return;
  const AccountLinkAction action = accountLinkAction(m->standardDefaults(), *which);
  if (action.address) {
    linkOpener().open(QUrl(QString::fromStdString(*action.address), QUrl::StrictMode));
    return;
  }
  accountStatus_ = screenText(action.notice.value_or(std::string()));
  Q_EMIT changed();
}

bool AccountCenterObject::signedIn() const {
  const VantrelAppModel* m = model();
  return m && m->account().accountHasSavedToken.peek();
}

void AccountCenterObject::signOut() {
  if (VantrelAppModel* m = model()) m->account().signOutAccount();
}

}  // namespace vantrel

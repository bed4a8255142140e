#include "controller/ui/CodexProjectsObject.h"

#include <QVariantList>
#include <QtQml>
#include <chrono>

#include "controller/model/VantrelAppModel.h"
#include "controller/screens/CodexProjectOrdering.h"
#include "controller/screens/CodexProjectsPanel.h"
#include "controller/ui/AppModelBoundObject.h"

namespace vantrel {
namespace {

QVariantMap codexCapsuleMap(const CodexCapsule& capsule) {
  const char* color = "accent";
  if (capsule.color == CodexCapsuleColor::orange) color = "orange";
  if (capsule.color == CodexCapsuleColor::green) color = "green";
  return {{"title", screenText(capsule.title)},
          {"symbol", screenText(capsule.symbol)},
          {"color", QString::fromLatin1(color)}};
}

QVariantMap codexRowMap(const CodexConversationRowView& row) {
  QVariantList badges{codexCapsuleMap(row.badges.thread)};
  if (row.badges.goal) badges.append(codexCapsuleMap(*row.badges.goal));
  return {{"sessionId", screenText(row.sessionId)},
          {"selected", row.selected},
          {"archived", row.archived},
          {"symbol", screenText(row.symbol)},
          {"title", screenText(row.title)},
          {"badges", badges},
          {"pinned", row.pinned},
          {"subtitle", screenText(row.subtitle)},
          {"preview", screenText(row.preview.value_or(std::string()))},
          {"accessibilityLabel", screenText(row.accessibilityLabel)}};
}

QVariantList codexRowList(const std::vector<CodexConversationRowView>& rows) {
  QVariantList out;
  for (const auto& row : rows) out.append(codexRowMap(row));
  return out;
}

const QStringList kConversationRowRoles{"sessionId", "selected", "archived", "symbol",  "title",
                                        "badges",    "pinned",   "subtitle", "preview", "accessibilityLabel"};

// A conversation row's badges, keyed by place (the thread's first, then the goal's).
const KeyedListModel::Nesting kBadges{"badges", {"title", "symbol", "color"}, QString(), {}};
// A card's conversation rows, keyed by session.
const KeyedListModel::Nesting kCardConversations{"rows", kConversationRowRoles, "sessionId", {kBadges}};

const QStringList kCardRoles{"id",
                             "name",
                             "pinned",
                             "archived",
                             "expanded",
                             "selected",
                             "symbol",
                             "subtitle",
                             "chevronSymbol",
                             "chevronAccessibilityLabel",
                             "newChatShown",
                             "newChatAccessibilityLabel",
                             "rows",
                             "showMoreShown",
                             "showMoreTitle",
                             "showMoreProgress"};

std::vector<KeyedListModel::Row> codexCardRows(const std::vector<CodexProjectCardView>& cards) {
  std::vector<KeyedListModel::Row> out;
  for (const auto& card : cards) {
    out.push_back(
        {screenText(card.id),
         QVariantMap{{"id", screenText(card.id)},
                     {"name", screenText(card.name)},
                     {"pinned", card.pinned},
                     {"archived", card.archived},
                     {"expanded", card.expanded},
                     {"selected", card.selected},
                     {"symbol", screenText(card.symbol)},
                     {"subtitle", screenText(card.subtitle)},
                     {"chevronSymbol", screenText(card.chevronSymbol)},
                     {"chevronAccessibilityLabel", screenText(card.chevronAccessibilityLabel)},
                     {"newChatShown", card.newChatShown},
                     {"newChatAccessibilityLabel", screenText(card.newChatAccessibilityLabel)},
                     {"rows", codexRowList(card.rows)},
                     {"showMoreShown", card.showMore.has_value()},
                     {"showMoreTitle", screenText(card.showMore ? card.showMore->title : std::string())},
                     {"showMoreProgress", screenText(card.showMore ? card.showMore->progress : std::string())}}});
  }
  return out;
}

QString codexContentName(CodexProjectsContent content) {
  switch (content) {
    case CodexProjectsContent::loading: return QStringLiteral("loading");
    case CodexProjectsContent::empty: return QStringLiteral("empty");
    case CodexProjectsContent::projects: break;
  }
  return QStringLiteral("projects");
}

QString codexContentName(CodexArchivesContent content) {
  switch (content) {
    case CodexArchivesContent::hidden: return QStringLiteral("hidden");
    case CodexArchivesContent::loading: return QStringLiteral("loading");
    case CodexArchivesContent::empty: return QStringLiteral("empty");
    case CodexArchivesContent::projects: break;
  }
  return QStringLiteral("projects");
}

// A coroutine of its own: the starting lambda and its captures are gone
// before the first suspension ends.
asio::awaitable<void> loadCodexArchivesOnce(std::weak_ptr<VantrelAppModel> weak) {
  if (auto model = weak.lock()) co_await model->loadCodexArchives(false);
}

}  // namespace

CodexProjectsObject::CodexProjectsObject(QObject* parent)
    : CodexAreaObject(parent),
      projectCards_(kCardRoles),
      archiveCards_(kCardRoles),
      pinnedRows_(kConversationRowRoles) {
  projectCards_.nestRows(kCardConversations);
  archiveCards_.nestRows(kCardConversations);
  pinnedRows_.nestRows(kBadges);
  // Every change of the model or the workspace is checked against what is shown.
  connect(this, &AppModelBoundObject::changed, this, &CodexProjectsObject::recompute);
}

void CodexProjectsObject::recompute() {
  QVariantMap panel, pinned, archives;
  std::vector<KeyedListModel::Row> projectCards, archiveCards, pinnedRows;
  if (app() && workspace()) {
    const auto now = std::chrono::system_clock::now();
    const CodexWorkspaceState& state = workspace()->state();
    const CodexProjectsModelState model = codexProjectsModelState(app()->model());
    const CodexProjectsPanelView view = projectsPanel(state, model, now);
    panel = {{"countText", screenText(view.countText)},
             {"content", codexContentName(view.content)},
             {"placeholderSymbol", screenText(view.placeholderSymbol)},
             {"placeholderTitle", screenText(view.placeholderTitle)},
             {"summaryText", screenText(view.summary.text)},
             {"summaryOrange", view.summary.orange},
             {"warning", screenText(view.summary.warning.value_or(std::string()))}};
    projectCards = codexCardRows(view.projects);
    if (view.pinned) {
      pinned = {{"total", screenText(std::to_string(view.pinned->total))}};
      pinnedRows = KeyedListModel::rowsOf(codexRowList(view.pinned->rows), "sessionId");
    }
    const CodexArchivesSectionView section = archivesSection(state, model, now);
    archives = {{"expanded", section.expanded},
                {"loading", section.loading},
                {"chevronSymbol", screenText(section.chevronSymbol)},
                {"detail", screenText(section.detail)},
                {"actionTitle", screenText(section.actionTitle)},
                {"accessibilityLabel", screenText(section.accessibilityLabel)},
                {"content", codexContentName(section.content)},
                {"placeholderSymbol", screenText(section.placeholderSymbol)},
                {"placeholderTitle", screenText(section.placeholderTitle)}};
    archiveCards = codexCardRows(section.projects);
  }
  // The cards first: the content switch that shows them reads the maps.
  projectCards_.setRows(std::move(projectCards));
  archiveCards_.setRows(std::move(archiveCards));
  pinnedRows_.setRows(std::move(pinnedRows));
  if (panel == panel_ && pinned == pinned_ && archives == archives_) return;
  panel_ = std::move(panel);
  pinned_ = std::move(pinned);
  archives_ = std::move(archives);
  Q_EMIT viewChanged();
}

void CodexProjectsObject::editListedProject(const QString& projectId, bool archived,
                                            void (*change)(CodexWorkspaceState&, const CodexProjectSummary&)) {
  if (!app() || !workspace()) return;
  const auto project = listedCodexProject(workspace()->state(), codexProjectsModelState(app()->model()),
                                          projectId.toStdString(), archived);
  if (project) workspace()->edit([&](CodexWorkspaceState& state) { change(state, *project); });
}

void CodexProjectsObject::selectProject(const QString& projectId, bool archived) {
  editListedProject(projectId, archived, &selectProjectRow);
}

void CodexProjectsObject::showMoreConversations(const QString& projectId, bool archived) {
  editListedProject(projectId, archived, &vantrel::showMoreConversations);
}

void CodexProjectsObject::showAllConversations(const QString& projectId, bool archived) {
  editListedProject(projectId, archived, &vantrel::showAllConversations);
}

void CodexProjectsObject::toggleArchives() {
  if (!app() || !workspace()) return;
  const CodexProjectsModelState model = codexProjectsModelState(app()->model());
  // A read this screen started counts until it ends, also before the model reports it.
  const bool started = archivesLoad_ && !archivesLoad_->isFinished() && !archivesLoad_->isCancelled();
  bool load = false;
  workspace()->edit([&](CodexWorkspaceState& state) { load = vantrel::toggleArchives(state, model, started); });
  if (!load) return;
  VantrelAppModel& appModel = app()->model();
  std::weak_ptr<VantrelAppModel> weak = appModel.shared_from_this();
  // Not cancelled with the screen: the model keeps what it read.
  archivesLoad_ = appModel.startScreenTask([weak](std::shared_ptr<ModelTask>) { return loadCodexArchivesOnce(weak); });
}

void registerCodexProjectsTypes() { qmlRegisterType<CodexProjectsObject>("Vantrel.Controller", 1, 0, "CodexProjects"); }

}  // namespace vantrel

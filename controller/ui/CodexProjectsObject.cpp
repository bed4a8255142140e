#include "controller/ui/CodexProjectsObject.h"

#include <QPointer>
#include <QVariantList>
#include <QtQml>
#include <asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <utility>

#include "controller/model/VantrelAppModel.h"
#include "controller/screens/CodexProjectOrdering.h"
#include "controller/screens/CodexProjectsPanel.h"
#include "controller/ui/AppModelBoundObject.h"
#include "core/concurrency/RunOn.h"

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

QStringList codexProjectsWatchedKeys() {
  QStringList keys;
  for (std::string_view key : kCodexProjectsModelKeys) keys.append(screenText(key));
  return keys;
}

// The conversations the tab is built from; past this many it is built off the
// UI thread, below it at once (a press shows its effect on the same turn).
std::size_t codexSessionsRead(const CodexProjectsModelState& model) {
  std::size_t sessions = model.snapshot ? model.snapshot->recentSessions.size() : 0;
  if (model.snapshot)
    for (const auto& project : model.snapshot->projects) sessions += project.sessions.size();
  for (const auto& project : model.archiveProjects) sessions += project.sessions.size();
  return sessions;
}
constexpr std::size_t kSessionsBuiltAtOnce = 500;

constexpr std::chrono::seconds kRelativeTimesInterval{30};

// A coroutine of its own: the starting lambda and its captures are gone
// before the first suspension ends.
asio::awaitable<void> loadCodexArchivesOnce(std::weak_ptr<VantrelAppModel> weak) {
  if (auto model = weak.lock()) co_await model->loadCodexArchives(false);
}

}  // namespace

CodexProjectsShown codexProjectsShown(const CodexWorkspaceState& state, const CodexProjectsModelState& model,
                                      std::chrono::system_clock::time_point now, CodexProjectsPart part) {
  CodexProjectsShown shown;
  const auto wanted = [part](CodexProjectsPart one) { return part == CodexProjectsPart::all || part == one; };
  if (wanted(CodexProjectsPart::projects) || wanted(CodexProjectsPart::pinned)) {
    const CodexProjectsPanelView view = projectsPanel(state, model, now);
    if (wanted(CodexProjectsPart::projects)) {
      shown.panel = {{"countText", screenText(view.countText)},
                     {"content", codexContentName(view.content)},
                     {"placeholderSymbol", screenText(view.placeholderSymbol)},
                     {"placeholderTitle", screenText(view.placeholderTitle)},
                     {"summaryText", screenText(view.summary.text)},
                     {"summaryOrange", view.summary.orange},
                     {"warning", screenText(view.summary.warning.value_or(std::string()))}};
      shown.projectCards = codexCardRows(view.projects);
    }
    if (view.pinned && wanted(CodexProjectsPart::pinned)) {
      shown.pinned = {{"total", screenText(std::to_string(view.pinned->total))}};
      shown.pinnedRows = KeyedListModel::rowsOf(codexRowList(view.pinned->rows), "sessionId");
    }
  }
  if (!wanted(CodexProjectsPart::archives)) return shown;
  const CodexArchivesSectionView section = archivesSection(state, model, now);
  shown.archives = {{"expanded", section.expanded},
                    {"loading", section.loading},
                    {"chevronSymbol", screenText(section.chevronSymbol)},
                    {"detail", screenText(section.detail)},
                    {"actionTitle", screenText(section.actionTitle)},
                    {"accessibilityLabel", screenText(section.accessibilityLabel)},
                    {"content", codexContentName(section.content)},
                    {"placeholderSymbol", screenText(section.placeholderSymbol)},
                    {"placeholderTitle", screenText(section.placeholderTitle)}};
  shown.archiveCards = codexCardRows(section.projects);
  return shown;
}

CodexProjectsObject::CodexProjectsObject(QObject* parent)
    : CodexAreaObject(parent, codexProjectsWatchedKeys()),
      projectCards_(kCardRoles),
      archiveCards_(kCardRoles),
      pinnedRows_(kConversationRowRoles) {
  projectCards_.nestRows(kCardConversations);
  archiveCards_.nestRows(kCardConversations);
  pinnedRows_.nestRows(kBadges);
  clock_.setInterval(kRelativeTimesInterval);
  connect(&clock_, &QTimer::timeout, this, &CodexProjectsObject::rebuild);
}

// Only the keys the tab reads build it again: each screen-preview poll and
// status change building thousands of conversation rows held up the window.
void CodexProjectsObject::modelChanged(const QString& key) {
  modelState_.reset();
  rebuild();
  CodexAreaObject::modelChanged(key);
}

void CodexProjectsObject::workspaceStateChanged() {
  CodexAreaObject::workspaceStateChanged();
  if (workspace() && wantedState_ && *wantedState_ == projectsPanelState(workspace()->state())) return;
  rebuild();
}

// The tab has three faces (the panel's, the pinned card's, the archives'):
// they share one copy of a change, which with a large snapshot is slow.
const CodexProjectsModelState& CodexProjectsObject::modelState() {
  if (modelState_) return *modelState_;
  static QPointer<AppModelObject> sharedApp;
  static std::uint64_t sharedGeneration = 0;
  static std::weak_ptr<const CodexProjectsModelState> shared;
  if (sharedApp == app() && sharedGeneration == app()->generation()) modelState_ = shared.lock();
  if (!modelState_) {
    modelState_ = std::make_shared<const CodexProjectsModelState>(codexProjectsModelState(app()->model()));
    sharedApp = app();
    sharedGeneration = app()->generation();
    shared = modelState_;
  }
  return *modelState_;
}

void CodexProjectsObject::rebuild() {
  ++generation_;
  if (!building_) startBuild();
}

void CodexProjectsObject::startBuild() {
  startedGeneration_ = generation_;
  if (!app() || !workspace()) {
    wantedState_.reset();
    show({});
    return;
  }
  ++builds_;
  building_ = true;
  wantedState_ = projectsPanelState(workspace()->state());
  (void)modelState();
  std::function<CodexProjectsShown()> build = [state = *wantedState_, model = modelState_,
                                               now = std::chrono::system_clock::now(),
                                               part = part_] { return codexProjectsShown(state, *model, now, part); };
  VantrelAppModel& appModel = app()->model();
  asio::io_context* worker = appModel.blockingRuntime();
  if (!worker || codexSessionsRead(*modelState_) < kSessionsBuiltAtOnce) {
    built(build());
    return;
  }
  appModel.spawn([](QPointer<CodexProjectsObject> self, asio::any_io_executor worker,
                    std::function<CodexProjectsShown()> build) -> asio::awaitable<void> {
    CodexProjectsShown shown = co_await runOn<CodexProjectsShown>(worker, std::move(build));
    if (self) self->built(std::move(shown));
  }(QPointer<CodexProjectsObject>(this), worker->get_executor(), std::move(build)));
}

void CodexProjectsObject::built(CodexProjectsShown shown) {
  building_ = false;
  // Inputs that changed meanwhile: this build is dropped for theirs.
  if (startedGeneration_ != generation_) {
    startBuild();
    return;
  }
  show(std::move(shown));
}

void CodexProjectsObject::show(CodexProjectsShown shown) {
  // Relative times age while cards show them.
  if (shown.projectCards.empty() && shown.archiveCards.empty() && shown.pinnedRows.empty()) {
    clock_.stop();
  } else if (!clock_.isActive()) {
    clock_.start();
  }
  // The cards first: the content switch that shows them reads the maps.
  projectCards_.setRows(std::move(shown.projectCards));
  archiveCards_.setRows(std::move(shown.archiveCards));
  pinnedRows_.setRows(std::move(shown.pinnedRows));
  if (shown.panel == panel_ && shown.pinned == pinned_ && shown.archives == archives_) return;
  panel_ = std::move(shown.panel);
  pinned_ = std::move(shown.pinned);
  archives_ = std::move(shown.archives);
  Q_EMIT viewChanged();
}

namespace {
constexpr std::pair<CodexProjectsPart, const char*> kPartNames[] = {{CodexProjectsPart::all, ""},
                                                                    {CodexProjectsPart::projects, "projects"},
                                                                    {CodexProjectsPart::pinned, "pinned"},
                                                                    {CodexProjectsPart::archives, "archives"}};
}  // namespace

QString CodexProjectsObject::part() const {
  for (const auto& [part, name] : kPartNames)
    if (part == part_) return QString::fromLatin1(name);
  return {};
}

void CodexProjectsObject::setPart(const QString& name) {
  for (const auto& [part, known] : kPartNames) {
    if (name != QLatin1String(known) || part == part_) continue;
    part_ = part;
    Q_EMIT partChanged();
    rebuild();
  }
}

void CodexProjectsObject::editListedProject(const QString& projectId, bool archived,
                                            void (*change)(CodexWorkspaceState&, const CodexProjectSummary&)) {
  if (!app() || !workspace()) return;
  const auto project = listedCodexProject(workspace()->state(), modelState(), projectId.toStdString(), archived);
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
  const CodexProjectsModelState& model = modelState();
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

#include "controller/ui/CodexWorkspaceShellObject.h"

#include <QtQml>

#include "controller/model/VantrelAppModel.h"
#include "controller/screens/AppProfiles.h"
#include "controller/screens/CodexProjectsPanel.h"
#include "controller/screens/LauncherOrdering.h"
#include "controller/ui/AppModelBoundObject.h"
#include "controller/ui/ControllerQml.h"

namespace vantrel {

namespace {

QVariantMap chipMap(const std::string& raw, const std::string& title, const std::string& symbol,
                    const std::string& identifier, bool selected, const std::string& value) {
  return QVariantMap{{"raw", screenText(raw)},       {"title", screenText(title)},
                     {"symbol", screenText(symbol)}, {"identifier", screenText(identifier)},
                     {"selected", selected},         {"value", screenText(value)}};
}

QString colourName(CodexTileColour colour) {
  switch (colour) {
    case CodexTileColour::green: return QStringLiteral("green");
    case CodexTileColour::blue: return QStringLiteral("blue");
    case CodexTileColour::accent: break;
  }
  return QStringLiteral("accent");
}

QVariantMap tileMap(const CodexStatusTile& tile) {
  return QVariantMap{{"symbol", screenText(tile.symbol)},
                     {"label", screenText(tile.label)},
                     {"title", screenText(tile.title)},
                     {"detail", screenText(tile.detail)},
                     {"colour", colourName(tile.colour)}};
}

const QStringList kChipRoles{"raw", "title", "symbol", "identifier", "selected", "value"};
const QStringList kActionRoles{"title", "symbol", "identifier"};

// The model's keys the shell shows (the projects tab's and the status
// line's): the snapshot's texts are not worked out again on every other change.
QStringList codexShellWatchedKeys() {
  QStringList keys{QStringLiteral("lastMessage")};
  for (std::string_view key : kCodexProjectsModelKeys) keys.append(screenText(key));
  return keys;
}

bool isKeyAction(CodexPanelAction action) {
  return action == CodexPanelAction::sendEscape || action == CodexPanelAction::sendReturn;
}

}  // namespace

// ---- the shell ----

CodexWorkspaceShellObject::CodexWorkspaceShellObject(QObject* parent)
    : CodexAreaObject(parent, codexShellWatchedKeys()),
      chips_(kChipRoles),
      actionRows_(kActionRoles),
      actionKeys_(kActionRoles),
      textSizeOptions_(kChipRoles),
      commandEvents_({"id", "prompt"}) {
  std::vector<KeyedListModel::Row> rows;
  std::vector<KeyedListModel::Row> keys;
  for (const auto& button : codexPanelButtons()) {
    (isKeyAction(button.action) ? keys : rows)
        .push_back({screenText(button.identifier),
                    {{"title", screenText(button.title)},
                     {"symbol", screenText(button.symbol)},
                     {"identifier", screenText(button.identifier)}}});
  }
  actionRows_.setRows(std::move(rows));
  actionKeys_.setRows(std::move(keys));
  showLists();
  connect(this, &AppModelBoundObject::changed, this, &CodexWorkspaceShellObject::showLists);
  connect(this, &AppModelBoundObject::changed, this, &CodexWorkspaceShellObject::follow);
}

void CodexWorkspaceShellObject::showLists() {
  const CodexWorkspaceState s = state();
  std::vector<KeyedListModel::Row> chips;
  for (const auto& chip : codexTabChips(s.selectedTab)) {
    chips.push_back(
        {screenText(chip.raw), chipMap(chip.raw, chip.title, chip.symbol, chip.identifier, chip.selected, chip.value)});
  }
  chips_.setRows(std::move(chips));
  std::vector<KeyedListModel::Row> options;
  const auto current = workspace() ? workspace()->textSize() : CodexTranscriptTextSize::medium;
  for (const auto& option : codexTextSizeOptions(current)) {
    options.push_back({screenText(option.raw), chipMap(option.raw, option.title, option.symbol, option.identifier,
                                                       option.selected, option.value)});
  }
  textSizeOptions_.setRows(std::move(options));
  std::vector<KeyedListModel::Row> events;
  for (const auto& event : s.commandEvents) {
    events.push_back({screenText(event.id), {{"id", screenText(event.id)}, {"prompt", screenText(event.prompt)}}});
  }
  commandEvents_.setRows(std::move(events));
}

QVariant CodexWorkspaceShellObject::shown() const {
  if (!app()) return {};
  const VantrelAppModel& model = app()->model();
  const auto inputs = scrollInputs();
  return QVariantList{statusLine(),
                      refreshing(),
                      archivesSummaryText(),
                      lastMessage(),
                      emptyStateMessage(),
                      screenText(inputs.sessionId.value_or("")),
                      inputs.sessionId.has_value(),
                      static_cast<qulonglong>(inputs.messageCount.value_or(0)),
                      model.codex().isCodexArchivesLoading.peek()};
}

CodexChatScrollInputs CodexWorkspaceShellObject::scrollInputs() const {
  const CodexWorkspaceState s = state();
  std::optional<CodexSessionSummary> selected;
  if (app()) selected = app()->model().codex().selectedCodexSession.peek();
  return codexChatScrollInputs(s.selectedTab, selected, s.commandEvents.size());
}

// After every change: a newly selected conversation brings the chat tab,
// then the chat column scrolls when what it shows changed.
void CodexWorkspaceShellObject::follow() {
  if (!drivesScreen_ || !app() || !workspace() || following_) return;
  following_ = true;
  const auto selected = app()->model().codex().selectedCodexSession.peek();
  std::optional<std::string> id = selected ? std::optional<std::string>(selected->id) : std::nullopt;
  if (!primed_) {
    primed_ = true;
    sessionId_ = id;
  } else if (id != sessionId_) {
    const auto previous = sessionId_;
    sessionId_ = id;
    workspace()->edit([&](CodexWorkspaceState& s) { followSelectedConversation(s, previous, id); });
  }
  const auto inputs = scrollInputs();
  if (scrolled_) {
    const auto scroll = codexChatScroll(scrolled_, inputs);
    scrolled_ = inputs;
    if (scroll != CodexChatScroll::none) Q_EMIT scrollToChatBottom(scroll == CodexChatScroll::animated);
  }
  following_ = false;
}

void CodexWorkspaceShellObject::chatAppeared() {
  if (!drivesScreen_) return;
  const auto inputs = scrollInputs();
  const auto scroll = codexChatScroll(std::nullopt, inputs);
  scrolled_ = inputs;
  if (scroll != CodexChatScroll::none) Q_EMIT scrollToChatBottom(false);
}

QVariantMap CodexWorkspaceShellObject::layout() const {
  const auto l = codexWorkspaceLayout(areaWidth_, areaHeight_,
                                      CodexSafeInsets{insetTop_, insetLeading_, insetBottom_, insetTrailing_});
  return QVariantMap{{"landscape", l.landscape},
                     {"headerLeading", l.headerLeading},
                     {"headerTrailing", l.headerTrailing},
                     {"headerTop", l.headerTop},
                     {"headerBottom", l.headerBottom},
                     {"tabAreaBottom", l.tabAreaBottom},
                     {"sideColumnWidth", l.sideColumnWidth},
                     {"sideColumnMaxHeight", l.sideColumnMaxHeight},
                     {"actionsPanelWidth", l.actionsPanelWidth},
                     {"actionsPanelTop", l.actionsPanelTop},
                     {"actionsPanelTrailing", l.actionsPanelTrailing},
                     {"livePreviewHeight", l.livePreviewHeight}};
}

QString CodexWorkspaceShellObject::statusLine() const {
  if (!app()) return screenText(codexStatusLine(false, false, std::nullopt));
  const VantrelAppModel& model = app()->model();
  return screenText(
      codexStatusLine(model.codex().isCodexPreparing.peek(), model.codex().isCodexRefreshing.peek(), snapshot()));
}

bool CodexWorkspaceShellObject::refreshing() const { return app() && app()->model().codex().isCodexRefreshing.peek(); }
QString CodexWorkspaceShellObject::refreshSymbol() const { return screenText(codexRefreshSymbol(refreshing())); }

QString CodexWorkspaceShellObject::selectedTab() const { return screenText(rawValue(state().selectedTab)); }

QString CodexWorkspaceShellObject::archivesSummaryText() const {
  if (!app()) return screenText(vantrel::archivesSummaryText(CodexProjectsModelState{}));
  const auto& codex = app()->model().codex();
  return screenText(vantrel::archivesSummaryText(codex.isCodexArchivesLoading.peek(), codex.codexArchivesLoaded.peek(),
                                                 codex.codexArchiveProjects.peek()));
}

QString CodexWorkspaceShellObject::actionsButtonValue() const {
  return screenText(codexActionsButtonValue(actionsPresented()));
}

QString CodexWorkspaceShellObject::lastMessage() const {
  if (!app()) return {};
  return screenText(app()->model().lastMessage.peek().value_or(""));
}

bool CodexWorkspaceShellObject::conversationSelected() const {
  return app() && app()->model().codex().selectedCodexSession.peek().has_value();
}

bool CodexWorkspaceShellObject::emptyStateShown() const {
  std::optional<CodexSessionSummary> selected;
  if (app()) selected = app()->model().codex().selectedCodexSession.peek();
  return showsChatEmptyState(state(), selected);
}

QString CodexWorkspaceShellObject::emptyStateMessage() const { return screenText(chatEmptyStateMessage(snapshot())); }

void CodexWorkspaceShellObject::selectTab(const QString& raw) {
  if (workspace()) workspace()->setSelectedTab(raw);
}

void CodexWorkspaceShellObject::refresh() {
  if (!app()) return;
  VantrelAppModel& model = app()->model();
  model.spawn(model.refreshCodexSnapshot(true));
}

void CodexWorkspaceShellObject::toggleActions() {
  if (workspace())
    workspace()->edit([](CodexWorkspaceState& s) { s.codexActionsPresented = !s.codexActionsPresented; });
}

void CodexWorkspaceShellObject::closeActions() {
  if (workspace()) workspace()->setCodexActionsPresented(false);
}

// A send is the model's, not the screen's: closing the screen leaves it running.
void CodexWorkspaceShellObject::runAction(const QString& title) {
  const auto action = codexPanelActionNamed(title.toStdString());
  if (!action || !workspace()) return;
  std::optional<CodexShortcut> shortcut;
  workspace()->edit([&](CodexWorkspaceState& s) { shortcut = applyCodexPanelAction(s, *action); });
  if (!shortcut || !app()) return;
  auto profile = appProfileWithId(profileId_.toStdString());
  if (!profile) profile = appProfileWithId("codex");
  if (!profile) return;
  VantrelAppModel& model = app()->model();
  model.spawn(sendCodexShortcut(model, *profile, *shortcut));
}

void CodexWorkspaceShellObject::chooseTextSize(const QString& raw) {
  if (workspace()) workspace()->setTranscriptTextSize(raw);
}

// ---- the desktop ----

CodexDesktopObject::CodexDesktopObject(QObject* parent)
    : CodexAreaObject(parent, {QStringLiteral("codexSnapshot"), QStringLiteral("isCodexPreparing"),
                               QStringLiteral("isCodexRefreshing"), QStringLiteral("selectedDevice")}),
      windowRows_({"key", "title", "source", "symbol", "focused", "fillOpacity"}) {
  connect(this, &AppModelBoundObject::changed, this,
          [this] { windowRows_.setRows(KeyedListModel::rowsOf(windowRowList(), QStringLiteral("key"))); });
}

QVariant CodexDesktopObject::shown() const {
  return QVariantList{macTile(), windowTile(), windowRowList(), projectsLoading()};
}

QVariantMap CodexDesktopObject::macTile() const {
  std::optional<std::string> name;
  std::string status = codexStatusLine(false, false, std::nullopt);
  if (app()) {
    const VantrelAppModel& model = app()->model();
    if (const auto& device = model.selectedDevice.peek()) name = device->name;
    status = codexStatusLine(model.codex().isCodexPreparing.peek(), model.codex().isCodexRefreshing.peek(), snapshot());
  }
  return tileMap(codexMacTile(snapshot(), name, status));
}

QVariantMap CodexDesktopObject::windowTile() const { return tileMap(codexWindowTile(snapshot())); }

QVariantList CodexDesktopObject::windowRowList() const {
  QVariantList out;
  const auto& current = snapshot();
  if (!current) return out;
  for (const auto& window : current->windows) {
    const auto row = codexWindowRow(window);
    out.append(QVariantMap{{"key", screenText(windowLauncherKey(window))},
                           {"title", screenText(row.title)},
                           {"source", screenText(row.source)},
                           {"symbol", screenText(row.symbol)},
                           {"focused", row.focused},
                           {"fillOpacity", codexWindowRowFillOpacity(window)}});
  }
  return out;
}

int CodexDesktopObject::windowCount() const {
  const auto& current = snapshot();
  return current ? static_cast<int>(current->windows.size()) : 0;
}

QString CodexDesktopObject::noWindowsTitle() const { return screenText(kNoCodexWindowsTitle); }

bool CodexDesktopObject::projectsLoading() const {
  if (!app()) return false;
  const VantrelAppModel& model = app()->model();
  return projectsCardLoading(snapshot(), model.codex().isCodexPreparing.peek(), model.codex().isCodexRefreshing.peek());
}

void CodexDesktopObject::focusWindow(int index) {
  const auto& current = snapshot();
  if (!app() || !current || index < 0 || static_cast<std::size_t>(index) >= current->windows.size()) return;
  VantrelAppModel& model = app()->model();
  model.spawn(
      model.performCodexAction(CodexAction::focusWindow(current->windows[static_cast<std::size_t>(index)]), true));
}

void registerCodexWorkspaceShellTypes() {
  qmlRegisterType<CodexAreaObject>("Vantrel.Controller", 1, 0, "CodexArea");
  qmlRegisterType<CodexWorkspaceShellObject>("Vantrel.Controller", 1, 0, "CodexWorkspaceShell");
  qmlRegisterType<CodexDesktopObject>("Vantrel.Controller", 1, 0, "CodexDesktop");
}

}  // namespace vantrel

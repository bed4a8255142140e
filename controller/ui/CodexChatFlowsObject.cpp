#include "controller/ui/CodexChatFlowsObject.h"

#include <QPointer>
#include <QVariantMap>
#include <QtQml>
#include <asio/io_context.hpp>

#include "controller/model/VantrelAppModel.h"
#include "controller/screens/CodexFlows.h"
#include "controller/screens/CodexProjectOrdering.h"
#include "controller/screens/PhoneMediaUploadPresenter.h"
#include "controller/ui/AppModelBoundObject.h"
#include "controller/ui/PhoneMediaUploadObject.h"
#include "core/concurrency/OwnedTask.h"

namespace vantrel {

namespace {

struct ChatView {
  std::optional<CodexNewChatBanner> banner;
  CodexContextCard card;
  CodexComposerState composer;
  bool uploading = false;
  double progress = 0;
  std::string attachError;
};

ChatView chatView(const AppModelObject* app, const CodexWorkspaceObject* workspace,
                  const PhoneMediaUploadPicker* picker) {
  ChatView view;
  const CodexWorkspaceState state = workspace ? workspace->state() : CodexWorkspaceState{};
  std::vector<CodexProjectSummary> projects;
  std::optional<CodexSessionSummary> selected;
  if (app) {
    const VantrelAppModel& model = app->model();
    // Only the new chat's project is read: the getters each build this view.
    if (state.newSessionProjectId) {
      if (auto project = codexProjectWithId(model.codex().codexSnapshot.peek(), *state.newSessionProjectId))
        projects.push_back(std::move(*project));
    }
    selected = model.codex().selectedCodexSession.peek();
    view.uploading = model.phoneMedia().isPhoneMediaUploading.peek();
    view.progress = model.phoneMedia().phoneMediaUploadProgress.peek();
  }
  view.banner = newChatBanner(newSessionProject(state, projects));
  view.card = codexContextCard(selected);
  view.composer = codexComposerState(state, projects, view.uploading);
  if (picker) view.attachError = picker->errorMessage().value_or("");
  return view;
}

}  // namespace

CodexChatFlowsObject::CodexChatFlowsObject(QObject* parent)
    : CodexAreaObject(parent, {QStringLiteral("codexSnapshot"), QStringLiteral("selectedCodexSession"),
                               QStringLiteral("isPhoneMediaUploading"), QStringLiteral("phoneMediaUploadProgress")}),
      starters_({QStringLiteral("id"), QStringLiteral("title"), QStringLiteral("symbol")}) {
  std::vector<KeyedListModel::Row> starters;
  for (const auto& starter : kCodexPromptShortcuts) {
    starters.push_back({screenText(starter.id),
                        {{QStringLiteral("id"), screenText(starter.id)},
                         {QStringLiteral("title"), screenText(starter.title)},
                         {QStringLiteral("symbol"), screenText(starter.systemImage)}}});
  }
  starters_.setRows(std::move(starters));
  connect(this, &AppModelBoundObject::appChanged, this, &CodexChatFlowsObject::makePicker);
}

CodexChatFlowsObject::~CodexChatFlowsObject() {
  if (picker_) picker_->onChange = nullptr;
}

void CodexChatFlowsObject::makePicker() {
  if (picker_) picker_->onChange = nullptr;
  picker_.reset();
  if (!app()) return;
  PhoneMediaUploadPicker::Options options = modelMediaPickerOptions(app()->model());
  QPointer<CodexChatFlowsObject> self(this);
  options.onComplete = [self](const std::vector<PhoneMediaUploadResult>& results) {
    if (!self) return;
    std::vector<std::string> paths;
    for (const auto& result : results) paths.push_back(result.path);
    self->editWorkspace([&](CodexWorkspaceState& s) { insertUploadedMediaPrompt(s, paths); });
  };
  picker_ = PhoneMediaUploadPicker::make(std::move(options));
  picker_->onChange = [this] { Q_EMIT changed(); };
}

QVariant CodexChatFlowsObject::shown() const {
  const ChatView view = chatView(app(), workspace(), picker_.get());
  return QVariantList{view.uploading,
                      view.progress,
                      screenText(view.attachError),
                      view.banner ? screenText(view.banner->title + "\n" + view.banner->path) : QString(),
                      screenText(view.card.kindTitle + "\n" + view.card.subtitle + "\n" + view.card.threadSymbol),
                      view.card.goal ? screenText(view.card.goal->statusTitle + "\n" + view.card.goal->objective +
                                                  "\n" + view.card.goal->tokensText.value_or(""))
                                     : QString(),
                      screenText(view.composer.sendTitle)};
}

void CodexChatFlowsObject::editWorkspace(const std::function<void(CodexWorkspaceState&)>& change) {
  if (workspace()) workspace()->edit(change);
}

bool CodexChatFlowsObject::bannerShown() const {
  return chatView(app(), workspace(), picker_.get()).banner.has_value();
}
QString CodexChatFlowsObject::bannerTitle() const {
  const auto banner = chatView(app(), workspace(), picker_.get()).banner;
  return banner ? screenText(banner->title) : QString();
}
QString CodexChatFlowsObject::bannerPath() const {
  const auto banner = chatView(app(), workspace(), picker_.get()).banner;
  return banner ? screenText(banner->path) : QString();
}
bool CodexChatFlowsObject::subagent() const { return chatView(app(), workspace(), picker_.get()).card.subagent; }
QString CodexChatFlowsObject::threadSymbol() const {
  return screenText(chatView(app(), workspace(), picker_.get()).card.threadSymbol);
}
QString CodexChatFlowsObject::kindTitle() const {
  return screenText(chatView(app(), workspace(), picker_.get()).card.kindTitle);
}
QString CodexChatFlowsObject::subtitle() const {
  return screenText(chatView(app(), workspace(), picker_.get()).card.subtitle);
}
bool CodexChatFlowsObject::goalDraftShown() const {
  return chatView(app(), workspace(), picker_.get()).card.showsGoalDraftButton;
}
bool CodexChatFlowsObject::goalShown() const {
  return chatView(app(), workspace(), picker_.get()).card.goal.has_value();
}
bool CodexChatFlowsObject::goalComplete() const {
  const auto goal = chatView(app(), workspace(), picker_.get()).card.goal;
  return goal && goal->complete;
}
QString CodexChatFlowsObject::goalSymbol() const {
  const auto goal = chatView(app(), workspace(), picker_.get()).card.goal;
  return goal ? screenText(goal->symbol) : QString();
}
QString CodexChatFlowsObject::goalStatus() const {
  const auto goal = chatView(app(), workspace(), picker_.get()).card.goal;
  return goal ? screenText(goal->statusTitle) : QString();
}
QString CodexChatFlowsObject::goalObjective() const {
  const auto goal = chatView(app(), workspace(), picker_.get()).card.goal;
  return goal ? screenText(goal->objective) : QString();
}
QString CodexChatFlowsObject::goalTokens() const {
  const auto goal = chatView(app(), workspace(), picker_.get()).card.goal;
  return goal ? screenText(goal->tokensText.value_or("")) : QString();
}
bool CodexChatFlowsObject::placeholderShown() const {
  return chatView(app(), workspace(), picker_.get()).composer.placeholderShown;
}
bool CodexChatFlowsObject::outlineAccent() const {
  return chatView(app(), workspace(), picker_.get()).composer.outlineAccent;
}
bool CodexChatFlowsObject::clearEnabled() const {
  return chatView(app(), workspace(), picker_.get()).composer.clearEnabled;
}
bool CodexChatFlowsObject::sendEnabled() const {
  return chatView(app(), workspace(), picker_.get()).composer.sendEnabled;
}
bool CodexChatFlowsObject::attachEnabled() const {
  return chatView(app(), workspace(), picker_.get()).composer.attachEnabled;
}
QString CodexChatFlowsObject::sendTitle() const {
  return screenText(chatView(app(), workspace(), picker_.get()).composer.sendTitle);
}
bool CodexChatFlowsObject::uploading() const { return chatView(app(), workspace(), picker_.get()).uploading; }
double CodexChatFlowsObject::uploadProgress() const { return chatView(app(), workspace(), picker_.get()).progress; }
QString CodexChatFlowsObject::attachError() const {
  return screenText(chatView(app(), workspace(), picker_.get()).attachError);
}

void CodexChatFlowsObject::cancelNewChat() {
  editWorkspace([](CodexWorkspaceState& s) { s.newSessionProjectId.reset(); });
}
void CodexChatFlowsObject::draftGoal() { editWorkspace(draftGoalPrompt); }
void CodexChatFlowsObject::toggleStarters() {
  editWorkspace([](CodexWorkspaceState& s) { s.promptShortcutsExpanded = !s.promptShortcutsExpanded; });
}
void CodexChatFlowsObject::applyStarter(const QString& id) {
  for (const auto& starter : kCodexPromptShortcuts)
    if (screenText(starter.id) == id)
      editWorkspace([&](CodexWorkspaceState& s) { applyPromptStarter(s, starter.prompt); });
}
void CodexChatFlowsObject::focusEditor() {
  editWorkspace([](CodexWorkspaceState& s) { s.promptEditorFocused = true; });
}
void CodexChatFlowsObject::clearDraft() { editWorkspace(clearDraftPrompt); }

void CodexChatFlowsObject::pasteClipboard() {
  editWorkspace(beginClipboardImport);
  if (!app()) return;
  // The import reads no clipboard; its task only leaves the closing line.
  QPointer<CodexWorkspaceObject> workspace(this->workspace());
  app()->model().spawn([](QPointer<CodexWorkspaceObject> target) -> asio::awaitable<void> {
    if (target) target->edit(finishClipboardImport);
    co_return;
  }(workspace));
}

void CodexChatFlowsObject::attach(const QList<QUrl>& files) {
  if (!app() || !picker_ || files.isEmpty()) return;
  std::vector<std::filesystem::path> items;
  for (const QUrl& url : files) items.emplace_back(url.toLocalFile().toStdString());
  app()->model().spawn(ownedTask(picker_, &PhoneMediaUploadPicker::load, std::move(items)));
}

void registerCodexChatFlowsTypes() {
  qmlRegisterType<CodexChatFlowsObject>("Vantrel.Controller", 1, 0, "CodexChatFlows");
}

}  // namespace vantrel

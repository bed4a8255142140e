#include "controller/ui/CodexWorkspaceObject.h"

#include <QtQml>

#include "controller/model/VantrelAppModel.h"
#include "controller/ui/AppModelBoundObject.h"

namespace vantrel {

namespace {

QString shownOptional(const std::optional<std::string>& text) { return text ? screenText(*text) : QString(); }

// A coroutine of its own: a coroutine lambda's captures die with the
// closure, which the task starter does not keep.
asio::awaitable<void> prepareOnAppearance(std::weak_ptr<VantrelAppModel> weak) {
  if (auto model = weak.lock()) co_await model->prepareCodexControl();
}

}  // namespace

CodexWorkspaceObject::CodexWorkspaceObject(QObject* parent) : AppModelBoundObject(parent) {
  connect(this, &AppModelBoundObject::appChanged, this, &CodexWorkspaceObject::makeFlows);
  connect(this, &AppModelBoundObject::appChanged, this, &CodexWorkspaceObject::appear);
}

// The appearance task is the screen's own: it goes with it.
CodexWorkspaceObject::~CodexWorkspaceObject() {
  if (appearance_) appearance_->cancel();
}

void CodexWorkspaceObject::appear() {
  if (appearance_ || !app()) return;
  VantrelAppModel& model = app()->model();
  std::weak_ptr<VantrelAppModel> weak = model.shared_from_this();
  appearance_ = model.startScreenTask([weak](std::shared_ptr<ModelTask>) { return prepareOnAppearance(weak); });
}

void CodexWorkspaceObject::edit(const std::function<void(CodexWorkspaceState&)>& change) {
  CodexWorkspaceState next = state_;
  change(next);
  if (next == state_) return;
  state_ = std::move(next);
  Q_EMIT stateChanged();
}

QString CodexWorkspaceObject::draftPrompt() const { return screenText(state_.draftPrompt); }
void CodexWorkspaceObject::setDraftPrompt(const QString& text) {
  edit([&](CodexWorkspaceState& s) { s.draftPrompt = text.toStdString(); });
}

QString CodexWorkspaceObject::selectedTab() const { return screenText(rawValue(state_.selectedTab)); }
void CodexWorkspaceObject::setSelectedTab(const QString& raw) {
  const auto tab = codexWorkspaceTabFromRawValue(raw.toStdString());
  if (!tab) return;
  edit([&](CodexWorkspaceState& s) { s.selectedTab = *tab; });
}

QString CodexWorkspaceObject::sessionSearch() const { return screenText(state_.sessionSearch); }
void CodexWorkspaceObject::setSessionSearch(const QString& text) {
  edit([&](CodexWorkspaceState& s) { s.sessionSearch = text.toStdString(); });
}

void CodexWorkspaceObject::setCodexActionsPresented(bool presented) {
  edit([&](CodexWorkspaceState& s) { s.codexActionsPresented = presented; });
}

QString CodexWorkspaceObject::selectedCodexProjectId() const { return shownOptional(state_.selectedCodexProjectId); }
QString CodexWorkspaceObject::newSessionProjectId() const { return shownOptional(state_.newSessionProjectId); }

void CodexWorkspaceObject::setArchivesExpanded(bool expanded) {
  edit([&](CodexWorkspaceState& s) { s.archivesExpanded = expanded; });
}
void CodexWorkspaceObject::setPromptShortcutsExpanded(bool expanded) {
  edit([&](CodexWorkspaceState& s) { s.promptShortcutsExpanded = expanded; });
}
void CodexWorkspaceObject::setPromptEditorFocused(bool focused) {
  edit([&](CodexWorkspaceState& s) { s.promptEditorFocused = focused; });
}
QString CodexWorkspaceObject::clipboardImportMessage() const { return shownOptional(state_.clipboardImportMessage); }

CodexTranscriptTextSize CodexWorkspaceObject::textSize() const {
  if (!app()) return CodexTranscriptTextSize::medium;
  return codexTranscriptTextSize(
      app()->model().standardDefaults().getString(kCodexTranscriptTextSizeKey).value_or(std::string()));
}

QString CodexWorkspaceObject::transcriptTextSize() const { return screenText(rawValue(textSize())); }

void CodexWorkspaceObject::setTranscriptTextSize(const QString& raw) {
  if (!app()) return;
  const auto size = codexTranscriptTextSize(raw.toStdString());
  if (size == textSize()) return;
  (void)app()->model().standardDefaults().setString(kCodexTranscriptTextSizeKey, std::string(rawValue(size)));
  Q_EMIT stateChanged();
}

void registerCodexWorkspaceTypes() {
  qmlRegisterType<CodexWorkspaceObject>("Vantrel.Controller", 1, 0, "CodexWorkspace");
}

}  // namespace vantrel

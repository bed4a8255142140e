#include "controller/ui/CodexTranscriptObject.h"

#include <QUrl>
#include <QtQml>
#include <chrono>

#include "controller/model/VantrelAppModel.h"
#include "controller/screens/CodexConversationLabels.h"
#include "controller/screens/CodexTranscript.h"
#include "controller/ui/AppModelBoundObject.h"
#include "controller/ui/ControllerQml.h"
#include "controller/ui/ScreenLinkOpener.h"
#include "core/codex/CodexTranscriptDisplay.h"

namespace vantrel {

namespace {

QColor shownColor(const CodexColor& color, const QColor& accent) {
  if (color.workspaceAccent) {
    QColor tinted = accent;
    tinted.setAlphaF(static_cast<float>(accent.alphaF() * color.opacity));
    return tinted;
  }
  return QColor::fromRgbF(static_cast<float>(color.red), static_cast<float>(color.green),
                          static_cast<float>(color.blue), static_cast<float>(color.opacity));
}

void putCounts(QVariantMap& map, const std::optional<CodexLineCounts>& counts) {
  map[QStringLiteral("hasCounts")] = counts.has_value();
  map[QStringLiteral("insertions")] = counts ? screenText(counts->insertions) : QString();
  map[QStringLiteral("deletions")] = counts ? screenText(counts->deletions) : QString();
}

QVariantMap toolMap(const CodexToolCard& card, const QColor& accent) {
  return {{QStringLiteral("id"), screenText(card.id)},
          {QStringLiteral("symbol"), screenText(card.symbol)},
          {QStringLiteral("accent"), shownColor(card.accent, accent)},
          {QStringLiteral("title"), screenText(card.title)},
          {QStringLiteral("status"), screenText(card.status)},
          {QStringLiteral("inputPreview"), optionalScreenText(card.inputPreview)},
          {QStringLiteral("outputPreview"), optionalScreenText(card.outputPreview)}};
}

QVariantMap changeMap(const CodexChangeCard& card, const std::string& messageId) {
  QVariantMap map{{QStringLiteral("id"), screenText(card.id)},
                  {QStringLiteral("messageId"), screenText(messageId)},
                  {QStringLiteral("title"), screenText(card.title)},
                  {QStringLiteral("moreFilesText"), optionalScreenText(card.moreFilesText)},
                  {QStringLiteral("source"), optionalScreenText(card.source)}};
  putCounts(map, card.counts);
  QVariantList files;
  for (const auto& file : card.files) {
    QVariantMap row{{QStringLiteral("path"), screenText(file.path)},
                    {QStringLiteral("displayPath"), screenText(file.displayPath)},
                    {QStringLiteral("accessibilityLabel"), screenText(file.accessibilityLabel)},
                    {QStringLiteral("dividerAfter"), file.dividerAfter}};
    putCounts(row, file.counts);
    files.append(row);
  }
  map[QStringLiteral("files")] = files;
  const auto action = [](const CodexChangeAction& a) {
    return QVariantMap{{QStringLiteral("title"), screenText(a.title)},
                       {QStringLiteral("symbol"), screenText(a.symbol)},
                       {QStringLiteral("accessibilityLabel"), screenText(a.accessibilityLabel)}};
  };
  map[QStringLiteral("undo")] = action(kCodexUndoAction);
  map[QStringLiteral("review")] = action(kCodexReviewAction);
  return map;
}

QVariantMap messageMap(const CodexTranscriptMessageCard& card, const QColor& accent) {
  QVariantList tools;
  for (const auto& tool : card.tools) tools.append(toolMap(tool, accent));
  QVariantList changes;
  for (const auto& change : card.changes) changes.append(changeMap(change, card.id));
  return {{QStringLiteral("id"), screenText(card.id)},
          {QStringLiteral("isUser"), card.isUser},
          {QStringLiteral("symbol"), screenText(card.symbol)},
          {QStringLiteral("name"), screenText(card.name)},
          {QStringLiteral("headerColor"), shownColor(card.headerColor, accent)},
          {QStringLiteral("background"), shownColor(card.background, accent)},
          {QStringLiteral("relativeTime"), optionalScreenText(card.relativeTime)},
          {QStringLiteral("displayText"), screenText(card.displayText)},
          {QStringLiteral("toolsTopPadding"), card.toolsTopPadding},
          {QStringLiteral("tools"), tools},
          {QStringLiteral("changes"), changes}};
}

}  // namespace

CodexTranscriptObject::CodexTranscriptObject(QObject* parent)
    : CodexAreaObject(parent, {QStringLiteral("selectedCodexSession"), QStringLiteral("isCodexSessionLoading")}),
      messages_({QStringLiteral("id"), QStringLiteral("isUser"), QStringLiteral("symbol"), QStringLiteral("name"),
                 QStringLiteral("headerColor"), QStringLiteral("background"), QStringLiteral("relativeTime"),
                 QStringLiteral("displayText"), QStringLiteral("toolsTopPadding"), QStringLiteral("tools"),
                 QStringLiteral("changes")}) {
  // A card that stays keeps its delegate while the message around it grows.
  messages_.nestRows(
      {QStringLiteral("tools"),
       {QStringLiteral("id"), QStringLiteral("symbol"), QStringLiteral("accent"), QStringLiteral("title"),
        QStringLiteral("status"), QStringLiteral("inputPreview"), QStringLiteral("outputPreview")},
       QStringLiteral("id"),
       {}});
  messages_.nestRows(
      {QStringLiteral("changes"),
       {QStringLiteral("id"), QStringLiteral("messageId"), QStringLiteral("title"), QStringLiteral("moreFilesText"),
        QStringLiteral("source"), QStringLiteral("hasCounts"), QStringLiteral("insertions"),
        QStringLiteral("deletions"), QStringLiteral("files"), QStringLiteral("undo"), QStringLiteral("review")},
       QStringLiteral("id"),
       {{QStringLiteral("files"),
         {QStringLiteral("path"), QStringLiteral("displayPath"), QStringLiteral("accessibilityLabel"),
          QStringLiteral("dividerAfter"), QStringLiteral("hasCounts"), QStringLiteral("insertions"),
          QStringLiteral("deletions")},
         QStringLiteral("path"),
         {}}}});
  (void)shown();
  showMessages();
  connect(this, &AppModelBoundObject::changed, this, &CodexTranscriptObject::showMessages);
}

// A message that stays keeps its card (and what the person selected in it).
void CodexTranscriptObject::showMessages() {
  messages_.setRows(KeyedListModel::rowsOf(section_.value(QStringLiteral("messages")).toList(), QStringLiteral("id")));
}

void CodexTranscriptObject::setAccent(const QColor& accent) {
  if (accent == accent_) return;
  accent_ = accent;
  refresh();
}

void CodexTranscriptObject::refresh() {
  (void)shown();
  Q_EMIT changed();
}

// The whole section, kept for the getters: it is what a change compares.
QVariant CodexTranscriptObject::shown() const {
  const VantrelAppModel* model = app() ? &app()->model() : nullptr;
  const std::optional<CodexSessionSummary>* selected = model ? &model->codex().selectedCodexSession() : nullptr;
  // The model changes many times a second while a session runs; the section
  // is built again only when what it shows changed.
  ShownInputs inputs{selected ? *selected : std::nullopt, model && model->codex().isCodexSessionLoading(),
                     textSizeValue(), accent_};
  if (inputs_ && *inputs_ == inputs) return section_;
  inputs_ = std::move(inputs);

  QVariantMap section;
  const bool hasConversation = selected && selected->has_value();
  section[QStringLiteral("hasConversation")] = hasConversation;
  section[QStringLiteral("textSize")] = screenText(rawValue(textSizeValue()));
  section[QStringLiteral("detailStyle")] = screenText(rawValue(detailFont(textSizeValue())));
  if (hasConversation) {
    const CodexSessionSummary& conversation = **selected;
    const auto shownSection =
        conversationTranscript(conversation, collapsedForDisplay(conversation.messages),
                               model->codex().isCodexSessionLoading(), *selected, std::chrono::system_clock::now());
    section[QStringLiteral("content")] = screenText(rawValue(shownSection.content));
    section[QStringLiteral("header")] =
        QVariantMap{{QStringLiteral("title"), screenText(kCodexTranscriptTitle)},
                    {QStringLiteral("fromText"), optionalScreenText(shownSection.fromText)},
                    {QStringLiteral("badgeTitle"), screenText(shownSection.badgeTitle)},
                    {QStringLiteral("badgeColor"), shownColor(shownSection.badgeColor, accent_)}};
    QVariantList messages;
    for (const auto& message : shownSection.messages) messages.append(messageMap(message, accent_));
    section[QStringLiteral("messages")] = messages;
  }
  section_ = section;
  return section;
}

CodexTranscriptTextSize CodexTranscriptObject::textSizeValue() const {
  return workspace() ? workspace()->textSize() : CodexTranscriptTextSize::medium;
}

bool CodexTranscriptObject::hasConversation() const {
  return section_.value(QStringLiteral("hasConversation")).toBool();
}
QString CodexTranscriptObject::content() const {
  return section_.value(QStringLiteral("content"), QStringLiteral("empty")).toString();
}
QVariantMap CodexTranscriptObject::header() const { return section_.value(QStringLiteral("header")).toMap(); }
QString CodexTranscriptObject::detailStyle() const { return section_.value(QStringLiteral("detailStyle")).toString(); }
QString CodexTranscriptObject::textSize() const { return section_.value(QStringLiteral("textSize")).toString(); }
QString CodexTranscriptObject::loadingText() const { return screenText(kCodexTranscriptLoadingText); }
QString CodexTranscriptObject::emptyText() const { return screenText(kCodexTranscriptEmptyText); }
QString CodexTranscriptObject::markdownSource() const {
  return controllerViewSource(QStringLiteral("CodexMarkdownText.qml"));
}

void CodexTranscriptObject::draftUndo(const QString& messageId, const QString& changeId) {
  if (!workspace() || !app()) return;
  const auto& selected = app()->model().codex().selectedCodexSession();
  if (!selected) return;
  // The cards show the collapsed transcript, whose summaries may be merged ones.
  for (const auto& message : collapsedForDisplay(selected->messages)) {
    if (screenText(message.id) != messageId) continue;
    for (const auto& change : message.changes) {
      if (screenText(change.id) != changeId) continue;
      workspace()->edit([&](CodexWorkspaceState& state) { applyDraftUndoRequest(state, change); });
      return;
    }
  }
}

void CodexTranscriptObject::reviewChanges() {
  if (workspace()) workspace()->edit(reviewChangesOnLiveDesktop);
}

void CodexTranscriptObject::openLink(const QString& url) {
  if (!isOpenableTranscriptLink(url.toStdString())) return;
  const QUrl address(url, QUrl::StrictMode);
  if (address.isValid()) linkOpener().open(address);
}

void CodexCommandEventObject::setIndex(int index) {
  if (index == index_) return;
  index_ = index;
  Q_EMIT changed();
}

const CodexCommandEvent* CodexCommandEventObject::shownEvent() const {
  if (!workspace() || index_ < 0) return nullptr;
  const auto& events = workspace()->state().commandEvents;
  return static_cast<std::size_t>(index_) < events.size() ? &events[static_cast<std::size_t>(index_)] : nullptr;
}

QString CodexCommandEventObject::eventId() const { return shownEvent() ? screenText(shownEvent()->id) : QString(); }
QString CodexCommandEventObject::prompt() const { return shownEvent() ? screenText(shownEvent()->prompt) : QString(); }
QString CodexCommandEventObject::symbol() const {
  return shownEvent() ? screenText(commandEventStatusLine(*shownEvent()).symbol) : QString();
}
QString CodexCommandEventObject::status() const {
  return shownEvent() ? screenText(commandEventStatusLine(*shownEvent()).status) : QString();
}
QString CodexCommandEventObject::time() const {
  return shownEvent() ? screenText(commandEventStatusLine(*shownEvent()).time) : QString();
}

void registerCodexTranscriptTypes() {
  qmlRegisterType<CodexTranscriptObject>("Vantrel.Controller", 1, 0, "CodexTranscript");
  qmlRegisterType<CodexCommandEventObject>("Vantrel.Controller", 1, 0, "CodexCommandEvent");
}

}  // namespace vantrel

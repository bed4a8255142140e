#pragma once
// The transcript area's faces for QML: the selected conversation's section
// (collapsed for display) with its message, tool and change cards, the
// change cards' actions on the workspace state, the links the user clicks,
// and the status line of one prompt the workspace sent. No decisions here.

#include <QColor>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <optional>

#include "controller/ui/CodexAreaObject.h"
#include "controller/ui/KeyedListModel.h"

namespace vantrel {

class CodexTranscriptObject : public CodexAreaObject {
  Q_OBJECT
  // The workspace's accent, which the cards' accent-coloured parts take.
  Q_PROPERTY(QColor accent READ accent WRITE setAccent NOTIFY changed)
  Q_PROPERTY(bool hasConversation READ hasConversation NOTIFY changed)
  // "loading", "messages" or "empty".
  Q_PROPERTY(QString content READ content NOTIFY changed)
  Q_PROPERTY(QVariantMap header READ header NOTIFY changed)
  // Keyed by message id: id, isUser, symbol, name, headerColor, background,
  // relativeTime, displayText, toolsTopPadding, and the message's tools and
  // changes, keyed lists of their own (a change's files, keyed by path, too).
  Q_PROPERTY(vantrel::KeyedListModel* messages READ messages CONSTANT)
  // The detail text style's name in VantrelStyle, and the raw text size.
  Q_PROPERTY(QString detailStyle READ detailStyle NOTIFY changed)
  Q_PROPERTY(QString textSize READ textSize NOTIFY changed)
  Q_PROPERTY(QString loadingText READ loadingText CONSTANT)
  Q_PROPERTY(QString emptyText READ emptyText CONSTANT)
  // Where the markdown view is; empty while this build has none.
  Q_PROPERTY(QString markdownSource READ markdownSource CONSTANT)

 public:
  explicit CodexTranscriptObject(QObject* parent = nullptr);

  QColor accent() const { return accent_; }
  void setAccent(const QColor& accent);
  bool hasConversation() const;
  QString content() const;
  QVariantMap header() const;
  KeyedListModel* messages() { return &messages_; }
  QString detailStyle() const;
  QString textSize() const;
  QString loadingText() const;
  QString emptyText() const;
  QString markdownSource() const;

  // Undo on a change card: its request replaces the composer's draft.
  Q_INVOKABLE void draftUndo(const QString& messageId, const QString& changeId);
  // Review and the file rows: the live desktop tab.
  Q_INVOKABLE void reviewChanges();
  // A link in a message, on the user's click.
  Q_INVOKABLE void openLink(const QString& url);

 protected:
  QVariant shown() const override;
  void workspaceStateChanged() override { refresh(); }

 private:
  void refresh();
  void showMessages();
  CodexTranscriptTextSize textSizeValue() const;

  QColor accent_{QColor::fromRgbF(0.2f, 0.86f, 0.92f)};
  // What `shown` last built, and from what.
  struct ShownInputs {
    std::optional<CodexSessionSummary> selected;
    bool loading = false;
    CodexTranscriptTextSize textSize = CodexTranscriptTextSize::medium;
    QColor accent;
    bool operator==(const ShownInputs&) const = default;
  };
  mutable std::optional<ShownInputs> inputs_;
  mutable QVariantMap section_;
  KeyedListModel messages_;
};

// The status line under one prompt the workspace sent, by its place in the
// workspace's history.
class CodexCommandEventObject : public CodexAreaObject {
  Q_OBJECT
  Q_PROPERTY(int index READ index WRITE setIndex NOTIFY changed)
  Q_PROPERTY(bool present READ present NOTIFY changed)
  Q_PROPERTY(QString eventId READ eventId NOTIFY changed)
  Q_PROPERTY(QString prompt READ prompt NOTIFY changed)
  Q_PROPERTY(QString symbol READ symbol NOTIFY changed)
  Q_PROPERTY(QString status READ status NOTIFY changed)
  Q_PROPERTY(QString time READ time NOTIFY changed)

 public:
  explicit CodexCommandEventObject(QObject* parent = nullptr) : CodexAreaObject(parent) {}

  int index() const { return index_; }
  void setIndex(int index);
  bool present() const { return shownEvent() != nullptr; }
  QString eventId() const;
  QString prompt() const;
  QString symbol() const;
  QString status() const;
  QString time() const;

 private:
  const CodexCommandEvent* shownEvent() const;

  int index_ = -1;
};

void registerCodexTranscriptTypes();

}  // namespace vantrel

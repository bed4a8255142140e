#pragma once
// A Codex message's text for QML: its markdown blocks, each with its row
// spacing, text sizes and the plain-text pieces a wrapping layout places.
// The text is host data, so nothing here is rich text or HTML; a link is a
// piece's `link`, which the view hands to its opener only on a click.

#include <QObject>
#include <QString>
#include <QVariantList>

#include "controller/ui/KeyedListModel.h"

namespace vantrel {

class CodexMarkdownObject : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString text READ text WRITE setText NOTIFY changed)
  Q_PROPERTY(QString textSize READ textSize WRITE setTextSize NOTIFY changed)
  // Keyed by the block's place in the text: id, kind, topPadding, bodySize,
  // textSize, and by kind text, headingPadding, marker, checkBoxSize,
  // indent, prefix, plainText and pieces (a list model of its own, keyed
  // by place).
  Q_PROPERTY(vantrel::KeyedListModel* blocks READ blocks CONSTANT)

 public:
  explicit CodexMarkdownObject(QObject* parent = nullptr);

  QString text() const { return text_; }
  void setText(const QString& text);
  QString textSize() const { return textSize_; }
  void setTextSize(const QString& raw);
  KeyedListModel* blocks() { return &blocks_; }

 Q_SIGNALS:
  void changed();

 private:
  void rebuild();

  QString text_;
  QString textSize_ = QStringLiteral("medium");
  KeyedListModel blocks_;
};

void registerCodexMarkdownTypes();

}  // namespace vantrel

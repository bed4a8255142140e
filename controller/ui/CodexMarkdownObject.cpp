#include "controller/ui/CodexMarkdownObject.h"

#include <QVariantMap>
#include <QtQml>

#include "controller/screens/CodexMarkdown.h"
#include "controller/ui/AppModelBoundObject.h"

namespace vantrel {
namespace {

QVariantList piecesOf(const std::vector<CodexInlineRun>& runs, std::size_t maxLines) {
  QVariantList out;
  for (const CodexInlinePiece& piece : codexInlinePieces(runs, maxLines)) {
    QVariantMap map;
    map.insert(QStringLiteral("lineBreak"), piece.lineBreak);
    map.insert(QStringLiteral("text"), screenText(piece.run.text));
    map.insert(QStringLiteral("bold"), piece.run.bold);
    map.insert(QStringLiteral("italic"), piece.run.italic);
    map.insert(QStringLiteral("code"), piece.run.code);
    map.insert(QStringLiteral("strike"), piece.run.strike);
    map.insert(QStringLiteral("link"), piece.run.link ? screenText(*piece.run.link) : QString());
    out.append(map);
  }
  return out;
}

QVariantMap blockMap(const CodexMarkdownBlock& block, const CodexMarkdownStyles& styles) {
  using Kind = CodexMarkdownBlock::Kind;
  QVariantMap map;
  map.insert(QStringLiteral("id"), block.id);
  map.insert(QStringLiteral("kind"), screenText(rawValue(block.kind)));
  map.insert(QStringLiteral("topPadding"), codexMarkdownRowSpacing(block));
  map.insert(QStringLiteral("bodySize"), pointSize(styles.body));
  switch (block.kind) {
    case Kind::code:
      // Shown exactly as stored, without inline markup.
      map.insert(QStringLiteral("text"), screenText(codexFirstLines(block.text, kCodexMarkdownCodeLineLimit)));
      return map;
    case Kind::heading:
      map.insert(QStringLiteral("textSize"), pointSize(headingStyle(styles, block.level)));
      map.insert(QStringLiteral("headingPadding"), codexMarkdownHeadingPadding(block.level));
      break;
    case Kind::bullet:
      map.insert(QStringLiteral("marker"), !block.checked   ? QStringLiteral("dot")
                                           : *block.checked ? QStringLiteral("checked")
                                                            : QStringLiteral("unchecked"));
      map.insert(QStringLiteral("checkBoxSize"), pointSize(styles.checkBox));
      map.insert(QStringLiteral("indent"), block.indentLevel * kCodexMarkdownIndentStep);
      break;
    case Kind::numbered:
      map.insert(QStringLiteral("prefix"), screenText(block.prefix));
      map.insert(QStringLiteral("indent"), block.indentLevel * kCodexMarkdownIndentStep);
      break;
    case Kind::paragraph: break;
  }
  if (block.kind != Kind::heading) map.insert(QStringLiteral("textSize"), pointSize(styles.body));
  const auto runs = codexInlineRuns(block.text);
  // Text without markup is one selectable text; styled text is laid out word by word.
  if (const auto unstyled = codexUnstyledText(runs)) {
    map.insert(QStringLiteral("plainText"), screenText(codexFirstLines(*unstyled, kCodexMarkdownTextLineLimit)));
    map.insert(QStringLiteral("pieces"), QVariantList());
  } else {
    map.insert(QStringLiteral("pieces"), piecesOf(runs, kCodexMarkdownTextLineLimit));
  }
  return map;
}

}  // namespace

CodexMarkdownObject::CodexMarkdownObject(QObject* parent)
    : QObject(parent),
      blocks_({QStringLiteral("id"), QStringLiteral("kind"), QStringLiteral("topPadding"), QStringLiteral("bodySize"),
               QStringLiteral("textSize"), QStringLiteral("text"), QStringLiteral("headingPadding"),
               QStringLiteral("marker"), QStringLiteral("checkBoxSize"), QStringLiteral("indent"),
               QStringLiteral("prefix"), QStringLiteral("plainText"), QStringLiteral("pieces")}) {
  // Pieces are keyed by place: a word that streams in behind the others
  // adds one piece and leaves those before it as they are.
  blocks_.nestRows(
      {QStringLiteral("pieces"),
       {QStringLiteral("lineBreak"), QStringLiteral("text"), QStringLiteral("bold"), QStringLiteral("italic"),
        QStringLiteral("code"), QStringLiteral("strike"), QStringLiteral("link")},
       QString(),
       {}});
}

void CodexMarkdownObject::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  rebuild();
}

void CodexMarkdownObject::setTextSize(const QString& raw) {
  if (raw == textSize_) return;
  textSize_ = raw;
  rebuild();
}

void CodexMarkdownObject::rebuild() {
  const CodexMarkdownStyles styles = codexMarkdownStyles(codexTranscriptTextSize(textSize_.toStdString()));
  // A block that stays keeps its delegate, so text that grows as it
  // streams in re-lays only the blocks that changed.
  std::vector<KeyedListModel::Row> blocks;
  for (const CodexMarkdownBlock& block : parseCodexMarkdown(text_.toStdString())) {
    blocks.push_back({QString::number(block.id), blockMap(block, styles)});
  }
  blocks_.setRows(std::move(blocks));
  Q_EMIT changed();
}

void registerCodexMarkdownTypes() { qmlRegisterType<CodexMarkdownObject>("Vantrel.Controller", 1, 0, "CodexMarkdown"); }

}  // namespace vantrel

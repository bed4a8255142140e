// The markdown view of a Codex message: its block rows and their spacing,
// pieces that are plain text only, links that call the opener only when
// clicked, and a render of host text naming a loopback address (as raw HTML
// and as a markdown image) that leaves the listener untouched.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QQmlContext>
#include <QQmlProperty>
#include <QtQml>
#include <cerrno>
#include <functional>

#include "tests/controller/ui/QmlTestFixture.h"

namespace vantrel::test {
namespace {

// A TCP listener on 127.0.0.1 that only counts who knocked.
class LoopbackListener {
 public:
  LoopbackListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port_ = ntohs(address.sin_port);
  }
  ~LoopbackListener() { ::close(fd_); }
  int port() const { return port_; }
  bool knocked() const {
    const int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer >= 0) ::close(peer);
    return peer >= 0 || errno != EAGAIN;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

QList<QQuickItem*> allNamed(QQuickItem* item, const QString& name) {
  QList<QQuickItem*> found;
  if (item->objectName() == name) found.append(item);
  for (QQuickItem* child : item->childItems()) found += allNamed(child, name);
  return found;
}

// The texts a view shows: its styled words and its selectable plain texts.
QList<QQuickItem*> shownTexts(QQuickItem* view) {
  QList<QQuickItem*> texts = allNamed(view, QStringLiteral("codex-markdown-run"));
  for (QQuickItem* plain : allNamed(view, QStringLiteral("codex-markdown-plain"))) {
    if (plain->isVisible()) texts.append(plain);
  }
  return texts;
}

QList<QQuickItem*> blockRows(QQuickItem* root) {
  QList<QQuickItem*> rows;
  for (QQuickItem* child : root->childItems()) {
    if (child->objectName().startsWith(QStringLiteral("codex-markdown-block-"))) rows.append(child);
  }
  return rows;
}

class CodexMarkdownQmlTest : public QmlTestFixture {
 protected:
  ~CodexMarkdownQmlTest() override { EXPECT_TRUE(warnings_.empty()) << warnings_.text(); }

  QQuickItem* show(const QString& text, const QString& size = QStringLiteral("medium"), QSize window = {390, 844}) {
    shown_ = showInWindow(engine_,
                          "import QtQuick\n"
                          "CodexMarkdownText {\n"
                          "  property var opened: []\n"
                          "  linkOpener: function(url) { opened = opened.concat([url]) }\n"
                          "}\n",
                          window);
    QQuickItem* view = shown_.item.get();
    if (!view) return nullptr;
    // The transcript's dark card, so that light text shows.
    shown_.window->setColor(QColor(10, 10, 12));
    view->setProperty("text", text);
    view->setProperty("textSize", size);
    settle();
    return view;
  }
  void settle() {
    QCoreApplication::processEvents();
    image_ = shown_.window->grabWindow();
  }
  void click(QPointF at) {
    for (auto [type, buttons] :
         {std::pair{QEvent::MouseButtonPress, Qt::LeftButton}, std::pair{QEvent::MouseButtonRelease, Qt::NoButton}}) {
      QMouseEvent event(type, at, at, shown_.window->mapToGlobal(at.toPoint()), Qt::LeftButton, buttons,
                        Qt::NoModifier);
      QGuiApplication::sendEvent(shown_.window.get(), &event);
    }
    QCoreApplication::processEvents();
  }
  static QStringList opened(QQuickItem* view) { return view->property("opened").toStringList(); }

  ShownItem shown_;
  QImage image_;
};

TEST_F(CodexMarkdownQmlTest, DrawsEachBlockKindWithItsSpacing) {
  QQuickItem* view =
      show(QStringLiteral("# Plan\n\n- [x] done\n- [ ] open\n    - nested\n\n\n\n"
                          "\n12. twelfth\nplain **bold**\n```\nlet x = 1\n```"));
  ASSERT_TRUE(view);
  const auto rows = blockRows(view);
  QStringList kinds;
  for (QQuickItem* row : rows) kinds << row->objectName().mid(QStringLiteral("codex-markdown-block-").size());
  EXPECT_EQ(kinds, (QStringList{"heading", "bullet", "bullet", "bullet", "numbered", "paragraph", "code"}));
  ASSERT_EQ(rows.size(), 7);
  // Rows stack with no gap; each one's own top padding makes the rhythm.
  for (int i = 1; i < rows.size(); ++i) EXPECT_DOUBLE_EQ(rows[i]->y(), rows[i - 1]->y() + rows[i - 1]->height());
  EXPECT_DOUBLE_EQ(rows[0]->childItems().last()->y(), 0);   // the first block: none
  EXPECT_DOUBLE_EQ(rows[1]->childItems().last()->y(), 13);  // bullet after one blank line
  EXPECT_DOUBLE_EQ(rows[4]->childItems().last()->y(), 25);  // four blank lines count as three
  EXPECT_DOUBLE_EQ(rows[6]->childItems().last()->y(), 10);  // code

  const auto boxes = allNamed(view, QStringLiteral("codex-markdown-check-box"));
  QStringList states;
  for (QQuickItem* box : boxes) {
    if (box->isVisible())
      states << QQmlProperty(box, QStringLiteral("Accessible.description"), qmlContext(box)).read().toString();
  }
  EXPECT_EQ(states, (QStringList{"Checked", "Not checked"}));
  // The nested item is inset by its indent level.
  const auto markers = allNamed(rows[3], QStringLiteral("codex-markdown-marker"));
  ASSERT_EQ(markers.size(), 1);
  EXPECT_DOUBLE_EQ(markers[0]->parentItem()->x(), 32);
  EXPECT_DOUBLE_EQ(markers[0]->width(), 14);

  // A word that fits stays on one line.
  for (QQuickItem* run : allNamed(view, QStringLiteral("codex-markdown-run"))) {
    EXPECT_EQ(run->property("lineCount").toInt(), 1) << run->property("text").toString().toStdString();
  }

  // Every text is plain: nothing is read as rich text or HTML.
  std::function<void(QQuickItem*)> checkPlain = [&](QQuickItem* item) {
    if (item->inherits("QQuickText") || item->inherits("QQuickTextEdit"))
      EXPECT_EQ(item->property("textFormat").toInt(), 0) << item->objectName().toStdString();
    for (QQuickItem* child : item->childItems()) checkPlain(child);
  };
  checkPlain(view);

  // Sampled pixels: the code block's dark box is drawn inside its row.
  const QQuickItem* code = allNamed(rows[6], QStringLiteral("codex-markdown-code")).value(0);
  ASSERT_TRUE(code);
  const QPointF corner = code->mapToScene(QPointF(code->width() - 4, 4));
  EXPECT_NE(image_.pixelColor(corner.toPoint()), image_.pixelColor(QPoint(2, 2)));
}

TEST_F(CodexMarkdownQmlTest, NarrowingWrapsWordsWithinTheWidth) {
  QQuickItem* view = show(QStringLiteral("a **short** line and averyveryverylongwordthatcannotfitinanarrowcolumn"));
  ASSERT_TRUE(view);
  for (qreal width : {390.0, 120.0, 60.0, 300.0}) {
    view->setWidth(width);
    settle();
    const auto runs = allNamed(view, QStringLiteral("codex-markdown-run"));
    ASSERT_EQ(runs.size(), 6);
    for (QQuickItem* run : runs) {
      EXPECT_LE(run->mapToItem(view, QPointF(run->width(), 0)).x(), width + 0.5)
          << run->property("text").toString().toStdString();
    }
  }
}

TEST_F(CodexMarkdownQmlTest, TextSizeChangesTheFonts) {
  for (const auto& [size, body, heading] :
       {std::tuple{"small", 12, 16}, std::tuple{"extraLarge", 28, 22}, std::tuple{"no such size", 17, 17}}) {
    SCOPED_TRACE(size);
    QQuickItem* view = show(QStringLiteral("## Title\nbody"), QString::fromLatin1(size));
    ASSERT_TRUE(view);
    const auto runs = shownTexts(view);
    ASSERT_EQ(runs.size(), 2);
    EXPECT_EQ(runs[0]->property("font").value<QFont>().pixelSize(), heading);
    EXPECT_EQ(runs[1]->property("font").value<QFont>().pixelSize(), body);
  }
}

TEST_F(CodexMarkdownQmlTest, LinksOpenOnlyOnAClick) {
  QQuickItem* view = show(QStringLiteral("read [the guide](https://example.com/guide) first"));
  ASSERT_TRUE(view);
  const auto links = allNamed(view, QStringLiteral("codex-markdown-link"));
  ASSERT_EQ(links.size(), 2);  // "the " and "guide"
  EXPECT_TRUE(links[0]->property("font").value<QFont>().underline());
  EXPECT_TRUE(opened(view).isEmpty());
  click(links[1]->mapToScene(QPointF(links[1]->width() / 2, links[1]->height() / 2)));
  EXPECT_EQ(opened(view), QStringList{"https://example.com/guide"});
  // A click on plain text opens nothing.
  const auto plain = allNamed(view, QStringLiteral("codex-markdown-run"));
  ASSERT_FALSE(plain.isEmpty());
  click(plain[0]->mapToScene(QPointF(2, 2)));
  EXPECT_EQ(opened(view).size(), 1);
}

TEST_F(CodexMarkdownQmlTest, HostTextNamingALoopbackAddressFetchesNothing) {
  LoopbackListener listener;
  const QString base = QStringLiteral("http://127.0.0.1:%1").arg(listener.port());
  const QString text = QStringLiteral(
                           "<img src=%1/raw.png> <b>bold?</b>\n\n![a cat](%1/cat.png)\n\n"
                           "<iframe src=\"%1/frame\"></iframe>")
                           .arg(base);
  for (const char* size : {"small", "extraLarge"}) {
    QQuickItem* view = show(text, QString::fromLatin1(size), {1280, 800});
    ASSERT_TRUE(view);
    for (int i = 0; i < 5; ++i) settle();
    QStringList shown;
    for (QQuickItem* run : shownTexts(view)) shown << run->property("text").toString();
    const QString all = shown.join(QString());
    EXPECT_TRUE(all.contains(QStringLiteral("<img src=") + base + QStringLiteral("/raw.png>"))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("<b>bold?</b>")));
    EXPECT_TRUE(all.contains(QStringLiteral("a cat")));
    EXPECT_FALSE(all.contains(QStringLiteral("cat.png")));
    EXPECT_TRUE(allNamed(view, QStringLiteral("codex-markdown-link")).isEmpty());
  }
  EXPECT_FALSE(listener.knocked());
}

}  // namespace
}  // namespace vantrel::test

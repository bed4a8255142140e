#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QIcon>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QStringList>
#include <QUrl>
#include <memory>

#include "controller/ui/ControllerQml.h"
#include "tests/controller/ui/QmlTestFixture.h"

namespace vantrel {
namespace {

const QString& kQmlFolder = test::kControllerQmlFolder;

using ControllerQmlTest = test::QmlTestFixture;

// The building blocks stand alone; the window, the audio panel and the
// screens need their C++ objects, so they are compiled here and built where
// those exist (RootViewQmlTest).
TEST_F(ControllerQmlTest, EveryFileCompilesAndTheBuildingBlocksBuildWithoutAWarning) {
  const QStringList needsContext = {
      QStringLiteral("ControllerWindow.qml"),          QStringLiteral("PhoneAudioControls.qml"),
      QStringLiteral("VantrelRootView.qml"),           QStringLiteral("CloudSetupView.qml"),
      QStringLiteral("DiagnosticsView.qml"),           QStringLiteral("ConnectionSettingsView.qml"),
      QStringLiteral("AccountCenterView.qml"),         QStringLiteral("RouteSupportDiagnosticCard.qml"),
      QStringLiteral("MacAgentControllerRootView.qml")};
  const QStringList files = QDir(QStringLiteral(":/vantrel/controller/qml")).entryList({QStringLiteral("*.qml")});
  ASSERT_GE(files.size(), 12);
  for (const QString& file : files) {
    QQmlComponent component(&engine_, QUrl(kQmlFolder + file));
    ASSERT_TRUE(component.isReady()) << file.toStdString() << ": " << component.errorString().toStdString();
    if (needsContext.contains(file)) continue;
    std::unique_ptr<QObject> object(component.create());
    EXPECT_TRUE(object) << file.toStdString() << ": " << component.errorString().toStdString();
  }
  EXPECT_TRUE(warnings_.empty()) << warnings_.text();
}

// A host-supplied name must not render markup or fetch an image.
TEST_F(ControllerQmlTest, DataTextsAreShownAsPlainText) {
  const QByteArray markup = R"(<b>Mac</b><img src="http://127.0.0.1:9/x.png">)";
  auto root = create(R"(import QtQuick
Column {
  width: 400
  property string host: ')" +
                     markup + R"('
  SettingsSection {
    title: host
    SettingsToggleRow { icon: "wifi"; title: host; subtitle: host; isOn: true }
    SettingsMenuRow { icon: "network"; title: host; value: host }
    AccountActionRow { icon: "person.crop.circle"; title: host; subtitle: host; accessibilityIdentifier: "open-account-button" }
  }
  AccountPill { icon: "checkmark.seal.fill"; label: host }
  SettingsInlineNotice { text: host }
  SettingsInlineWarning { text: host }
  ConnectionMetricTile { title: host; value: host; systemImage: "wifi"; color: VantrelStyle.accentGreen }
})");
  ASSERT_TRUE(root);
  int texts = 0;
  for (QQuickItem* item : root->findChildren<QQuickItem*>()) {
    if (QByteArray(item->metaObject()->className()) != "QQuickText") continue;
    const QString text = item->property("text").toString();
    if (!text.contains(QLatin1String("mac"), Qt::CaseInsensitive)) continue;
    ++texts;
    EXPECT_EQ(item->property("textFormat").toInt(), Qt::PlainText) << item->objectName().toStdString();
    EXPECT_TRUE(text == QString::fromUtf8(markup) || text == QString::fromUtf8(markup).toUpper()) << text.toStdString();
  }
  EXPECT_EQ(texts, 12);
  for (QQuickItem* item : root->findChildren<QQuickItem*>()) {
    EXPECT_FALSE(item->property("source").toString().contains(QLatin1String("127.0.0.1")));
  }
  EXPECT_TRUE(root->findChild<QQuickItem*>(QStringLiteral("open-account-button")));
  EXPECT_TRUE(warnings_.empty()) << warnings_.text();
}

TEST_F(ControllerQmlTest, TheStyleNamesItsColoursAndFonts) {
  auto probe = create(R"(import QtQuick
QtObject {
  property color tunnel: VantrelStyle.secureTunnelBlue
  property color accent: VantrelStyle.accentBlue
  property color green: VantrelStyle.accentGreen
  property color purple: VantrelStyle.accentPurple
  property color amber: VantrelStyle.accentAmber
  property int badgeSize: VantrelStyle.semibold14.pixelSize
  property int badgeWeight: VantrelStyle.semibold14.weight
})");
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->property("tunnel").value<QColor>(), probe->property("accent").value<QColor>());
  const struct {
    const char* name;
    double red, green, blue;
  } colours[] = {{"accent", 0.0, 0.569, 1.0},
                 {"green", 0.188, 0.82, 0.345},
                 {"purple", 0.859, 0.204, 0.949},
                 {"amber", 1.0, 0.624, 0.039}};
  for (const auto& c : colours) {
    const QColor colour = probe->property(c.name).value<QColor>();
    EXPECT_NEAR(colour.redF(), c.red, 0.002) << c.name;
    EXPECT_NEAR(colour.greenF(), c.green, 0.002) << c.name;
    EXPECT_NEAR(colour.blueF(), c.blue, 0.002) << c.name;
  }
  EXPECT_EQ(probe->property("badgeSize").toInt(), 14);
  EXPECT_EQ(probe->property("badgeWeight").toInt(), QFont::DemiBold);
}

TEST_F(ControllerQmlTest, SymbolsAreDrawnFromTheIconThemeInTheirColour) {
  const QImage glyph = symbolImage(QStringLiteral("info.circle.fill"), QColor(0xff, 0x9f, 0x0a), QSize(32, 32));
  EXPECT_EQ(glyph.size(), QSize(32, 32));
  int drawn = 0;
  for (int y = 0; y < glyph.height(); ++y) {
    for (int x = 0; x < glyph.width(); ++x) {
      const QColor pixel = glyph.pixelColor(x, y);
      if (pixel.alpha() < 255) continue;
      ++drawn;
      EXPECT_EQ(pixel.rgb() & 0xffffff, 0xff9f0au);
    }
  }
  EXPECT_GT(drawn, 50) << "no theme glyph for dialog-information in " << QIcon::themeName().toStdString() << " "
                       << QIcon::themeSearchPaths().join(QLatin1Char(':')).toStdString() << " "
                       << QIcon::hasThemeIcon(QStringLiteral("dialog-information-symbolic"));
}

// A ringed cross reads as close or failed; the theme's ringed bar beside it
// would read as "remove".
TEST_F(ControllerQmlTest, TheRingedCrossIsDrawnAsACross) {
  const QImage glyph = symbolImage(QStringLiteral("xmark.circle"), Qt::white, QSize(64, 64));
  const struct {
    double x, y;
    bool drawn;
  } points[] = {
      {0.5, 0.5, true},   // where the strokes cross
      {0.4, 0.4, true},   // on each diagonal
      {0.6, 0.4, true},   //
      {0.5, 0.3, false},  // straight above the centre
      {0.3, 0.5, false},  // and beside it, where a bar would be
      {0.5, 0.05, true},  // the ring
  };
  for (const auto& p : points) {
    const int alpha = glyph.pixelColor(int(p.x * 64), int(p.y * 64)).alpha();
    if (p.drawn) {
      EXPECT_GT(alpha, 128) << p.x << "," << p.y;
    } else {
      EXPECT_LT(alpha, 64) << p.x << "," << p.y;
    }
  }
}

}  // namespace
}  // namespace vantrel

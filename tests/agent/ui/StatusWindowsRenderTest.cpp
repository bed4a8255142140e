// The status window and the private-mesh set-up window rendered offscreen:
// the window shows the texts its model decided, and an independent QR
// reader (zbarimg) reads the route code off the set-up window's pixels.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickView>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "agent/status/PrivateMeshSetup.h"
#include "agent/status/StatusWindowModel.h"
#include "agent/ui/QtStatusViews.h"
#include "tests/support/MissingService.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TemporaryFolder.h"

namespace vantrel::test {
namespace {

QGuiApplication& application() {
  static int argc = 1;
  static char name[] = "test_agent_ui";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("QT_QUICK_BACKEND", "software", 1);
    return new QGuiApplication(argc, argv);
  }();
  return *app;
}

void settle() {
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
}

// Every visible text the window's items show.
void collectTexts(QQuickItem* item, std::set<std::string>& texts) {
  if (!item || !item->isVisible()) return;
  const QVariant text = item->property("text");
  if (text.isValid() && !text.toString().isEmpty()) texts.insert(text.toString().toStdString());
  for (QQuickItem* child : item->childItems()) collectTexts(child, texts);
}

TEST(StatusWindowsRenderTest, StatusWindowShowsTheModelsTexts) {
  application();
  QtStatusWindowView view;
  StatusWindowModel model = initialStatusWindowModel(true, "Version 1.2.3");
  model.labels["pairingCodeValue"].text = "4821 7730";
  model.labels["readinessTitleLabel"].text = "Ready for a controller";
  model.labels["errorValue"].hidden = true;
  view.show(model);
  view.present();
  settle();
  ASSERT_NE(view.quickView(), nullptr);
  ASSERT_EQ(view.quickView()->status(), QQuickView::Ready) << view.quickView()->errors().size();
  const QImage image = view.quickView()->grabWindow();
  ASSERT_FALSE(image.isNull());

  std::set<std::string> texts;
  collectTexts(view.quickView()->rootObject(), texts);
  for (const char* name : {"pairingCodeValue", "readinessTitleLabel", "versionLabel", "localRouteBadge"}) {
    EXPECT_TRUE(texts.contains(model.label(name).text)) << name;
  }
  EXPECT_TRUE(texts.contains(model.button("resetPairing").title));

  // A button press comes back by its action's selector.
  std::string acted;
  view.onAction = [&](std::string_view action) { acted = action; };
  QMetaObject::invokeMethod(view.quickView()->rootContext()->contextProperty("statusWindow").value<QObject*>(), "act",
                            Q_ARG(QString, QStringLiteral("resetPairing")));
  EXPECT_EQ(acted, "resetPairing");
}

TEST(StatusWindowsRenderTest, QRReaderReadsTheRouteCodeOffTheSetupWindow) {
  if (!programAvailable("zbarimg")) VANTREL_SKIP_MISSING_SERVICE("zbarimg is missing");
  application();
  TemporaryFolder dir;
  PrivateMeshSetupPresentation presentation;
  presentation.url = "https://studio.tail1234.ts.net";
  presentation.routeCode = privateMeshRouteCode(presentation.url);
  presentation.serveCommand = "tailscale serve --bg http://127.0.0.1:57852";
  presentation.serveStatus = PrivateMeshSetupPresentation::ServeStatus::notRunning;
  QtPrivateMeshSetupView view;
  view.show(presentation);
  settle();
  ASSERT_NE(view.quickView(), nullptr);
  const auto file = dir.path() / "setup.png";
  ASSERT_TRUE(view.quickView()->grabWindow().save(QString::fromStdString(file.string())));

  const std::string output = dir.path() / "decoded.txt";
  const std::string command = "zbarimg --raw -q '" + file.string() + "' > '" + output + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(output);
  std::string decoded((std::istreambuf_iterator<char>(in)), {});
  while (!decoded.empty() && decoded.back() == '\n') decoded.pop_back();
  EXPECT_EQ(decoded, presentation.routeCode);
  EXPECT_TRUE(decoded.starts_with("vantrel://route?kind=private-mesh&url=")) << decoded;
}

}  // namespace
}  // namespace vantrel::test

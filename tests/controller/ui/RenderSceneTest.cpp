// The render mode's root view drawn in-process: the scene's named items, their
// rectangles and texts, and pixels drawn inside them.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QQuickItem>
#include <QQuickView>
#include <memory>

#include "controller/ui/AppModelObject.h"
#include "controller/ui/ControllerRenderMode.h"
#include "controller/ui/SceneDump.h"
#include "tests/controller/ControllerHarness.h"
#include "tests/controller/ui/QmlTestFixture.h"
#include "tests/support/WaitUntil.h"

namespace vantrel {
namespace {

using RenderSceneTest = test::QmlTestFixture;

// Some pixel inside `rect` differs from the black background.
bool drawnInside(const QImage& image, const QRectF& rect) {
  const QRect pixels = rect.toAlignedRect().intersected(image.rect());
  for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
    for (int x = pixels.left(); x <= pixels.right(); ++x) {
      if ((image.pixel(x, y) & 0xffffff) != 0) return true;
    }
  }
  return false;
}

TEST_F(RenderSceneTest, TheDeviceListStateDrawsTheToolbarAndTheVersionFooter) {
  test::ControllerHarness harness;
  harness.make();
  harness.onMain([&] { harness.model().state.set(ScreenState::ready()); });
  AppModelObject object(harness.shared());
  auto view = makeRenderedRootView(object);
  ASSERT_EQ(view->status(), QQuickView::Ready);
  // The window's size and first frame arrive through its events.
  ASSERT_TRUE(test::waitUntil(
      "the view laid out at its size",
      [&] {
        QCoreApplication::processEvents();
        return view->isExposed() && view->rootObject()->width() == kRenderWidth;
      },
      std::chrono::seconds(5)));
  const QImage image = view->grabWindow();
  ASSERT_EQ(image.size(), QSize(kRenderWidth, kRenderHeight));
  const auto scene = dumpScene(view->rootObject());

  std::vector<QString> names;
  for (const auto& item : scene) {
    if (!item.name.isEmpty()) names.push_back(item.name);
  }
  auto at = [&](const QString& name) -> const SceneItem* {
    for (const auto& item : scene) {
      if (item.name == name) return &item;
    }
    ADD_FAILURE() << name.toStdString() << " is not in the scene";
    return nullptr;
  };

  // The expected table: name, where it sits, what it says.
  const struct {
    const char* name;
    QRectF within;
    const char* text;
  } expected[] = {
      {"vantrel-root-view", QRectF(0, 0, 460, 900), nullptr},
      {"navigation-title", QRectF(0, 0, 200, 60), "Vantrel"},
      {"native-black-refresh-button", QRectF(320, 0, 140, 60), nullptr},
      {"root-account-button", QRectF(320, 0, 140, 60), nullptr},
      {"root-settings-button", QRectF(320, 0, 140, 60), nullptr},
  };
  for (const auto& row : expected) {
    const SceneItem* item = at(QString::fromLatin1(row.name));
    if (!item) continue;
    EXPECT_TRUE(row.within.contains(item->rect)) << row.name;
    if (row.text) EXPECT_EQ(item->text, QString::fromLatin1(row.text)) << row.name;
    if (QLatin1String(row.name) != QLatin1String("vantrel-root-view")) {
      EXPECT_TRUE(drawnInside(image, item->rect)) << row.name << " drew nothing";
    }
  }
  // The toolbar reads refresh first; what is hidden is not listed.
  const auto position = [&](const char* name) {
    return std::find(names.begin(), names.end(), QString::fromLatin1(name)) - names.begin();
  };
  EXPECT_LT(position("native-black-refresh-button"), position("root-settings-button"));
  for (const char* hidden : {"root-loading", "full-screen-cover", "connection-settings-layer", "account-center-layer",
                             "account-replacement-alert", "error-state-view"}) {
    EXPECT_EQ(position(hidden), std::ptrdiff_t(names.size())) << hidden;
  }
  // With the device list built in, its readiness card comes first under the
  // toolbar.
  QObject* state = view->rootObject()->property("rootState").value<QObject*>();
  QString source;
  QMetaObject::invokeMethod(state, "viewSource", Q_RETURN_ARG(QString, source),
                            Q_ARG(QString, QStringLiteral("DeviceListView.qml")));
  if (!source.isEmpty()) {
    const auto readiness = position("iphone-control-readiness");
    ASSERT_LT(readiness, std::ptrdiff_t(names.size()));
    // Under the toolbar, above the route sections and the footer.
    const auto top = [&](const char* name) { return at(QString::fromLatin1(name))->rect.top(); };
    EXPECT_GT(top("iphone-control-readiness"), at("root-settings-button")->rect.bottom());
    EXPECT_TRUE(drawnInside(image, at("iphone-control-readiness")->rect));
    // The list ends with this build's version, below the fold on a fresh
    // controller.
    EXPECT_LT(top("iphone-control-readiness"), top("app-version-footer"));
    EXPECT_EQ(at("app-version-footer")->text, QStringLiteral("v0.1.0"));
  }
  view.reset();
  harness.poll();
  EXPECT_TRUE(warnings_.empty()) << warnings_.text();
}

}  // namespace
}  // namespace vantrel

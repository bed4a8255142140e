#include "controller/ui/ControllerRenderMode.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickView>
#include <QSaveFile>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "controller/app/ControllerAssembly.h"
#include "controller/model/VantrelAppModel.h"
#include "controller/ui/AppModelObject.h"
#include "controller/ui/ControllerQml.h"
#include "core/concurrency/Runtimes.h"
#include "core/concurrency/Tasks.h"
#include "core/util/Environment.h"

namespace vantrel {
namespace {

// What the view may still start in its first moments (a discovery, an
// account check) shows before the grab. On a busy machine the scene may still
// be drawing then: the grab waits further until no frame has come for
// kQuietTime, but never past kLongestWait (an animation never goes quiet).
constexpr std::chrono::milliseconds kSettleTime{900};
constexpr std::chrono::milliseconds kQuietTime{300};
constexpr std::chrono::milliseconds kLongestWait{10'000};

// The PNG bytes replace the file whole or not at all.
bool writePNG(const QImage& image, const std::string& path) {
  if (image.isNull()) return false;
  QByteArray bytes;
  QBuffer buffer(&bytes);
  if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) return false;
  QSaveFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::WriteOnly)) return false;
  if (file.write(bytes) != bytes.size()) return false;
  return file.commit();
}

}  // namespace

std::unique_ptr<QQuickView> makeRenderedRootView(AppModelObject& appModel) {
  auto view = std::make_unique<QQuickView>();
  view->setColor(Qt::black);
  view->setResizeMode(QQuickView::SizeRootObjectToView);
  prepareControllerQml(*view->engine());
  view->rootContext()->setContextProperty(QStringLiteral("appModel"), &appModel);
  view->setSource(QUrl(QStringLiteral("qrc:/vantrel/controller/qml/VantrelRootView.qml")));
  view->resize(kRenderWidth, kRenderHeight);
  view->show();
  return view;
}

void chooseOffscreenRendering() {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("QT_QUICK_BACKEND", "software", 1);
  // The grab at twice the logical size.
  setenv("QT_SCALE_FACTOR", "2", 1);
}

int runControllerRenderMode(Runtimes& runtimes, const std::string& path, std::shared_ptr<TokenStore> tokenStore) {
  AsioSleeper sleeper(runtimes.network().executor());
  ControllerAssemblyOptions options;
  options.tokenStore = std::move(tokenStore);
  ControllerAssembly assembly(runtimes, sleeper, SystemClock::shared(), processEnvironment(), std::move(options));
  AppModelObject object(assembly.model());

  auto owned = makeRenderedRootView(object);
  QQuickView& view = *owned;
  assembly.model()->bootstrap();

  bool grabbed = false;
  auto grab = [&view, &path, &grabbed] {
    if (grabbed) return;
    grabbed = true;
    const QImage image = view.grabWindow();
    if (writePNG(image, path)) {
      // The size of what was grabbed, in view points: its pixels over the
      // window's scale.
      const QSizeF size = QSizeF(image.size()) / view.effectiveDevicePixelRatio();
      std::printf("RENDER_OK %s %dx%d\n", path.c_str(), static_cast<int>(size.width()),
                  static_cast<int>(size.height()));
    } else {
      std::printf("RENDER_FAILED\n");
    }
    std::fflush(stdout);
    QCoreApplication::exit(0);
  };
  QTimer quiet;
  quiet.setSingleShot(true);
  quiet.setInterval(kQuietTime);
  QObject::connect(&quiet, &QTimer::timeout, grab);
  bool settled = false;
  QObject::connect(&view, &QQuickWindow::frameSwapped, &quiet, [&quiet, &settled] {
    if (settled) quiet.start();
  });
  QTimer::singleShot(kSettleTime, &quiet, [&quiet, &settled] {
    settled = true;
    quiet.start();
  });
  QTimer::singleShot(kLongestWait, &quiet, grab);
  QCoreApplication::exec();
  // The scene graph hands its textures to deleteLater: let them go while
  // nothing else can run.
  owned.reset();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // Nothing queued runs once the model starts to go.
  runtimes.shutdown();
  return 0;
}

}  // namespace vantrel

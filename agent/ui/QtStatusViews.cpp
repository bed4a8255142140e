#include "agent/ui/QtStatusViews.h"

#include <qrencode.h>
#include <QColor>
#include <QGuiApplication>
#include <QPainter>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QQuickItem>
#include <QQuickView>
#include <QSGRendererInterface>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <memory>

#include "agent/status/PrivateMeshSetup.h"
#include "agent/ui/QtText.h"
#include "agent/ui/StatusWindowAdapter.h"

namespace vantrel {

namespace {

// Before any window of ours. These windows change a line at a time: the
// software renderer repaints just that line, where the scene graph's GPU path
// (Mesa's llvmpipe on a machine without one) draws the whole window again on
// threads sharing the local API's cores, some fifteen times the CPU.
std::unique_ptr<QQuickView> newView() {
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  return std::make_unique<QQuickView>();
}

std::unique_ptr<QQuickView> makeView(const QString& source, const QString& title, QObject* context,
                                     const char* contextName) {
  auto view = newView();
  view->setTitle(title);
  view->setResizeMode(QQuickView::SizeRootObjectToView);
  if (context) view->rootContext()->setContextProperty(QString::fromLatin1(contextName), context);
  view->setSource(QUrl(source));
  return view;
}

// The current route code's image for the set-up window.
class RouteCodeImages final : public QQuickImageProvider {
 public:
  RouteCodeImages() : QQuickImageProvider(QQuickImageProvider::Image) {}
  QImage requestImage(const QString&, QSize* size, const QSize&) override {
    if (size) *size = image.size();
    return image;
  }
  QImage image;
};

}  // namespace

QImage routeCodeImage(const std::string& value, int scale) {
  std::unique_ptr<QRcode, void (*)(QRcode*)> code(QRcode_encodeString8bit(value.c_str(), 0, QR_ECLEVEL_M), QRcode_free);
  if (!code || scale <= 0) return {};
  constexpr int kQuiet = 4;
  const int modules = code->width + 2 * kQuiet;
  QImage image(modules * scale, modules * scale, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  for (int y = 0; y < code->width; ++y) {
    for (int x = 0; x < code->width; ++x) {
      if (code->data[y * code->width + x] & 1) {
        painter.fillRect((x + kQuiet) * scale, (y + kQuiet) * scale, scale, scale, Qt::black);
      }
    }
  }
  return image;
}

struct QtStatusWindowView::Widgets {
  StatusWindowAdapter adapter;
  std::unique_ptr<QQuickView> view;
};

QtStatusWindowView::QtStatusWindowView(QObject* parent) : QObject(parent), widgets_(std::make_unique<Widgets>()) {
  widgets_->adapter.onAction = [this](std::string_view action) {
    if (onAction) onAction(action);
  };
}

QtStatusWindowView::~QtStatusWindowView() = default;

void QtStatusWindowView::show(const StatusWindowModel& model) { widgets_->adapter.setModel(model); }

void QtStatusWindowView::present() {
  if (!widgets_->view) {
    widgets_->view = makeView(QStringLiteral("qrc:/vantrel/qml/StatusWindow.qml"), QStringLiteral("Vantrel"),
                              &widgets_->adapter, "statusWindow");
    // Its natural height, no taller than the screen leaves free under a
    // title bar: the content scrolls, so its end stays within reach on a
    // 1280x800 screen.
    constexpr int kTitleBarAllowance = 48;
    int height = 760;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      height = std::min(height, screen->availableGeometry().height() - kTitleBarAllowance);
    }
    widgets_->view->setMinimumSize(QSize(420, 320));
    widgets_->view->resize(560, std::max(height, 320));
    // The controller window has the same title; the X role tells them apart.
    widgets_->view->setProperty("_q_xcb_wm_window_role", QByteArrayLiteral("vantrel-status"));
  }
  widgets_->view->show();
  widgets_->view->raise();
  widgets_->view->requestActivate();
}

bool QtStatusWindowView::isVisible() const { return widgets_->view && widgets_->view->isVisible(); }

QQuickView* QtStatusWindowView::quickView() { return widgets_->view.get(); }

// The side of the set-up window's QR square.
constexpr int kRouteCodeSide = 280;

struct QtPrivateMeshSetupView::Parts {
  QVariantMap presentation;
  RouteCodeImages* images = nullptr;  // owned by the view's engine
  std::unique_ptr<QQuickView> view;
  int generation = 0;
};

QtPrivateMeshSetupView::QtPrivateMeshSetupView(QObject* parent) : QObject(parent), parts_(std::make_unique<Parts>()) {}

QtPrivateMeshSetupView::~QtPrivateMeshSetupView() = default;

void QtPrivateMeshSetupView::show(const PrivateMeshSetupPresentation& presentation) {
  Parts& p = *parts_;
  // A new window each time, as the earlier one may show another URL.
  p.view.reset();
  p.view = newView();
  p.images = new RouteCodeImages();
  // Whole pixels per module, as large as fits the window's square: a
  // scaled code blurs its modules for a phone's camera.
  const int modules = routeCodeImage(presentation.routeCode, 1).width();
  p.images->image = routeCodeImage(presentation.routeCode, modules > 0 ? std::max(1, kRouteCodeSide / modules) : 1);
  p.view->engine()->addImageProvider(QStringLiteral("routecode"), p.images);
  QVariantMap values;
  values.insert(QStringLiteral("url"), qtText(presentation.url));
  values.insert(QStringLiteral("routeCode"), qtText(presentation.routeCode));
  values.insert(QStringLiteral("serveCommand"), qtText(presentation.serveCommand));
  const char* serve = presentation.serveStatus == PrivateMeshSetupPresentation::ServeStatus::running      ? "running"
                      : presentation.serveStatus == PrivateMeshSetupPresentation::ServeStatus::notRunning ? "notRunning"
                                                                                                          : "unknown";
  values.insert(QStringLiteral("serveStatus"), QString::fromLatin1(serve));
  const PrivateMeshServeStatusLine line = privateMeshServeStatusLine(presentation.serveStatus);
  values.insert(QStringLiteral("serveStatusText"), qtText(std::string(line.text)));
  values.insert(QStringLiteral("serveStatusColor"), statusPaletteColor(line.color));
  QVariantList buttons;
  for (const PrivateMeshSetupButton& button : kPrivateMeshSetupButtons) {
    QVariantMap entry;
    entry.insert(QStringLiteral("title"), qtText(std::string(button.title)));
    entry.insert(QStringLiteral("action"), qtText(std::string(button.action)));
    buttons.push_back(entry);
  }
  values.insert(QStringLiteral("buttons"), buttons);
  values.insert(QStringLiteral("image"), QStringLiteral("image://routecode/%1").arg(++p.generation));
  p.view->rootContext()->setContextProperty(QStringLiteral("setup"), values);
  p.view->rootContext()->setContextProperty(QStringLiteral("setupActions"), this);
  p.view->setTitle(QStringLiteral("Private Mesh Setup"));
  p.view->setResizeMode(QQuickView::SizeRootObjectToView);
  p.view->setSource(QUrl(QStringLiteral("qrc:/vantrel/qml/PrivateMeshSetup.qml")));
  p.view->resize(440, 580);
  p.view->setFlag(Qt::WindowMaximizeButtonHint, false);
  p.view->show();
  p.view->raise();
  p.view->requestActivate();
}

QQuickView* QtPrivateMeshSetupView::quickView() { return parts_->view.get(); }

void QtPrivateMeshSetupView::perform(const QString& action) {
  if (onAction) onAction(action.toStdString());
}

namespace {

QQuickItem* itemNamed(QQuickItem* item, const QString& name) {
  if (!item) return nullptr;
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems()) {
    if (QQuickItem* found = itemNamed(child, name)) return found;
  }
  return nullptr;
}

}  // namespace

std::string QtStatusWindowView::describeButtons() const {
  QQuickView* view = widgets_->view.get();
  if (!view || !view->isVisible()) return {};
  static const QString kPrefix = QStringLiteral("statusAction:");
  std::string text;
  const std::function<void(QQuickItem*)> visit = [&](QQuickItem* item) {
    if (!item || !item->isVisible()) return;
    if (item->objectName().startsWith(kPrefix)) {
      const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
      // Scrolled out of the window, it cannot be pressed where it is.
      if (centre.x() >= 0 && centre.y() >= 0 && centre.x() < view->width() && centre.y() < view->height()) {
        text += "button " + item->objectName().mid(kPrefix.size()).toStdString() + ": " +
                std::to_string(static_cast<int>(centre.x())) + " " + std::to_string(static_cast<int>(centre.y())) +
                "\n";
      }
    }
    for (QQuickItem* child : item->childItems()) visit(child);
  };
  visit(view->rootObject());
  return text;
}

std::string QtPrivateMeshSetupView::describe() const {
  QQuickView* view = parts_->view.get();
  if (!view || !view->isVisible()) return {};
  std::string text;
  for (const PrivateMeshSetupButton& button : kPrivateMeshSetupButtons) {
    QQuickItem* item =
        itemNamed(view->rootObject(), QStringLiteral("setupButton:") + qtText(std::string(button.action)));
    if (!item) continue;
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    text += "button " + std::string(button.title) + ": " + std::to_string(static_cast<int>(centre.x())) + " " +
            std::to_string(static_cast<int>(centre.y())) + "\n";
  }
  return text;
}

}  // namespace vantrel

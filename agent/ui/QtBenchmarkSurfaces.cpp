#include "agent/ui/QtBenchmarkSurfaces.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QWheelEvent>
#include <QWidget>
#include <QtMath>
#include <chrono>

#include "platform/x11/WindowFill.h"

namespace vantrel {

namespace {

QColor qColor(BenchmarkColor c) { return QColor(c.red, c.green, c.blue); }

xcb_connection_t* xcbConnection() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

// Maps the window and fills it with `color` on the server itself, without
// waiting for the toolkit's next paint.
void fillNow(QWidget& window, const QColor& color) {
  window.show();
  window.raise();
  xcb_connection_t* connection = xcbConnection();
  if (!connection) {
    window.repaint();
    return;
  }
  const uint32_t pixel = (static_cast<uint32_t>(color.red()) << 16) | (static_cast<uint32_t>(color.green()) << 8) |
                         static_cast<uint32_t>(color.blue());
  fillWindowOnServer(connection, static_cast<uint32_t>(window.winId()), pixel);
  window.update();
}

constexpr Qt::WindowFlags kSurfaceFlags =
    Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint;

class FlatWindow : public QWidget {
 public:
  explicit FlatWindow(bool input)
      : QWidget(nullptr, kSurfaceFlags | (input ? Qt::WindowFlags() : Qt::WindowFlags(Qt::WindowTransparentForInput))) {
    setAttribute(Qt::WA_ShowWithoutActivating, !input);
  }
  QColor color = Qt::black;

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), color); }
};

class ScrollWindow final : public FlatWindow {
 public:
  ScrollWindow() : FlatWindow(true) {}
  int step = -1;

 protected:
  void wheelEvent(QWheelEvent* event) override {
    ++step;
    color = qColor(step % 2 == 1 ? kBenchmarkMagenta : kBenchmarkGreen);
    fillNow(*this, color);
    event->accept();
  }
};

class TypingWindow final : public FlatWindow {
 public:
  TypingWindow() : FlatWindow(true) {
    setFocusPolicy(Qt::StrongFocus);
    heartbeat.setInterval(1000 / 30);
    connect(&heartbeat, &QTimer::timeout, this, [this] {
      phase = (phase + 1) % 2;
      update(heartbeatSquare().adjusted(-6, -6, 6, 6));
    });
  }
  BenchmarkTypingState state;
  std::function<void(const std::string&)> onTyped;
  QTimer heartbeat;
  int phase = 0;

  QRect markerSquare() const {
    const int side = std::clamp(static_cast<int>(0.065 * std::min(width(), height())), 72, 150);
    const int cx = static_cast<int>(width() * state.markerX);
    const int cy = static_cast<int>(height() * state.markerY);
    return {cx - side / 2, cy - side / 2, side, side};
  }
  QRect heartbeatSquare() const {
    const int side = std::clamp(static_cast<int>(0.012 * std::min(width(), height())), 12, 28);
    return {width() - side - 28, height() - side - 28, side, side};
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPainter painter(this);
    painter.fillRect(event->rect(), Qt::black);
    painter.fillRect(heartbeatSquare(), QColor::fromRgbF(phase ? 0.18 : 0.1, phase ? 0.18 : 0.1, phase ? 0.18 : 0.1));
    if (state.typedCharacters >= 1) painter.fillRect(markerSquare(), qColor(state.color));
  }
  void keyPressEvent(QKeyEvent* event) override {
    if (onTyped && !event->text().isEmpty()) onTyped(event->text().toStdString());
  }
};

class DialWindow final : public FlatWindow {
 public:
  explicit DialWindow(bool spinner) : FlatWindow(spinner), spinner_(spinner) {
    timer.setInterval(1000 / 60);
    connect(&timer, &QTimer::timeout, this, [this] { repaint(); });
  }
  QTimer timer;
  std::chrono::steady_clock::time_point startedAt = std::chrono::steady_clock::now();
  std::string size = "small";

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), Qt::black);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - startedAt).count();
    const double theta = 2 * M_PI * std::fmod(elapsed, 3.0) / 3.0;
    const QPointF c = rect().center();
    const double m = std::min(width(), height());
    if (spinner_) {
      const double rm = std::max(0.018 * m, 14.0), orbit = std::max(0.12 * m, 44.0);
      painter.setPen(QPen(QColor::fromRgbF(0.18, 0.18, 0.18), 6));
      painter.drawEllipse(c, orbit, orbit);
      const QPointF marker = c + QPointF(orbit * std::cos(theta), -orbit * std::sin(theta));
      painter.setPen(QPen(qColor(kBenchmarkMagenta), 4));
      painter.setBrush(qColor(kBenchmarkGreen));
      painter.drawEllipse(marker, rm, rm);
      return;
    }
    const std::pair<double, double> factors = size == "tiny"     ? std::pair{0.035, 16.0}
                                              : size == "medium" ? std::pair{0.11, 48.0}
                                              : size == "large"  ? std::pair{0.22, 80.0}
                                                                 : std::pair{0.06, 28.0};
    const double r = std::max(m * factors.first, factors.second), ri = 0.46 * r;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(0.1, 0.1, 0.1));
    painter.drawEllipse(c, r, r);
    painter.setBrush(Qt::black);
    painter.drawEllipse(c, ri, ri);
    for (int i = 0; i < 12; ++i) {
      const double a = theta + i * M_PI / 6;
      painter.setPen(QPen(QColor::fromRgbF(0.15, 0.85, 1.0, 0.25 + 0.75 * (1 - i / 12.0)), std::max(0.045 * r, 8.0)));
      painter.drawLine(c + QPointF(ri * std::cos(a), -ri * std::sin(a)),
                       c + QPointF(r * std::cos(a), -r * std::sin(a)));
    }
    painter.setPen(QPen(QColor::fromRgbF(1.0, 0.95, 0.18), std::max(0.06 * r, 10.0)));
    painter.drawLine(c, c + QPointF(r * std::cos(theta), -r * std::sin(theta)));
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(c, 12, 12);
  }

 private:
  bool spinner_;
};

// Windows exist only on the GUI thread; elsewhere there is no screen to use.
QRect mainScreenFrame(bool& ok) {
  QScreen* screen = QThread::currentThread() == qApp->thread() ? QGuiApplication::primaryScreen() : nullptr;
  ok = screen != nullptr;
  return screen ? screen->geometry() : QRect();
}

}  // namespace

struct QtBenchmarkSurfaces::Windows {
  std::unique_ptr<FlatWindow> flash;
  std::unique_ptr<ScrollWindow> scroll;
  std::unique_ptr<DialWindow> motion;
  std::unique_ptr<TypingWindow> typing;
  std::unique_ptr<DialWindow> spinner;
};

QtBenchmarkSurfaces::QtBenchmarkSurfaces(QObject* parent) : QObject(parent), windows_(std::make_unique<Windows>()) {}
QtBenchmarkSurfaces::~QtBenchmarkSurfaces() = default;

bool QtBenchmarkSurfaces::showFlash(BenchmarkColor color) {
  bool ok = false;
  const QRect screen = mainScreenFrame(ok);
  if (!ok) return false;
  if (!windows_->flash) windows_->flash = std::make_unique<FlatWindow>(false);
  const int side = static_cast<int>(benchmarkFlashSide(screen.width(), screen.height()));
  const QRect frame(screen.center().x() - side / 2, screen.center().y() - side / 2, side, side);
  if (windows_->flash->geometry() != frame) windows_->flash->setGeometry(frame);
  windows_->flash->color = qColor(color);
  fillNow(*windows_->flash, windows_->flash->color);
  return true;
}

void QtBenchmarkSurfaces::hideFlash() {
  if (windows_->flash) windows_->flash->hide();
}

bool QtBenchmarkSurfaces::showScroll() {
  bool ok = false;
  const QRect screen = mainScreenFrame(ok);
  if (!ok) return false;
  if (!windows_->scroll) windows_->scroll = std::make_unique<ScrollWindow>();
  windows_->scroll->setGeometry(screen);
  windows_->scroll->step = -1;
  windows_->scroll->color = qColor(kBenchmarkMagenta);
  fillNow(*windows_->scroll, windows_->scroll->color);
  windows_->scroll->activateWindow();
  return true;
}

void QtBenchmarkSurfaces::hideScroll() {
  if (windows_->scroll) windows_->scroll->hide();
}

bool QtBenchmarkSurfaces::showMotion(const std::string& size) {
  bool ok = false;
  const QRect screen = mainScreenFrame(ok);
  if (!ok) return false;
  if (!windows_->motion) windows_->motion = std::make_unique<DialWindow>(false);
  DialWindow& w = *windows_->motion;
  w.setGeometry(screen);
  w.size = size;
  w.startedAt = std::chrono::steady_clock::now();
  fillNow(w, Qt::black);
  w.repaint();
  w.timer.start();
  return true;
}

void QtBenchmarkSurfaces::hideMotion() {
  if (!windows_->motion) return;
  windows_->motion->timer.stop();
  windows_->motion->hide();
}

bool QtBenchmarkSurfaces::showTyping() {
  bool ok = false;
  const QRect screen = mainScreenFrame(ok);
  if (!ok) return false;
  if (!windows_->typing) {
    windows_->typing = std::make_unique<TypingWindow>();
    windows_->typing->onTyped = [this](const std::string& text) {
      if (onTypedText) onTypedText(text);
    };
  }
  TypingWindow& w = *windows_->typing;
  w.setGeometry(screen);
  fillNow(w, Qt::black);
  w.activateWindow();
  w.setFocus();
  if (!w.heartbeat.isActive()) w.heartbeat.start();
  return true;
}

bool QtBenchmarkSurfaces::typingExists() const { return windows_->typing != nullptr; }
bool QtBenchmarkSurfaces::typingVisible() const { return windows_->typing && windows_->typing->isVisible(); }

void QtBenchmarkSurfaces::drawTyping(const BenchmarkTypingState& state) {
  if (!windows_->typing) return;
  TypingWindow& w = *windows_->typing;
  const QRect before = w.markerSquare();
  w.state = state;
  const QRect now = w.markerSquare();
  auto grow = [](QRect r) {
    const int g = std::max(r.width() / 4, 24);
    return r.adjusted(-g, -g, g, g);
  };
  if (w.isVisible()) {
    w.repaint(grow(before).united(grow(now)));
    if (auto* connection = xcbConnection()) finishXRequests(connection);
  }
}

void QtBenchmarkSurfaces::hideTyping() {
  if (!windows_->typing) return;
  windows_->typing->heartbeat.stop();
  windows_->typing->hide();
}

bool QtBenchmarkSurfaces::showSpinner() {
  bool ok = false;
  const QRect screen = mainScreenFrame(ok);
  if (!ok) return false;
  if (!windows_->spinner) windows_->spinner = std::make_unique<DialWindow>(true);
  DialWindow& w = *windows_->spinner;
  w.setGeometry(screen);
  w.startedAt = std::chrono::steady_clock::now();
  fillNow(w, Qt::black);
  w.timer.start();
  return true;
}

void QtBenchmarkSurfaces::hideSpinner() {
  if (!windows_->spinner) return;
  windows_->spinner->timer.stop();
  windows_->spinner->hide();
}

std::function<void()> QtBenchmarkSurfaces::after(std::chrono::milliseconds delay, std::function<void()> work) {
  auto* timer = new QTimer(this);
  timer->setSingleShot(true);
  connect(timer, &QTimer::timeout, this, [timer, work = std::move(work)] {
    timer->deleteLater();
    work();
  });
  timer->start(static_cast<int>(delay.count()));
  QPointer<QTimer> guard(timer);
  return [guard] {
    if (guard) {
      guard->stop();
      guard->deleteLater();
    }
  };
}

}  // namespace vantrel

#include "agent/ui/QtOverlayPlatform.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QSocketNotifier>
#include <QWidget>
#include <cstdio>
#include <utility>

#include "platform/x11/CaptureExclusion.h"
#include "platform/x11/RawKeyMonitor.h"

namespace vantrel {

namespace {

constexpr KeySym kEscapeKeysym = 0xff1b;

class PillWindow final : public QWidget {
 public:
  PillWindow()
      : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool |
                             Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus |
                             Qt::X11BypassWindowManagerHint) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowTitle(QString::fromUtf8(kOverlayTitle.data(), static_cast<int>(kOverlayTitle.size())));
    QFont bold = font();
    bold.setBold(true);
    bold.setPointSize(13);
    titleFont_ = bold;
    QFont small = font();
    small.setPointSize(10);
    hintFont_ = small;
  }

  QSize pillSize() const {
    const int title = QFontMetrics(titleFont_).horizontalAdvance(title_);
    const int hint = QFontMetrics(hintFont_).horizontalAdvance(hint_);
    return {std::max(title, hint) + 48, 56};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(20, 20, 24, 235));
    painter.drawRoundedRect(rect(), height() / 2.0, height() / 2.0);
    painter.setPen(Qt::white);
    painter.setFont(titleFont_);
    painter.drawText(QRect(0, 6, width(), height() / 2), Qt::AlignCenter, title_);
    painter.setPen(QColor(210, 210, 215));
    painter.setFont(hintFont_);
    painter.drawText(QRect(0, height() / 2, width(), height() / 2 - 6), Qt::AlignCenter, hint_);
  }

 private:
  QString title_ = QString::fromUtf8(kOverlayTitle.data(), static_cast<int>(kOverlayTitle.size()));
  QString hint_ = QString::fromUtf8(kOverlayHint.data(), static_cast<int>(kOverlayHint.size()));
  QFont titleFont_;
  QFont hintFont_;
};

}  // namespace

// Keeps the shown pills out of the screen grabs: the redirection that lets
// the grabs see beneath them is held while at least one is shown (it costs
// the server a copy of every top-level window).
class OverlayCaptureExclusion {
 public:
  // Before showing `window`.
  void acquire(WId window) {
    if (shown_++ == 0 && QGuiApplication::platformName() == QStringLiteral("xcb")) {
      std::string whyNot;
      exclusion_ = CaptureExclusion::open({}, whyNot);
      if (!exclusion_) std::fprintf(stderr, "vantrel: the session pill shows in screen grabs: %s\n", whyNot.c_str());
    }
    if (exclusion_) exclusion_->exclude(window);
  }
  // After hiding one.
  void release() {
    if (shown_ > 0 && --shown_ == 0) exclusion_.reset();
  }

 private:
  int shown_ = 0;
  std::unique_ptr<CaptureExclusion> exclusion_;
};

namespace {

class QtOverlayPanel final : public OverlayPanel {
 public:
  QtOverlayPanel(const PixelRect& screen, std::shared_ptr<OverlayCaptureExclusion> exclusion)
      : exclusion_(std::move(exclusion)) {
    setFrame(screen);
  }
  ~QtOverlayPanel() override { close(); }

  void setFrame(const PixelRect& screen) override {
    if (!window_) return;
    const QSize size = window_->pillSize();
    const PixelRect frame = ControlledSessionOverlayController::pillFrame(screen, size.width(), size.height());
    window_->setGeometry(frame.x, frame.y, frame.width, frame.height);
  }
  void orderFront() override {
    if (!window_) return;
    if (!shown_) {
      exclusion_->acquire(window_->winId());
      shown_ = true;
    }
    window_->show();
    window_->raise();
  }
  void orderOut() override {
    if (window_) window_->hide();
    if (std::exchange(shown_, false)) exclusion_->release();
  }
  void close() override {
    orderOut();
    window_.reset();
  }

 private:
  std::shared_ptr<OverlayCaptureExclusion> exclusion_;
  std::unique_ptr<PillWindow> window_ = std::make_unique<PillWindow>();
  bool shown_ = false;
};

ModifierSet modifiersOf(Qt::KeyboardModifiers qt) {
  ModifierSet set;
  if (qt & Qt::ShiftModifier) set.insert(Modifier::shift);
  if (qt & Qt::ControlModifier) set.insert(Modifier::control);
  if (qt & Qt::AltModifier) set.insert(Modifier::alt);
  if (qt & Qt::MetaModifier) set.insert(Modifier::super);
  return set;
}

}  // namespace

QtOverlayPlatform::QtOverlayPlatform(QObject* parent)
    : QObject(parent), exclusion_(std::make_shared<OverlayCaptureExclusion>()) {}

QtOverlayPlatform::~QtOverlayPlatform() {
  if (filterInstalled_ && qApp) qApp->removeEventFilter(this);
  delete rawNotifier_;
}

std::vector<PixelRect> QtOverlayPlatform::screens() {
  std::vector<PixelRect> out;
  for (QScreen* screen : QGuiApplication::screens()) {
    const QRect g = screen->geometry();
    out.push_back({g.x(), g.y(), g.width(), g.height()});
  }
  return out;
}

std::unique_ptr<OverlayPanel> QtOverlayPlatform::makePanel(const PixelRect& screenFrame) {
  return std::make_unique<QtOverlayPanel>(screenFrame, exclusion_);
}

std::optional<OverlayPlatform::MonitorToken> QtOverlayPlatform::addLocalMonitor(LocalHandler handler) {
  if (!qApp) return std::nullopt;
  if (!filterInstalled_) {
    qApp->installEventFilter(this);
    filterInstalled_ = true;
  }
  const MonitorToken token = next_++;
  local_[token] = std::move(handler);
  return token;
}

std::optional<OverlayPlatform::MonitorToken> QtOverlayPlatform::addGlobalMonitor(GlobalHandler handler) {
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) return std::nullopt;
  if (!raw_) {
    std::string whyNot;
    raw_ = RawKeyMonitor::open({}, whyNot);
    if (!raw_) {
      std::fprintf(stderr, "vantrel: the overlay's global key monitor is off: %s\n", whyNot.c_str());
      return std::nullopt;
    }
    rawNotifier_ = new QSocketNotifier(raw_->fd(), QSocketNotifier::Read, this);
    connect(rawNotifier_, &QSocketNotifier::activated, this, [this] { drainGlobal(); });
  }
  const MonitorToken token = next_++;
  global_[token] = std::move(handler);
  return token;
}

void QtOverlayPlatform::removeMonitor(MonitorToken token) {
  local_.erase(token);
  global_.erase(token);
}

bool QtOverlayPlatform::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress || local_.empty() || !watched->isWindowType()) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  if (key->key() != Qt::Key_Escape) return false;
  const OverlayKeyEvent overlayEvent{kEscapeKeysym, modifiersOf(key->modifiers())};
  bool handled = false;
  auto handlers = local_;
  for (auto& [token, handler] : handlers) handled = handler(overlayEvent) || handled;
  return handled;
}

void QtOverlayPlatform::drainGlobal() {
  raw_->drain([this](KeySym keysym, ModifierSet held) {
    // A key addressed to one of our windows reaches the local monitor.
    if (QGuiApplication::focusWindow() != nullptr && !local_.empty()) return;
    auto handlers = global_;
    for (auto& [token, handler] : handlers) handler(OverlayKeyEvent{keysym, held});
  });
}

}  // namespace vantrel

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "core/util/Text.h"
#include "platform/x11/InputInjector.h"
#include "platform/x11/X11Handles.h"

namespace vantrel {
namespace {

// Keycodes nobody uses, rebound in turn for characters the keymap lacks.
// Rotating through several keeps a client that lags a few events behind from
// reading a character through a keycode that already means the next one.
constexpr std::size_t kSpareKeycodes = 12;

std::vector<char32_t> decodeUTF8(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    int length = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
    char32_t cp = length == 1 ? c : length == 2 ? (c & 0x1f) : length == 3 ? (c & 0x0f) : (c & 0x07);
    for (int k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
    out.push_back(cp);
    i += static_cast<std::size_t>(length);
  }
  return out;
}

class X11InputInjector final : public InputInjector {
 public:
  explicit X11InputInjector(x11::DisplayPtr display) : display_(std::move(display)) { findSpareKeycodes(); }

  ~X11InputInjector() override {
    // Give the borrowed keycodes back to the empty state they were found in.
    Display* d = display_.get();
    ::KeySym none[2] = {NoSymbol, NoSymbol};
    for (const auto& [code, sym] : boundSyms_) {
      XChangeKeyboardMapping(d, code, 2, none, 1);
    }
    XSync(d, False);
  }

  std::optional<GlobalPoint> pointerLocation() override {
    std::lock_guard lock(mutex_);
    return queryPointer();
  }

  bool movePointer(GlobalPoint point) override {
    if (!std::isfinite(point.x) || !std::isfinite(point.y)) return false;
    std::lock_guard lock(mutex_);
    Display* d = display_.get();
    const PixelRect main = mainDisplay_.get(d);
    const double x = std::clamp(std::round(point.x) + main.x, -1e6, 1e6);
    const double y = std::clamp(std::round(point.y) + main.y, -1e6, 1e6);
    if (!XTestFakeMotionEvent(d, DefaultScreen(d), static_cast<int>(x), static_cast<int>(y), CurrentTime)) {
      return false;
    }
    return send();
  }

  std::optional<GlobalPoint> movePointerBy(int dx, int dy) override {
    // The protocol carries a motion as 16-bit coordinates.
    constexpr int kLargestStep = 0x7fff;
    if (std::abs(dx) > kLargestStep || std::abs(dy) > kLargestStep) return std::nullopt;
    std::lock_guard lock(mutex_);
    if (!XTestFakeRelativeMotionEvent(display_.get(), dx, dy, CurrentTime)) return std::nullopt;
    // The reply to the query comes after the server has applied the motion:
    // it stands in for the sync and tells where the pointer is now.
    return queryPointer();
  }

  bool pointerButton(PointerButton button, ButtonPhase phase) override {
    std::lock_guard lock(mutex_);
    const int number = button.xButtonNumber();
    if (number < 1 || number > 255) return false;
    if (!XTestFakeButtonEvent(display_.get(), static_cast<unsigned>(number), phase == ButtonPhase::down, CurrentTime)) {
      return false;
    }
    return send();
  }

  bool click(PointerButton button, int clickCount) override {
    std::lock_guard lock(mutex_);
    const int number = button.xButtonNumber();
    if (number < 1 || number > 255) return false;
    for (int i = 0; i < std::max(clickCount, 1); ++i) {
      if (!pressButton(static_cast<unsigned>(number))) return false;
    }
    return send();
  }

  bool scroll(int deltaX, int deltaY) override {
    std::lock_guard lock(mutex_);
    const int stepsY = accumulate(accumulatedY_, deltaY);
    const int stepsX = accumulate(accumulatedX_, deltaX);
    for (int i = 0; i < std::abs(stepsY); ++i) {
      if (!pressButton(stepsY > 0 ? 4 : 5)) return false;
    }
    for (int i = 0; i < std::abs(stepsX); ++i) {
      if (!pressButton(stepsX > 0 ? 6 : 7)) return false;
    }
    return send();
  }

  bool key(KeySym keysym, ButtonPhase phase) override {
    std::lock_guard lock(mutex_);
    auto code = keycodeFor(keysym);
    if (!code) return false;
    if (!XTestFakeKeyEvent(display_.get(), code->code, phase == ButtonPhase::down, CurrentTime)) return false;
    return send();
  }

  bool modifiers(ModifierSet set, ButtonPhase phase) override {
    std::lock_guard lock(mutex_);
    auto list = orderedModifiers(set);
    if (phase == ButtonPhase::up) std::reverse(list.begin(), list.end());
    for (Modifier m : list) {
      if (!modifierKey(m, phase == ButtonPhase::down)) return false;
    }
    return send();
  }

  bool shortcut(KeySym keysym, ModifierSet set, int repeatCount) override {
    std::lock_guard lock(mutex_);
    std::optional<Keycode> code;
    if (keysym != 0) {
      code = keycodeFor(keysym);
      if (!code) return false;
    }
    const auto list = orderedModifiers(set);
    bool ok = true;
    std::size_t pressed = 0;
    for (; pressed < list.size() && ok; ++pressed) ok = modifierKey(list[pressed], true);
    if (!ok) --pressed;
    for (int i = 0; ok && code && i < std::max(repeatCount, 1); ++i) {
      ok = XTestFakeKeyEvent(display_.get(), code->code, True, CurrentTime) &&
           XTestFakeKeyEvent(display_.get(), code->code, False, CurrentTime);
    }
    // Whatever happened above, never leave a modifier held.
    while (pressed > 0) {
      --pressed;
      ok = modifierKey(list[pressed], false) && ok;
    }
    return send() && ok;
  }

  bool typeText(std::string_view utf8) override {
    if (!isValidUTF8(utf8)) return false;
    std::lock_guard lock(mutex_);
    Display* d = display_.get();
    const auto codePoints = decodeUTF8(utf8);
    for (std::size_t i = 0; i < codePoints.size(); ++i) {
      const char32_t cp = codePoints[i];
      // "\r\n" is one line break, not two.
      if (cp == U'\r' && i + 1 < codePoints.size() && codePoints[i + 1] == U'\n') continue;
      auto code = keycodeFor(keysymForCodePoint(cp));
      if (!code) return false;
      const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
      if (code->shifted && shift) XTestFakeKeyEvent(d, shift, True, CurrentTime);
      XTestFakeKeyEvent(d, code->code, True, CurrentTime);
      XTestFakeKeyEvent(d, code->code, False, CurrentTime);
      if (code->shifted && shift) XTestFakeKeyEvent(d, shift, False, CurrentTime);
      if (!send()) return false;
    }
    return true;
  }

 private:
  struct Keycode {
    KeyCode code = 0;
    bool shifted = false;  // the keysym sits on the shifted level
  };

  // Where the pointer is, one round trip. Call with the lock held.
  std::optional<GlobalPoint> queryPointer() {
    Display* d = display_.get();
    Window rootReturn = 0;
    Window child = 0;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(d, DefaultRootWindow(d), &rootReturn, &child, &rootX, &rootY, &winX, &winY, &mask)) {
      return std::nullopt;
    }
    const PixelRect main = mainDisplay_.get(d, x11::MainDisplayCache::Events::alreadyQueued);
    return GlobalPoint{static_cast<double>(rootX - main.x), static_cast<double>(rootY - main.y)};
  }

  // Sends the buffered events without waiting for the server: they keep
  // their order with every later request on this connection. A round trip
  // per event would hold the caller, and every input queued behind it,
  // while the server serves other clients first (a whole-screen grab takes
  // milliseconds).
  bool send() { return XFlush(display_.get()) != 0; }

  bool sync() {
    Display* d = display_.get();
    XSync(d, False);
    // Keep our own view of the keymap current after a rebinding: the sync's
    // reply brought in everything sent before it.
    mainDisplay_.drainEvents(d, x11::MainDisplayCache::Events::alreadyQueued);
    return true;
  }

  bool pressButton(unsigned number) {
    return XTestFakeButtonEvent(display_.get(), number, True, CurrentTime) &&
           XTestFakeButtonEvent(display_.get(), number, False, CurrentTime);
  }

  static int accumulate(int& accumulated, int delta) {
    if (delta == 0) return 0;
    if ((accumulated > 0 && delta < 0) || (accumulated < 0 && delta > 0)) accumulated = 0;
    const long long total = static_cast<long long>(accumulated) + delta;
    const long long steps = total / kScrollPixelsPerStep;
    accumulated = static_cast<int>(total - steps * kScrollPixelsPerStep);
    return static_cast<int>(steps);
  }

  bool modifierKey(Modifier m, bool down) {
    const KeyCode code = XKeysymToKeycode(display_.get(), modifierKeysym(m));
    if (code == 0) return false;
    return XTestFakeKeyEvent(display_.get(), code, down, CurrentTime);
  }

  void findSpareKeycodes() {
    Display* d = display_.get();
    int minCode = 0;
    int maxCode = 0;
    XDisplayKeycodes(d, &minCode, &maxCode);
    int perCode = 0;
    x11::XPtr<::KeySym> map(XGetKeyboardMapping(d, static_cast<KeyCode>(minCode), maxCode - minCode + 1, &perCode));
    if (!map) return;
    for (int code = maxCode; code >= minCode && spare_.size() < kSpareKeycodes; --code) {
      bool empty = true;
      for (int k = 0; k < perCode; ++k) {
        if (map.get()[(code - minCode) * perCode + k] != NoSymbol) empty = false;
      }
      if (empty) spare_.push_back(static_cast<KeyCode>(code));
    }
  }

  std::optional<Keycode> keycodeFor(KeySym keysym) {
    Display* d = display_.get();
    for (const auto& [code, sym] : boundSyms_) {
      if (sym == keysym) return Keycode{code, false};
    }
    if (const KeyCode code = XKeysymToKeycode(d, keysym)) {
      if (XkbKeycodeToKeysym(d, code, 0, 0) == keysym) return Keycode{code, false};
      if (XkbKeycodeToKeysym(d, code, 0, 1) == keysym) return Keycode{code, true};
    }
    if (spare_.empty()) return std::nullopt;
    const KeyCode code = spare_[nextSpare_];
    nextSpare_ = (nextSpare_ + 1) % spare_.size();
    ::KeySym syms[2] = {keysym, keysym};
    XChangeKeyboardMapping(d, code, 2, syms, 1);
    boundSyms_[code] = keysym;
    sync();
    return Keycode{code, false};
  }

  std::mutex mutex_;
  x11::DisplayPtr display_;
  x11::MainDisplayCache mainDisplay_;
  int accumulatedX_ = 0;
  int accumulatedY_ = 0;
  std::vector<KeyCode> spare_;
  std::size_t nextSpare_ = 0;
  std::map<KeyCode, KeySym> boundSyms_;
};

}  // namespace

std::unique_ptr<InputInjector> makeX11InputInjector(const std::string& displayName) {
  auto display = x11::openDisplay(displayName);
  if (!display) return nullptr;
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display.get(), &eventBase, &errorBase, &major, &minor)) return nullptr;
  // Our injected events must not be held back by another client's grab.
  XTestGrabControl(display.get(), True);
  return std::make_unique<X11InputInjector>(std::move(display));
}

}  // namespace vantrel

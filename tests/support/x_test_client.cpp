// A small X client for input and window tests. Opens one titled window and
// logs, one line each on stdout (flushed), what it receives:
//   ready <window id>            mapped
//   focus_in / focus_out
//   key_press <keysym hex> <keysym name> <utf-8 text or "-">
//   key_release <keysym hex> <keysym name>
//   button_press <n> / button_release <n>
//   motion <root x> <root y>
//   clipboard_owned              (with --clipboard TEXT, after taking CLIPBOARD)
//   pasted <utf-8 text>          Control+V or Shift+Insert (as toolkit fields
//                                take both): the CLIPBOARD text it then fetched
//   paste_failed                 a paste while nobody served text
//
// For the screen-streaming tests it can also paint:
//   --fill RRGGBB    the window's colour (hex)
//   --animate        a small square that moves inside the window, 60 times a
//                    second (the screen keeps changing)
//   --echo           typed characters drawn in the window's top-left corner
//                    (a small change per key)
//   --noise          with --animate, every step repaints the whole window
//                    with random pixels (nothing an encoder can compress, so
//                    its rate meets the cap)
//   --dock           the window says it is a panel (_NET_WM_WINDOW_TYPE_DOCK)
//   --more-windows N N more windows of the same application, titled TITLE
//                    and a number from 1 (a host with a long window list)
//
// usage: vantrel-x-test-client TITLE [--class CLASS] [--clipboard TEXT] [--times]
//                              [--fill RRGGBB] [--animate] [--noise] [--echo] [--dock]
//                              [--more-windows N]
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <sys/select.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Keysym → UTF-8 when no input method is available: Latin-1 keysyms keep
// their value, Unicode keysyms carry it above 0x01000000.
std::string utf8FromKeysym(KeySym sym) {
  unsigned long cp = 0;
  if ((sym >= 0x20 && sym <= 0x7e) || (sym >= 0xa0 && sym <= 0xff))
    cp = sym;
  else if ((sym & 0xff000000) == 0x01000000)
    cp = sym & 0x00ffffff;
  else
    return {};
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
  return out;
}

void line(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s TITLE [--class CLASS] [--clipboard TEXT] [--times]\n", argv[0]);
    return 2;
  }
  std::string title = argv[1];
  std::string appClass = "VantrelXTestClient";
  const char* clipboardText = nullptr;
  long fill = -1;
  bool animate = false;
  bool echo = false;
  bool noise = false;
  // Button lines end with the server's time for them (" t=MS"), so a test can
  // time the gap between two events without its own reading delay.
  bool times = false;
  bool dock = false;
  long moreWindows = 0;
  for (int i = 2; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    if (std::strcmp(argv[i], "--class") == 0 && hasValue) {
      appClass = argv[++i];
    } else if (std::strcmp(argv[i], "--clipboard") == 0 && hasValue) {
      clipboardText = argv[++i];
    } else if (std::strcmp(argv[i], "--fill") == 0 && hasValue) {
      fill = std::strtol(argv[++i], nullptr, 16);
    } else if (std::strcmp(argv[i], "--animate") == 0) {
      animate = true;
    } else if (std::strcmp(argv[i], "--echo") == 0) {
      echo = true;
    } else if (std::strcmp(argv[i], "--noise") == 0) {
      noise = true;
    } else if (std::strcmp(argv[i], "--times") == 0) {
      times = true;
    } else if (std::strcmp(argv[i], "--dock") == 0) {
      dock = true;
    } else if (std::strcmp(argv[i], "--more-windows") == 0 && hasValue) {
      moreWindows = std::strtol(argv[++i], nullptr, 10);
    }
  }

  std::setlocale(LC_ALL, "C.UTF-8");
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "cannot open display\n");
    return 1;
  }
  const int screen = DefaultScreen(d);
  // On a 24-bit TrueColor display a pixel value is 0xRRGGBB.
  const unsigned long background = fill >= 0 ? static_cast<unsigned long>(fill) : WhitePixel(d, screen);
  Window w = XCreateSimpleWindow(d, RootWindow(d, screen), 100, 100, 400, 300, 1, BlackPixel(d, screen), background);
  GC gc = XCreateGC(d, w, 0, nullptr);
  std::string echoed;
  int squareStep = 0;
  auto paint = [&] {
    if (echo && !echoed.empty()) {
      XSetForeground(d, gc, BlackPixel(d, screen));
      XDrawString(d, w, gc, 8, 20, echoed.c_str(), static_cast<int>(echoed.size()));
    }
  };
  constexpr int kWidth = 400;
  constexpr int kHeight = 300;
  XImage* noiseImage =
      noise ? XCreateImage(d, DefaultVisual(d, screen), static_cast<unsigned>(DefaultDepth(d, screen)), ZPixmap, 0,
                           static_cast<char*>(std::malloc(std::size_t{kWidth} * kHeight * 4)), kWidth, kHeight, 32, 0)
            : nullptr;
  std::uint32_t seed = 0x9e3779b9u;
  auto stepNoise = [&] {
    auto* pixels = reinterpret_cast<std::uint32_t*>(noiseImage->data);
    for (int i = 0; i < kWidth * kHeight; ++i) {
      // xorshift32
      seed ^= seed << 13;
      seed ^= seed >> 17;
      seed ^= seed << 5;
      pixels[i] = seed & 0xffffff;
    }
    XPutImage(d, w, gc, noiseImage, 0, 0, 0, 0, kWidth, kHeight);
    XFlush(d);
  };
  auto stepAnimation = [&] {
    if (noiseImage) {
      stepNoise();
      return;
    }
    // A 24x24 square sliding along the window's bottom.
    const int previous = squareStep;
    squareStep = (squareStep + 4) % 320;
    XSetForeground(d, gc, background);
    XFillRectangle(d, w, gc, 20 + previous, 250, 24, 24);
    XSetForeground(d, gc, 0xffffff);
    XFillRectangle(d, w, gc, 20 + squareStep, 250, 24, 24);
    XFlush(d);
  };
  XStoreName(d, w, title.c_str());
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
  XClassHint hint;
  std::string instance = "vantrel-x-test-client";
  hint.res_name = instance.data();
  hint.res_class = appClass.data();
  XSetClassHint(d, w, &hint);
  if (dock) {
    const Atom type = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DOCK", False);
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&type), 1);
  }
  const long pid = getpid();
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  XSelectInput(d, w,
               KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                   FocusChangeMask | StructureNotifyMask | ExposureMask);

  // Load the keymap now: Xlib loads it lazily at the first key event, and a
  // rebinding that lands while that load is under way is then missed.
  XKeysymToKeycode(d, XK_a);
  XSetLocaleModifiers("@im=none");
  XIM im = XOpenIM(d, nullptr, nullptr, nullptr);
  XIC ic = im ? XCreateIC(im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, w, XNFocusWindow, w,
                          nullptr)
              : nullptr;

  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  const Atom targets = XInternAtom(d, "TARGETS", False);
  const Atom pasteProperty = XInternAtom(d, "VANTREL_X_TEST_PASTE", False);
  XMapWindow(d, w);
  // Plain windows that only need to be listed.
  for (long n = 1; n <= moreWindows; ++n) {
    Window more = XCreateSimpleWindow(d, RootWindow(d, screen), 120 + static_cast<int>(n % 40) * 10, 120, 200, 120, 1,
                                      BlackPixel(d, screen), background);
    const std::string name = title + " " + std::to_string(n);
    XStoreName(d, more, name.c_str());
    XChangeProperty(d, more, XInternAtom(d, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(name.data()), static_cast<int>(name.size()));
    XSetClassHint(d, more, &hint);
    XChangeProperty(d, more, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XMapWindow(d, more);
  }

  auto reportPaste = [&](const XEvent& answer) {
    if (answer.xselection.property == None) {
      line("paste_failed");
      return;
    }
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(d, w, pasteProperty, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count, &after, &data);
    line("pasted " + std::string(data ? reinterpret_cast<char*>(data) : "", data ? count : 0));
    if (data) XFree(data);
  };

  bool ready = false;
  auto lastStep = std::chrono::steady_clock::now();
  while (true) {
    XEvent ev;
    if (animate) {
      // Events as they come; a step of the square every 16 ms between them.
      while (XPending(d) == 0) {
        const auto now = std::chrono::steady_clock::now();
        if (now - lastStep >= std::chrono::milliseconds(16)) {
          lastStep = now;
          if (ready) stepAnimation();
        }
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(ConnectionNumber(d), &readable);
        timeval wait{0, 4000};
        select(ConnectionNumber(d) + 1, &readable, nullptr, nullptr, &wait);
      }
    }
    XNextEvent(d, &ev);
    if (XFilterEvent(&ev, None)) continue;
    char buf[256];
    switch (ev.type) {
      case MapNotify:
        if (!ready) {
          ready = true;
          if (clipboardText) {
            XSetSelectionOwner(d, clipboard, w, CurrentTime);
            if (XGetSelectionOwner(d, clipboard) == w) line("clipboard_owned");
          }
          std::snprintf(buf, sizeof buf, "ready %lu", w);
          line(buf);
        }
        break;
      case Expose:
        if (ev.xexpose.count == 0) paint();
        break;
      case FocusIn: line("focus_in"); break;
      case FocusOut: line("focus_out"); break;
      case MappingNotify: XRefreshKeyboardMapping(&ev.xmapping); break;
      case KeyPress: {
        KeySym sym = NoSymbol;
        char text[64] = {0};
        int n = 0;
        if (ic) {
          Status status;
          n = Xutf8LookupString(ic, &ev.xkey, text, sizeof text - 1, &sym, &status);
          if (status != XLookupChars && status != XLookupBoth) n = 0;
        } else {
          n = XLookupString(&ev.xkey, text, sizeof text - 1, &sym, nullptr);
        }
        std::string decoded = n > 0 ? std::string(text, static_cast<std::size_t>(n)) : utf8FromKeysym(sym);
        if (decoded.empty() || static_cast<unsigned char>(decoded[0]) < 0x20) decoded = "-";
        const char* name = XKeysymToString(sym);
        std::snprintf(buf, sizeof buf, "key_press 0x%lx %s ", sym, name ? name : "?");
        line(buf + decoded);
        if (echo && decoded != "-" && decoded.size() == 1) {
          echoed += decoded;
          paint();
          XFlush(d);
        }
        // Paste like an editor: ask the clipboard's owner for its text.
        const bool controlV = (ev.xkey.state & ControlMask) && (sym == XK_v || sym == XK_V);
        const bool shiftInsert = (ev.xkey.state & ShiftMask) && (sym == XK_Insert || sym == XK_KP_Insert);
        if (controlV || shiftInsert) {
          XConvertSelection(d, clipboard, utf8, pasteProperty, w, ev.xkey.time);
          // Like Qt and Chromium, the paste completes before the next key is
          // taken: a Return sent after Control+V submits the pasted text.
          // Our own clipboard is served from this loop, so that one is not
          // waited for.
          if (XGetSelectionOwner(d, clipboard) != w) {
            XEvent answer;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            bool answered = false;
            while (!(answered = XCheckTypedWindowEvent(d, w, SelectionNotify, &answer)) &&
                   std::chrono::steady_clock::now() < deadline) {
              fd_set readable;
              FD_ZERO(&readable);
              FD_SET(ConnectionNumber(d), &readable);
              timeval wait{0, 20000};
              select(ConnectionNumber(d) + 1, &readable, nullptr, nullptr, &wait);
              XPending(d);
            }
            if (answered) reportPaste(answer);
          }
        }
        break;
      }
      case SelectionNotify: reportPaste(ev); break;
      case KeyRelease: {
        const KeySym sym = XLookupKeysym(&ev.xkey, 0);
        const char* name = XKeysymToString(sym);
        std::snprintf(buf, sizeof buf, "key_release 0x%lx %s", sym, name ? name : "?");
        line(buf);
        break;
      }
      case ButtonPress:
      case ButtonRelease:
        std::snprintf(buf, sizeof buf, "%s %u", ev.type == ButtonPress ? "button_press" : "button_release",
                      ev.xbutton.button);
        line(times ? std::string(buf) + " t=" + std::to_string(ev.xbutton.time) : std::string(buf));
        break;
      case MotionNotify:
        std::snprintf(buf, sizeof buf, "motion %d %d", ev.xmotion.x_root, ev.xmotion.y_root);
        line(buf);
        break;
      case SelectionClear: line("clipboard_lost"); break;
      case SelectionRequest: {
        const XSelectionRequestEvent& r = ev.xselectionrequest;
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.requestor = r.requestor;
        reply.selection = r.selection;
        reply.target = r.target;
        reply.time = r.time;
        reply.property = None;
        if (clipboardText && r.selection == clipboard) {
          if (r.target == targets) {
            Atom list[] = {targets, utf8};
            XChangeProperty(d, r.requestor, r.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(list), 2);
            reply.property = r.property;
          } else if (r.target == utf8) {
            XChangeProperty(d, r.requestor, r.property, utf8, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(clipboardText),
                            static_cast<int>(std::strlen(clipboardText)));
            reply.property = r.property;
          }
        }
        XEvent out{};
        out.xselection = reply;
        XSendEvent(d, r.requestor, False, NoEventMask, &out);
        XFlush(d);
        break;
      }
      default: break;
    }
  }
}

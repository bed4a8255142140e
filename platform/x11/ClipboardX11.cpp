#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "platform/x11/Clipboard.h"
#include "platform/x11/X11Handles.h"

namespace vantrel {
namespace {

// UTF-8 to Latin-1 for the STRING target; characters beyond it become '?'.
std::string latin1FromUTF8(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t length = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
    if (length == 2 && i + 1 < text.size()) {
      const unsigned cp = ((c & 0x1fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3fu);
      out.push_back(cp <= 0xff ? static_cast<char>(cp) : '?');
    } else {
      out.push_back(length == 1 ? static_cast<char>(c) : '?');
    }
    i += length;
  }
  return out;
}

std::string utf8FromLatin1(std::string_view text) {
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out.push_back(ch);
    } else {
      out.push_back(static_cast<char>(0xc0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    }
  }
  return out;
}

Window makeHiddenWindow(Display* d) { return XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0); }

class X11Clipboard final : public Clipboard {
 public:
  X11Clipboard(x11::DisplayPtr owner, x11::DisplayPtr reader, int fixesEventBase, std::unique_ptr<SerialQueue> queue)
      : owner_(std::move(owner)),
        reader_(std::move(reader)),
        fixesEventBase_(fixesEventBase),
        queue_(std::move(queue)) {
    Display* d = owner_.get();
    served_[kClipboard].atom = XInternAtom(d, "CLIPBOARD", False);
    served_[kPrimary].atom = XA_PRIMARY;
    targets_ = XInternAtom(d, "TARGETS", False);
    utf8String_ = XInternAtom(d, "UTF8_STRING", False);
    text_ = XInternAtom(d, "TEXT", False);
    textPlainUTF8_ = XInternAtom(d, "text/plain;charset=utf-8", False);
    incr_ = XInternAtom(d, "INCR", False);
    readProperty_ = XInternAtom(reader_.get(), "VANTREL_CLIPBOARD", False);
    ownerWindow_ = makeHiddenWindow(d);
    readerWindow_ = makeHiddenWindow(reader_.get());
    XFixesSelectSelectionInput(d, ownerWindow_, served_[kClipboard].atom,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    XSync(d, False);
    XSync(reader_.get(), False);
    // Other clients' requests are served on the queue as they arrive.
    watch_ = queue_->watchReadable(ConnectionNumber(d), [this] { serve(); });
    serveLater();
  }

  ~X11Clipboard() override {
    watch_.reset();
    // Drops what is queued, waits for what runs.
    queue_.reset();
    XDestroyWindow(owner_.get(), ownerWindow_);
    XDestroyWindow(reader_.get(), readerWindow_);
  }

  std::optional<std::string> readText() override { return read(kClipboard); }
  bool writeText(std::string_view utf8) override {
    if (!take(kClipboard, utf8)) return false;
    // Counted here so the count has grown when this returns; the XFixes
    // notice of our own ownership is then skipped.
    ++changeCount_;
    return true;
  }
  std::uint64_t changeCount() override { return changeCount_.load(); }

  std::optional<std::string> readSelectedText() override { return read(kPrimary); }
  bool writeSelectedText(std::string_view utf8) override { return take(kPrimary, utf8); }

 private:
  static constexpr std::size_t kClipboard = 0;
  static constexpr std::size_t kPrimary = 1;

  // One selection this client can serve.
  struct Served {
    Atom atom = 0;
    std::string text;
    bool owned = false;
  };

  std::optional<std::string> read(std::size_t which) {
    {
      std::lock_guard lock(ownerMutex_);
      // Asking ourselves through the server would wait on our own thread.
      // Ask the server who owns it: a SelectionClear may still be unread.
      const Served& served = served_[which];
      const bool ours = served.owned && XGetSelectionOwner(owner_.get(), served.atom) == ownerWindow_;
      serveLater();
      if (ours) return served.text;
    }
    std::lock_guard lock(readMutex_);
    const Atom selection = served_[which].atom;
    bool answered = false;
    if (auto text = convert(selection, utf8String_, answered)) return text;
    // Older owners offer only Latin-1; an owner that did not answer at all
    // is not asked twice.
    if (!answered) return std::nullopt;
    if (auto latin1 = convert(selection, XA_STRING, answered)) return utf8FromLatin1(*latin1);
    return std::nullopt;
  }

  bool take(std::size_t which, std::string_view utf8) {
    std::lock_guard lock(ownerMutex_);
    Display* d = owner_.get();
    Served& served = served_[which];
    served.text = std::string(utf8);
    XSetSelectionOwner(d, served.atom, ownerWindow_, CurrentTime);
    served.owned = XGetSelectionOwner(d, served.atom) == ownerWindow_;
    if (!served.owned) served.text.clear();
    serveLater();
    return served.owned;
  }

  // Asks the owner of `selection` for `target` and waits for the answer.
  std::optional<std::string> convert(Atom selection, Atom target, bool& answered) {
    answered = false;
    Display* d = reader_.get();
    XEvent event;
    while (XCheckTypedWindowEvent(d, readerWindow_, SelectionNotify, &event)) {
      // an answer that came after an earlier timeout
    }
    XDeleteProperty(d, readerWindow_, readProperty_);
    XConvertSelection(d, selection, target, readProperty_, readerWindow_, CurrentTime);
    XFlush(d);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadTimeoutMilliseconds);
    while (!XCheckTypedWindowEvent(d, readerWindow_, SelectionNotify, &event)) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;  // not answered
      pollfd fd{ConnectionNumber(d), POLLIN, 0};
      poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
      XPending(d);
    }
    answered = true;
    if (event.xselection.property == None) return std::nullopt;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Whole property (in 32-bit units) at once; deleting it tells the owner we are done.
    if (XGetWindowProperty(d, readerWindow_, readProperty_, 0, 0x1fffffff, True, AnyPropertyType, &type, &format,
                           &count, &after, &data) != Success) {
      return std::nullopt;
    }
    x11::XPtr<unsigned char> owned(data);
    // Incremental transfers (very large texts) are not supported.
    if (type == incr_ || format != 8) return std::nullopt;
    return std::string(data ? reinterpret_cast<char*>(data) : "", count);
  }

  // Handles every event that has arrived, read from the connection or
  // already queued by Xlib. On the queue.
  void serve() {
    Display* d = owner_.get();
    std::lock_guard lock(ownerMutex_);
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      handle(event);
    }
  }

  // A round trip on the owner connection may have moved events into Xlib's
  // queue, where the connection turning readable never tells of them.
  void serveLater() {
    queue_->post([this] { serve(); });
  }

  Served* servedFor(Atom selection) {
    for (Served& served : served_) {
      if (served.atom == selection) return &served;
    }
    return nullptr;
  }

  void handle(XEvent& event) {
    Display* d = owner_.get();
    if (event.type == fixesEventBase_ + XFixesSelectionNotify) {
      const auto& notify = reinterpret_cast<XFixesSelectionNotifyEvent&>(event);
      if (notify.selection != served_[kClipboard].atom) return;
      if (notify.subtype == XFixesSetSelectionOwnerNotify && notify.owner == ownerWindow_) return;
      ++changeCount_;
      return;
    }
    if (event.type == SelectionClear) {
      if (Served* served = servedFor(event.xselectionclear.selection)) {
        served->owned = false;
        served->text.clear();
      }
      return;
    }
    if (event.type != SelectionRequest) return;
    const XSelectionRequestEvent& request = event.xselectionrequest;
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = d;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    reply.property = None;
    // Obsolete clients name no property; the target then serves as one.
    const Atom property = request.property == None ? request.target : request.property;
    const Served* served = servedFor(request.selection);
    if (served && served->owned) {
      const std::string& text = served->text;
      const long maxBytes =
          XExtendedMaxRequestSize(d) > 0 ? XExtendedMaxRequestSize(d) * 4 - 64 : XMaxRequestSize(d) * 4 - 64;
      if (request.target == targets_) {
        const Atom supported[] = {targets_, utf8String_, textPlainUTF8_, text_, XA_STRING};
        XChangeProperty(d, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(supported), 5);
        reply.property = property;
      } else if ((request.target == utf8String_ || request.target == text_ || request.target == textPlainUTF8_) &&
                 static_cast<long>(text.size()) <= maxBytes) {
        const Atom type = request.target == textPlainUTF8_ ? textPlainUTF8_ : utf8String_;
        XChangeProperty(d, request.requestor, property, type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
        reply.property = property;
      } else if (request.target == XA_STRING && static_cast<long>(text.size()) <= maxBytes) {
        const std::string latin1 = latin1FromUTF8(text);
        XChangeProperty(d, request.requestor, property, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(latin1.data()), static_cast<int>(latin1.size()));
        reply.property = property;
      }
    }
    XEvent out{};
    out.xselection = reply;
    XSendEvent(d, request.requestor, False, NoEventMask, &out);
    XFlush(d);
  }

  x11::DisplayPtr owner_;
  x11::DisplayPtr reader_;
  int fixesEventBase_ = 0;
  Atom targets_ = 0, utf8String_ = 0, text_ = 0, textPlainUTF8_ = 0, incr_ = 0;
  Atom readProperty_ = 0;
  Window ownerWindow_ = 0;
  Window readerWindow_ = 0;

  std::mutex ownerMutex_;  // the owner connection, served_
  std::mutex readMutex_;   // the reader connection
  Served served_[2];
  std::atomic<std::uint64_t> changeCount_{0};
  std::unique_ptr<SerialQueue> queue_;
  std::shared_ptr<void> watch_;
};

}  // namespace

std::unique_ptr<Clipboard> makeX11Clipboard(std::unique_ptr<SerialQueue> queue, const std::string& displayName) {
  auto owner = x11::openDisplay(displayName);
  if (!owner) return nullptr;
  auto reader = x11::openDisplay(displayName);
  if (!reader) return nullptr;
  int eventBase = 0, errorBase = 0;
  if (!XFixesQueryExtension(owner.get(), &eventBase, &errorBase)) return nullptr;
  int major = 0, minor = 0;
  XFixesQueryVersion(owner.get(), &major, &minor);
  return std::make_unique<X11Clipboard>(std::move(owner), std::move(reader), eventBase, std::move(queue));
}

}  // namespace vantrel

#include "tests/support/UiThreadWatch.h"

#include <X11/Xlib.h>
#include <poll.h>

#include "tests/support/ProcessResources.h"

namespace vantrel::test {

struct UiThreadWatch::Connection {
  Display* display = nullptr;
  Window window = 0;
  Window root = 0;
  Atom protocols = 0;
  Atom ping = 0;
  ~Connection() {
    if (display) XCloseDisplay(display);
  }
};

std::unique_ptr<UiThreadWatch> UiThreadWatch::start(const std::string& display, unsigned long window, pid_t pid,
                                                    std::string& whyNot, std::chrono::milliseconds period) {
  auto connection = std::make_unique<Connection>();
  connection->display = XOpenDisplay(display.c_str());
  if (!connection->display) {
    whyNot = "cannot open display " + display;
    return nullptr;
  }
  connection->window = window;
  connection->root = DefaultRootWindow(connection->display);
  connection->protocols = XInternAtom(connection->display, "WM_PROTOCOLS", False);
  connection->ping = XInternAtom(connection->display, "_NET_WM_PING", False);
  // The answer goes to the root window for the window manager; this
  // connection listens there too (toolkits send it with either notify mask).
  XSelectInput(connection->display, connection->root, StructureNotifyMask | SubstructureNotifyMask);
  XFlush(connection->display);
  std::unique_ptr<UiThreadWatch> watch(new UiThreadWatch());
  watch->connection_ = std::move(connection);
  watch->pid_ = pid;
  watch->period_ = period;
  watch->thread_ = std::thread([raw = watch.get()] { raw->run(); });
  return watch;
}

UiThreadWatch::~UiThreadWatch() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
}

std::chrono::milliseconds UiThreadWatch::longestWait() const {
  const auto queued = runQueueWait(pid_, pid_);
  std::lock_guard lock(mutex_);
  auto longest = longest_;
  if (pending_) longest = std::max(longest, lessQueued(std::chrono::steady_clock::now() - pendingSince_, queued));
  return std::chrono::duration_cast<std::chrono::milliseconds>(longest);
}

std::chrono::steady_clock::duration UiThreadWatch::lessQueued(std::chrono::steady_clock::duration wall,
                                                              std::chrono::nanoseconds queued) const {
  return wall - std::chrono::duration_cast<std::chrono::steady_clock::duration>(queued - queuedSince_);
}

std::chrono::milliseconds UiThreadWatch::longestWallWait() const {
  std::lock_guard lock(mutex_);
  auto longest = longestWall_;
  if (pending_) longest = std::max(longest, std::chrono::steady_clock::now() - pendingSince_);
  return std::chrono::duration_cast<std::chrono::milliseconds>(longest);
}

void UiThreadWatch::reset() {
  const auto queued = runQueueWait(pid_, pid_);
  std::lock_guard lock(mutex_);
  longest_ = longestWall_ = {};
  if (pending_) {
    pendingSince_ = std::chrono::steady_clock::now();
    queuedSince_ = queued;
  }
  peakResident_ = residentBytes(pid_);
}

void UiThreadWatch::run() {
  Connection& x = *connection_;
  long serial = 0;
  long sentSerial = 0;
  auto lastSent = std::chrono::steady_clock::time_point{};
  auto lastSample = std::chrono::steady_clock::time_point{};
  while (!stopping_) {
    const auto now = std::chrono::steady_clock::now();
    bool waiting = false;
    {
      std::lock_guard lock(mutex_);
      waiting = pending_;
    }
    // One ping at a time: the next goes a period after the last was sent,
    // once it was answered.
    if (!waiting && now - lastSent >= period_) {
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = x.window;
      event.xclient.message_type = x.protocols;
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(x.ping);
      event.xclient.data.l[1] = sentSerial = ++serial;
      event.xclient.data.l[2] = static_cast<long>(x.window);
      XSendEvent(x.display, x.window, False, NoEventMask, &event);
      XFlush(x.display);
      lastSent = now;
      const auto queued = runQueueWait(pid_, pid_);
      std::lock_guard lock(mutex_);
      pending_ = true;
      pendingSince_ = now;
      queuedSince_ = queued;
    }
    if (now - lastSample >= std::chrono::milliseconds(100)) {
      const std::uint64_t resident = residentBytes(pid_);
      if (resident > peakResident_) peakResident_ = resident;
      lastSample = now;
    }
    pollfd descriptor{ConnectionNumber(x.display), POLLIN, 0};
    if (XPending(x.display) == 0) (void)::poll(&descriptor, 1, 10);
    while (XPending(x.display) > 0) {
      XEvent event;
      XNextEvent(x.display, &event);
      if (event.type != ClientMessage || event.xclient.message_type != x.protocols ||
          static_cast<Atom>(event.xclient.data.l[0]) != x.ping || event.xclient.data.l[1] != sentSerial) {
        continue;
      }
      const auto queued = runQueueWait(pid_, pid_);
      std::lock_guard lock(mutex_);
      if (!pending_) continue;
      const auto wall = std::chrono::steady_clock::now() - pendingSince_;
      longestWall_ = std::max(longestWall_, wall);
      longest_ = std::max(longest_, lessQueued(wall, queued));
      pending_ = false;
      ++answered_;
    }
  }
}

}  // namespace vantrel::test

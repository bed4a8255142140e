#include "tests/support/XTestServer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <sstream>

extern char** environ;

namespace vantrel::test {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Whether a window manager announces itself on the display.
bool windowManagerReady(const std::string& displayName) {
  Display* d = XOpenDisplay(displayName.c_str());
  if (!d) return false;
  const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool ready = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format, &count,
                                  &after, &data) == Success &&
               type == XA_WINDOW && count == 1;
  if (data) XFree(data);
  XCloseDisplay(d);
  return ready;
}

// The window manager's client list.
std::vector<Window> managedWindows(Display* d) {
  const Atom list = XInternAtom(d, "_NET_CLIENT_LIST", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<Window> windows;
  if (XGetWindowProperty(d, DefaultRootWindow(d), list, 0, 1024, False, XA_WINDOW, &type, &format, &count, &after,
                         &data) == Success &&
      type == XA_WINDOW && format == 32) {
    const auto* ids = reinterpret_cast<const unsigned long*>(data);
    windows.assign(ids, ids + count);
  }
  if (data) XFree(data);
  return windows;
}

// openbox announces itself (_NET_SUPPORTING_WM_CHECK) before it has finished
// starting, and a window mapped in between is never managed: its map request
// is lost and the client waits for a MapNotify that never comes. So the
// window manager counts as ready once it has mapped a probe window of ours
// (mapped again while a request goes unanswered); the probe is gone from
// its client list again before any test runs.
bool windowManagerManagesWindows(const std::string& displayName, std::chrono::milliseconds timeout,
                                 std::shared_ptr<Display>& connection) {
  Display* d = XOpenDisplay(displayName.c_str());
  if (!d) return false;
  connection.reset(d, XCloseDisplay);
  const auto deadline = SteadyClock::now() + timeout;
  const Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(d, probe, StructureNotifyMask);
  bool mapped = false;
  while (!mapped && SteadyClock::now() < deadline) {
    XMapWindow(d, probe);
    XFlush(d);
    // The map notice, or another map request after a while.
    (void)waitUntil(
        "the probe's map notice",
        [&] {
          while (!mapped && XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            mapped = event.type == MapNotify && event.xmap.window == probe;
          }
          return mapped;
        },
        std::chrono::milliseconds(250));
  }
  XDestroyWindow(d, probe);
  XSync(d, False);
  const bool forgotten = mapped && waitUntil(
                                       "the probe to leave the client list", [&] { return managedWindows(d).empty(); },
                                       std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::max(deadline - SteadyClock::now(), SteadyClock::duration::zero())));
  return mapped && forgotten;
}

}  // namespace

std::unique_ptr<XTestServer> XTestServer::start(std::string& whyNot, const std::vector<std::string>& xvfbArguments) {
  if (!programAvailable("Xvfb")) {
    whyNot = "Xvfb is not installed";
    return nullptr;
  }
  if (!programAvailable("openbox")) {
    whyNot = "openbox is not installed";
    return nullptr;
  }
  // Parallel test processes each reserve a display number with an flock of
  // their own before starting Xvfb on it: two X servers trying the same
  // number at once unlink each other's socket.
  auto server = std::unique_ptr<XTestServer>(new XTestServer());
  const int first = 100 + static_cast<int>(getpid() % 300);
  for (int offset = 0; offset < 300 && !server->xvfb_; ++offset) {
    const int number = 100 + (first - 100 + offset) % 300;
    const std::string n = std::to_string(number);
    if (access(("/tmp/.X" + n + "-lock").c_str(), F_OK) == 0 || access(("/tmp/.X11-unix/X" + n).c_str(), F_OK) == 0) {
      continue;
    }
    const int reservation = open(("/tmp/.vantrel-xtest-" + n + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (reservation < 0) continue;
    if (flock(reservation, LOCK_EX | LOCK_NB) != 0) {
      close(reservation);
      continue;
    }
    // -noreset: our readiness probe is the first client, and a reset after
    // it leaves would refuse the window manager's connection.
    std::vector<std::string> command{"Xvfb", ":" + n, "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"};
    command.insert(command.end(), xvfbArguments.begin(), xvfbArguments.end());
    auto xvfb = ChildProcess::spawn(command, {}, false);
    const std::string name = ":" + n;
    const bool ready = xvfb &&
                       waitUntil(
                           "Xvfb to take connections (or exit)",
                           [&] {
                             if (!xvfb->running()) return true;
                             Display* d = XOpenDisplay(name.c_str());
                             if (d) XCloseDisplay(d);
                             return d != nullptr;
                           },
                           std::chrono::seconds(10)) &&
                       xvfb->running();
    if (!ready) {
      close(reservation);
      continue;
    }
    server->reservation_ = reservation;
    server->displayName_ = name;
    server->xvfb_ = std::move(xvfb);
  }
  if (!server->xvfb_) {
    whyNot = "Xvfb could not be started on a free display";
    return nullptr;
  }
  server->windowManager_ = ChildProcess::spawn({"openbox", "--sm-disable"}, {"DISPLAY=" + server->displayName_}, false);
  if (!server->windowManager_ ||
      !waitUntil(
          "openbox to manage the display", [&] { return windowManagerReady(server->displayName_); },
          std::chrono::seconds(10))) {
    whyNot = "openbox did not start on " + server->displayName_ +
             (server->windowManager_ && !server->windowManager_->running() ? " (it exited)" : " (still running)");
    return nullptr;
  }
  if (!windowManagerManagesWindows(server->displayName_, std::chrono::seconds(10), server->probeConnection_)) {
    whyNot = "openbox on " + server->displayName_ + " did not manage a window";
    return nullptr;
  }
  return server;
}

XTestServer::~XTestServer() {
  windowManager_.reset();
  probeConnection_.reset();
  xvfb_.reset();
  if (reservation_ >= 0) close(reservation_);
}

void XTestServer::endAsInterrupted() {
  probeConnection_.reset();
  if (!xvfb_) return;
  ::kill(xvfb_->pid(), SIGINT);
  xvfb_->wait();
}

std::optional<std::string> XTestServer::run(const std::vector<std::string>& argv) const {
  auto child = ChildProcess::spawn(argv, {"DISPLAY=" + displayName_}, true);
  if (!child) return std::nullopt;
  std::string out;
  char buf[4096];
  ssize_t n = 0;
  while ((n = read(child->stdoutFd(), buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  const int status = child->wait();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

std::string XTestServer::rootPixel(int x, int y) const {
  auto text = run({"import", "-window", "root", "-crop", "1x1+" + std::to_string(x) + "+" + std::to_string(y), "-depth",
                   "8", "txt:-"});
  std::smatch match;
  if (!text || !std::regex_search(*text, match, std::regex(R"(\(\s*(\d+),\s*(\d+),\s*(\d+))"))) return "none";
  return match[1].str() + "," + match[2].str() + "," + match[3].str();
}

std::optional<unsigned long> XTestServer::hostTrayUntilDockRequest(std::chrono::milliseconds timeout) const {
  Display* display = XOpenDisplay(displayName_.c_str());
  if (display == nullptr) return std::nullopt;
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  const std::string selectionName = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
  const Atom selection = XInternAtom(display, selectionName.c_str(), False);
  const Atom opcode = XInternAtom(display, "_NET_SYSTEM_TRAY_OPCODE", False);
  const Window tray = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(display, selection, tray, CurrentTime);
  XClientMessageEvent announce{};
  announce.type = ClientMessage;
  announce.window = root;
  announce.message_type = XInternAtom(display, "MANAGER", False);
  announce.format = 32;
  announce.data.l[0] = CurrentTime;
  announce.data.l[1] = static_cast<long>(selection);
  announce.data.l[2] = static_cast<long>(tray);
  XSendEvent(display, root, False, StructureNotifyMask, reinterpret_cast<XEvent*>(&announce));
  XFlush(display);

  // Dock requests come to the selection owner's window as client messages.
  constexpr long kRequestDock = 0;
  std::optional<unsigned long> docked;
  (void)waitUntil(
      "a dock request",
      [&] {
        while (!docked && XPending(display) > 0) {
          XEvent event;
          XNextEvent(display, &event);
          if (event.type == ClientMessage && event.xclient.message_type == opcode &&
              event.xclient.data.l[1] == kRequestDock) {
            docked = static_cast<unsigned long>(event.xclient.data.l[2]);
          }
        }
        return docked.has_value();
      },
      timeout);
  XDestroyWindow(display, tray);
  XCloseDisplay(display);
  return docked;
}

std::vector<std::string> XTestServer::windowsWithRole(const std::string& namePattern, const std::string& role,
                                                      bool onlyVisible) const {
  std::vector<std::string> argv{"xdotool", "search"};
  if (onlyVisible) argv.emplace_back("--onlyvisible");
  argv.insert(argv.end(), {"--name", namePattern});
  // xdotool's search gives up at the first X error, which a window
  // destroyed while it walks the tree raises, and then says it found
  // nothing: a display where windows come and go needs it asked again.
  std::string listed;
  for (int attempt = 0; attempt < 50; ++attempt) {
    auto search = ChildProcess::spawnCapturingAll(argv, {"DISPLAY=" + displayName_});
    if (!search) return {};
    search->wait();
    listed = search->output();
    if (listed.find("X Error of failed request") == std::string::npos) break;
    listed.clear();
  }
  std::vector<std::string> found;
  std::istringstream ids(listed);
  for (std::string id; std::getline(ids, id);) {
    if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) continue;
    auto property = run({"xprop", "-id", id, "WM_WINDOW_ROLE"});
    if (property && property->find("\"" + role + "\"") != std::string::npos) found.push_back(id);
  }
  return found;
}

std::unique_ptr<XTestClient> XTestClient::start(const XTestServer& server, const std::string& title,
                                                const std::vector<std::string>& extraArgs) {
  return start(server.displayName(), title, extraArgs);
}

std::unique_ptr<XTestClient> XTestClient::start(const std::string& displayName, const std::string& title,
                                                const std::vector<std::string>& extraArgs) {
  std::vector<std::string> argv = {VANTREL_X_TEST_CLIENT, title};
  argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
  auto client = std::unique_ptr<XTestClient>(new XTestClient());
  client->process_ = ChildProcess::spawn(argv, {"DISPLAY=" + displayName}, true);
  if (!client->process_) return nullptr;
  client->reader_ = std::thread([c = client.get()] { c->readLoop(); });
  auto index = client->waitForLine("ready ", 0, std::chrono::seconds(5));
  if (!index) {
    std::fprintf(stderr, "x test client \"%s\" not ready (%s), its lines:\n", title.c_str(),
                 client->process_->running() ? "running" : "exited");
    for (const auto& line : client->lines()) std::fprintf(stderr, "  %s\n", line.c_str());
    return nullptr;
  }
  client->windowId_ = std::stoul(client->lines()[*index].substr(6));
  return client;
}

XTestClient::~XTestClient() {
  // Ending the child closes its pipe end, so the reader sees end of file.
  if (process_) process_->stop();
  if (reader_.joinable()) reader_.join();
}

void XTestClient::readLoop() {
  std::string pending;
  char buf[1024];
  ssize_t n = 0;
  while ((n = read(process_->stdoutFd(), buf, sizeof buf)) > 0) {
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t newline = 0;
    while ((newline = pending.find('\n')) != std::string::npos) {
      std::lock_guard lock(mutex_);
      lines_.push_back(pending.substr(0, newline));
      pending.erase(0, newline + 1);
      changed_.notify_all();
    }
  }
  std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

std::optional<std::size_t> XTestClient::waitForLine(const std::string& text, std::size_t from,
                                                    std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  const auto deadline = SteadyClock::now() + timeout;
  std::size_t next = from;
  while (true) {
    for (; next < lines_.size(); ++next) {
      if (lines_[next].find(text) != std::string::npos) return next;
    }
    if (closed_) return std::nullopt;
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
      for (; next < lines_.size(); ++next) {
        if (lines_[next].find(text) != std::string::npos) return next;
      }
      return std::nullopt;
    }
  }
}

std::vector<std::string> XTestClient::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::string XTestClient::transcript() const {
  std::lock_guard lock(mutex_);
  std::string text;
  for (const auto& line : lines_) text += line + "\n";
  return text;
}

std::size_t XTestClient::lineCount() const {
  std::lock_guard lock(mutex_);
  return lines_.size();
}

}  // namespace vantrel::test

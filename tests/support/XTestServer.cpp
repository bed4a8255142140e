#include "tests/support/XTestServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <cstring>

extern char** environ;

namespace vantrel::test {
namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> mergedEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    bool overridden = false;
    for (const auto& x : extra) {
      const auto eq = x.find('=');
      if (entry.compare(0, eq + 1, x, 0, eq + 1) == 0) overridden = true;
    }
    if (!overridden) env.push_back(std::move(entry));
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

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

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::spawn(const std::vector<std::string>& argv,
                                                  const std::vector<std::string>& environment, bool captureStdout,
                                                  int extraFdToChild) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int pipeFds[2] = {-1, -1};
  if (captureStdout) {
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return nullptr;
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  }
  if (extraFdToChild >= 0) posix_spawn_file_actions_adddup2(&actions, extraFdToChild, 3);
  const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
  posix_spawn_file_actions_adddup2(&actions, devNull, STDIN_FILENO);
  if (!captureStdout) posix_spawn_file_actions_adddup2(&actions, devNull, STDOUT_FILENO);

  std::vector<std::string> args = argv;
  auto argp = pointers(args);
  auto env = mergedEnvironment(environment);
  auto envp = pointers(env);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(devNull);
  if (captureStdout) close(pipeFds[1]);
  if (rc != 0) {
    if (captureStdout) close(pipeFds[0]);
    return nullptr;
  }
  auto child = std::unique_ptr<ChildProcess>(new ChildProcess());
  child->pid_ = pid;
  child->stdoutFd_ = pipeFds[0];
  return child;
}

ChildProcess::~ChildProcess() {
  stop();
  if (stdoutFd_ >= 0) close(stdoutFd_);
}

int ChildProcess::wait() {
  int status = 0;
  if (!reaped_ && pid_ > 0) {
    waitpid(pid_, &status, 0);
    reaped_ = true;
  }
  return status;
}

void ChildProcess::stop() {
  if (!reaped_ && pid_ > 0) {
    kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    reaped_ = true;
  }
}

bool ChildProcess::running() {
  if (reaped_) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) reaped_ = true;
  return !reaped_;
}

bool programAvailable(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string paths = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= paths.size()) {
    const auto end = paths.find(':', start);
    const std::string dir = paths.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

std::unique_ptr<XTestServer> XTestServer::start(std::string& whyNot) {
  if (!programAvailable("Xvfb")) {
    whyNot = "Xvfb is not installed";
    return nullptr;
  }
  if (!programAvailable("openbox")) {
    whyNot = "openbox is not installed";
    return nullptr;
  }
  // Xvfb picks a free display number and writes it to fd 3 once it accepts
  // connections.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    whyNot = "pipe failed";
    return nullptr;
  }
  auto server = std::unique_ptr<XTestServer>(new XTestServer());
  server->xvfb_ = ChildProcess::spawn(
      {"Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
      {}, false, fds[1]);
  close(fds[1]);
  if (!server->xvfb_) {
    close(fds[0]);
    whyNot = "Xvfb could not be started";
    return nullptr;
  }
  std::string number;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      char buf[32];
      const ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, static_cast<std::size_t>(n));
      if (number.find('\n') != std::string::npos) break;
    }
  }
  close(fds[0]);
  while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
  if (number.empty()) {
    whyNot = "Xvfb did not report a display";
    return nullptr;
  }
  server->displayName_ = ":" + number;
  server->windowManager_ =
      ChildProcess::spawn({"openbox", "--sm-disable"}, {"DISPLAY=" + server->displayName_}, false);
  if (!server->windowManager_ ||
      !eventually([&] { return windowManagerReady(server->displayName_); }, std::chrono::seconds(10))) {
    whyNot = "openbox did not start";
    return nullptr;
  }
  return server;
}

XTestServer::~XTestServer() {
  windowManager_.reset();
  xvfb_.reset();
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

std::unique_ptr<XTestClient> XTestClient::start(const XTestServer& server, const std::string& title,
                                                const std::vector<std::string>& extraArgs) {
  std::vector<std::string> argv = {VANTREL_X_TEST_CLIENT, title};
  argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
  auto client = std::unique_ptr<XTestClient>(new XTestClient());
  client->process_ = ChildProcess::spawn(argv, {"DISPLAY=" + server.displayName()}, true);
  if (!client->process_) return nullptr;
  client->reader_ = std::thread([c = client.get()] { c->readLoop(); });
  auto index = client->waitForLine("ready ", 0, std::chrono::seconds(5));
  if (!index) return nullptr;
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
  const auto deadline = Clock::now() + timeout;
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

std::size_t XTestClient::lineCount() const {
  std::lock_guard lock(mutex_);
  return lines_.size();
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    if (condition()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace vantrel::test

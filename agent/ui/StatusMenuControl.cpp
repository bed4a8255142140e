#include "agent/ui/StatusMenuControl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "agent/status/ControlLineReader.h"
#include "agent/status/StatusMenuController.h"
#include "core/concurrency/IoRuntime.h"

namespace vantrel {

namespace {

void say(const std::string& line) {
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

// The terminal the agent was started from, opened anew so that making it
// non-blocking leaves the shell's own descriptor as it was; -1 when standard
// input is not a terminal, or is one whose foreground belongs to another job
// (reading it would stop the agent).
int openStartingTerminal() {
  if (::isatty(STDIN_FILENO) != 1) return -1;
  const pid_t foreground = ::tcgetpgrp(STDIN_FILENO);
  if (foreground >= 0 && foreground != ::getpgrp()) return -1;
  const char* name = ::ttyname(STDIN_FILENO);
  if (!name) return -1;
  return ::open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}

}  // namespace

std::unique_ptr<StatusMenuControl> StatusMenuControl::open(const EnvironmentLookup& environment,
                                                           StatusMenuController& controller, AlertAnswer answerAlert,
                                                           Descriptions descriptions, MainExecutor& main,
                                                           IoRuntime& runtime, bool trayShown) {
  auto path = environment("VANTREL_STATUS_MENU_CONTROL");
  int fd = -1;
  if (path && !path->empty()) {
    // Read and write: the FIFO never reads as ended while writers come and go.
    fd = ::open(path->c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      std::fprintf(stderr, "vantrel: status menu control %s: %s\n", path->c_str(), std::strerror(errno));
      return nullptr;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
      std::fprintf(stderr, "vantrel: status menu control %s is not a private FIFO of this user; ignored\n",
                   path->c_str());
      ::close(fd);
      return nullptr;
    }
  } else if (!trayShown) {
    // No tray to hold the menu (a bare X server, a desktop without a tray,
    // the virtual display of a machine without one): the person who started
    // the agent from a terminal approves controllers there.
    fd = openStartingTerminal();
    if (fd < 0) return nullptr;
    say("VANTREL_STATUS_MENU_TERMINAL No tray icon here, so this terminal holds the menu: type describe to see it, "
        "and choose followed by an item's title, or the start of it, to pick the item.");
  } else {
    return nullptr;
  }
  std::unique_ptr<StatusMenuControl> control(
      new StatusMenuControl(controller, std::move(answerAlert), std::move(descriptions)));
  control->reader_ = ControlLineReader::start(fd, runtime.strand("vantrel.status-menu-control"), main,
                                              [self = control.get()](const std::string& line) { self->run(line); });
  say("VANTREL_STATUS_MENU_CONTROL ready");
  return control;
}

StatusMenuControl::StatusMenuControl(StatusMenuController& controller, AlertAnswer answerAlert,
                                     Descriptions descriptions)
    : controller_(controller), answerAlert_(std::move(answerAlert)), descriptions_(std::move(descriptions)) {}

StatusMenuControl::~StatusMenuControl() { reader_->stop(); }

void StatusMenuControl::run(const std::string& line) {
  // An optional tag marks an answer, so a reader can tell answers apart.
  // The text is made only for the verb asked.
  auto answerWith = [&](const std::string& verb, const std::string& marker, const WindowDescription& describe) {
    if (line != verb && !line.starts_with(verb + " ")) return false;
    const std::string tag = line.size() > verb.size() + 1 ? line.substr(verb.size() + 1) : std::string();
    const std::string text = describe ? describe() : std::string();
    say(marker + "_BEGIN " + tag);
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      say(marker + " | " + text.substr(start, end - start));
    }
    say(marker + "_END " + tag);
    return true;
  };
  if (answerWith("describe", "VANTREL_STATUS_MENU", [&] { return controller_.menu().describe(); })) return;
  if (answerWith("window", "VANTREL_STATUS_WINDOW",
                 [&] { return describeStatusWindow(controller_.statusWindow().model()); })) {
    return;
  }
  if (answerWith("setup", "VANTREL_PRIVATE_MESH_SETUP", descriptions_.setupWindow)) return;
  if (answerWith("alerts", "VANTREL_STATUS_ALERTS", descriptions_.alerts)) return;
  if (answerWith("controller", "VANTREL_CONTROLLER_SCENE", descriptions_.controllerWindow)) return;
  if (answerWith("windowButtons", "VANTREL_STATUS_WINDOW_BUTTONS", descriptions_.statusWindowButtons)) return;
  if (line.starts_with("choose ")) {
    const std::string title = line.substr(7);
    auto found = controller_.menu().findEnabled(title);
    if (!found) {
      say("VANTREL_STATUS_MENU_NOT_FOUND " + title);
      return;
    }
    say("VANTREL_STATUS_MENU_CHOSEN " + title);
    if (found->item) {
      controller_.perform(*found->item);
    } else if (found->controllersEntry) {
      controller_.performControllersEntry(*found->controllersEntry);
    }
    return;
  }
  if (line.starts_with("answer ")) {
    int button = -1;
    const std::string rest = line.substr(7);
    const std::size_t space = rest.find(' ');
    const std::string number = rest.substr(0, space);
    const std::string title = space == std::string::npos ? std::string() : rest.substr(space + 1);
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), button);
    if (error != std::errc() || end != number.data() + number.size() || !answerAlert_ || !answerAlert_(button, title)) {
      say("VANTREL_STATUS_MENU_NO_ALERT " + number);
    }
    return;
  }
  say("VANTREL_STATUS_MENU_UNKNOWN");
}

}  // namespace vantrel

#include "platform/apps/LinkOpener.h"

#include <algorithm>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <cctype>
#include <mutex>
#include <string_view>

#include "platform/process/ChildProcess.h"

namespace vantrel {
namespace {

// One link's answer: given once, by the opener's exit or the grace's end,
// whichever comes first.
struct OpenerAnswer {
  std::mutex mutex;
  LinkOpener::Settled settled;

  void give(const LinkOpenOutcome& outcome) {
    LinkOpener::Settled once;
    {
      std::lock_guard lock(mutex);
      once = std::exchange(settled, nullptr);
    }
    if (once) once(outcome);
  }
};

}  // namespace

LinkOpener::LinkOpener(asio::io_context& childExits, std::string program, std::chrono::milliseconds grace)
    : childExits_(childExits), program_(std::move(program)), grace_(grace) {}

bool LinkOpener::open(const std::string& url, Settled settled) {
  // Openers that never end (an application that stays in the foreground)
  // must not pile up one per link.
  if (running_->fetch_add(1) >= kMaxRunning) {
    running_->fetch_sub(1);
    return false;
  }
  auto answer = std::make_shared<OpenerAnswer>();
  answer->settled = settled ? std::move(settled) : [](const LinkOpenOutcome&) {};
  auto graceEnd = std::make_shared<asio::steady_timer>(childExits_, grace_);
  ChildProcessOptions options;
  options.arguments = {program_, url};
  options.searchPath = true;
  options.standardOutput = ChildOutput::inherit;
  // What it started may hold the pipe; that is read on and dropped, never
  // closed under a writer.
  options.standardError = ChildOutput::capture;
  options.outputCap = kMaxErrorBytes;
  auto child = RunningChild::start(childExits_, std::move(options),
                                   [answer, graceEnd, running = running_](const ChildExit& exit) {
                                     graceEnd->cancel();
                                     running->fetch_sub(1);
                                     answer->give({exit.succeeded(), exit.shellStatus(), exit.standardError});
                                   });
  if (!child) {
    running_->fetch_sub(1);
    return false;
  }
  graceEnd->async_wait([answer, graceEnd](std::error_code ec) {
    if (!ec) answer->give({true, std::nullopt, {}});
  });
  return true;
}

std::optional<std::string> linkOpenFailureReason(const LinkOpenOutcome& outcome) {
  if (outcome.opened) return std::nullopt;
  std::string text = outcome.errorOutput;
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  auto says = [&](std::string_view words) { return text.find(words) != std::string::npos; };
  // Chromium: "Running as root without --no-sandbox is not supported";
  // Firefox: "Running Firefox as root in a regular user's session is not supported".
  if (says("as root") && (says("--no-sandbox") || says("not supported"))) return "it refused to run as root";
  if (says("cannot open display") || says("missing x server") || says("no display")) {
    return "it could not reach the display";
  }
  // xdg-open's status 3: a tool it needs is missing.
  if (says("no method available") || outcome.exitCode == 3) return "no browser is set up to open web links";
  return std::nullopt;
}

}  // namespace vantrel

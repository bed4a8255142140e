#pragma once
// Hands a link to the desktop's opener (xdg-open) and tells whether it took.
//
// xdg-open may stay until the application it started ends, so it runs in a
// process group of its own and is never stopped: stopping that group would
// stop the application too. Nothing waits for it on the caller's thread: its
// exit and the grace's end arrive on the given io_context. An
// opener that exits with a status other than 0 within the grace failed (a
// browser refusing to start ends it so); one still running then has opened
// the link (a browser that stays open).

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace asio {
class io_context;
}

namespace vantrel {

struct LinkOpenOutcome {
  bool opened = false;
  // Absent while the opener still ran when the grace ended; 128 + the signal
  // when a signal ended it.
  std::optional<int> exitCode;
  // The start of what it wrote to standard error, at most kMaxErrorBytes.
  std::string errorOutput;
};

class LinkOpener {
 public:
  // Called once per link, on a thread of the io_context.
  using Settled = std::function<void(const LinkOpenOutcome&)>;
  // Openers still running at once; a link beyond them is refused.
  static constexpr int kMaxRunning = 8;
  static constexpr std::size_t kMaxErrorBytes = 4096;
  static constexpr std::chrono::milliseconds kDefaultGrace{3000};

  // `program` is looked up on the search path. `childExits` must outlive
  // this.
  explicit LinkOpener(asio::io_context& childExits, std::string program = "xdg-open",
                      std::chrono::milliseconds grace = kDefaultGrace);

  // Starts the opener with the link as its one argument (never shell text).
  // False, and `settled` is never called, when it cannot start or too many
  // run.
  bool open(const std::string& url, Settled settled);

 private:
  asio::io_context& childExits_;
  std::string program_;
  std::chrono::milliseconds grace_;
  std::shared_ptr<std::atomic<int>> running_ = std::make_shared<std::atomic<int>>(0);
};

// Why an opener failed, as a short clause for a person ("it refused to run
// as root"), recognised from its exit status and error output; absent for
// an opened link and for a failure it does not know. Never the output itself.
std::optional<std::string> linkOpenFailureReason(const LinkOpenOutcome& outcome);

}  // namespace vantrel

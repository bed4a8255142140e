#pragma once
// Command lines from a control FIFO: read off the main actor and handed to
// it a few at a time, each batch a turn of its own, so a flood of lines
// never holds up the rest of the main actor's work (the local API among it).
// Reading pauses while the main actor is behind, which leaves the rest in
// the FIFO and blocks its writer.
//
// Include only from async code (pulls in asio).

#include <asio/any_io_executor.hpp>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/concurrency/MainExecutor.h"

namespace vantrel {

class ControlLineReader : public std::enable_shared_from_this<ControlLineReader> {
 public:
  struct Limits {
    // A longer line is dropped whole, up to its line feed.
    std::size_t maxLine = 4096;
    // Handled per turn of the main actor, by count and by size; a turn
    // takes at least one line.
    std::size_t linesPerTurn = 8;
    std::size_t bytesPerTurn = 16 * 1024;
    // Read but not yet handled; reading waits past it.
    std::size_t maxPendingLines = 64;
  };
  using Handler = std::function<void(const std::string& line)>;

  // Takes the non-blocking `fd` and reads it on `reading` (a strand of a
  // runtime); `handle` runs on `main`, never after stop().
  static std::shared_ptr<ControlLineReader> start(int fd, asio::any_io_executor reading, MainExecutor& main,
                                                  Handler handle, Limits limits);
  static std::shared_ptr<ControlLineReader> start(int fd, asio::any_io_executor reading, MainExecutor& main,
                                                  Handler handle) {
    return start(fd, std::move(reading), main, std::move(handle), Limits{});
  }
  ~ControlLineReader();
  ControlLineReader(const ControlLineReader&) = delete;
  ControlLineReader& operator=(const ControlLineReader&) = delete;

  // Main actor. No line is handled after it returns; the descriptor closes
  // on the reading strand.
  void stop();

 private:
  struct Reading;
  ControlLineReader(MainExecutor& main, Handler handle, Limits limits);
  void readMore();
  // `readable`: the descriptor may be read again.
  void takeLines(std::deque<std::string> lines, bool readable);
  // With the mutex held.
  void postTurn();
  void runTurn();

  MainExecutor& main_;
  Handler handle_;
  const Limits limits_;
  std::unique_ptr<Reading> reading_;
  // Shared between the reading strand and the main actor.
  std::mutex mutex_;
  std::deque<std::string> pending_;
  bool turnPosted_ = false;
  bool readingPaused_ = false;
  bool stopped_ = false;
};

}  // namespace vantrel

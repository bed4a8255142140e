#include "agent/status/ControlLineReader.h"

#include <array>
#include <asio/buffer.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>

#include "core/util/BoundedLineSplitter.h"

namespace vantrel {

// Touched only on the reading strand.
struct ControlLineReader::Reading {
  Reading(asio::any_io_executor executor, int fd, std::size_t maxLine)
      : executor(executor), descriptor(executor, fd), splitter(maxLine) {}
  asio::any_io_executor executor;
  asio::posix::stream_descriptor descriptor;
  BoundedLineSplitter splitter;
  std::array<char, 4096> buffer{};
};

std::shared_ptr<ControlLineReader> ControlLineReader::start(int fd, asio::any_io_executor reading, MainExecutor& main,
                                                            Handler handle, Limits limits) {
  std::shared_ptr<ControlLineReader> reader(new ControlLineReader(main, std::move(handle), limits));
  reader->reading_ = std::make_unique<Reading>(reading, fd, limits.maxLine);
  asio::post(reading, [reader] { reader->readMore(); });
  return reader;
}

ControlLineReader::ControlLineReader(MainExecutor& main, Handler handle, Limits limits)
    : main_(main), handle_(std::move(handle)), limits_(limits) {}

ControlLineReader::~ControlLineReader() = default;

void ControlLineReader::stop() {
  VANTREL_ASSERT_MAIN(main_);
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    pending_.clear();
  }
  asio::post(reading_->executor, [self = shared_from_this()] {
    std::error_code ignored;
    self->reading_->descriptor.close(ignored);
  });
}

void ControlLineReader::readMore() {
  Reading& reading = *reading_;
  if (!reading.descriptor.is_open()) return;
  reading.descriptor.async_read_some(asio::buffer(reading.buffer), [self = shared_from_this()](std::error_code error,
                                                                                               std::size_t got) {
    auto lines = self->reading_->splitter.feed(std::string_view(self->reading_->buffer.data(), got));
    // Closed by stop(), or a failure that would only repeat (both ends
    // of the FIFO are ours, so it never reads as ended).
    self->takeLines(
        std::deque<std::string>(std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end())), !error);
  });
}

void ControlLineReader::takeLines(std::deque<std::string> lines, bool readable) {
  bool readOn = false;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    for (auto& line : lines) pending_.push_back(std::move(line));
    if (!pending_.empty() && !turnPosted_) postTurn();
    readingPaused_ = readable && pending_.size() >= limits_.maxPendingLines;
    readOn = readable && !readingPaused_;
  }
  if (readOn) readMore();
}

void ControlLineReader::postTurn() {
  turnPosted_ = true;
  // Weak: a turn still queued when the main actor goes must not outlive the
  // runtime the descriptor belongs to.
  main_.post([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->runTurn();
  });
}

void ControlLineReader::runTurn() {
  std::deque<std::string> batch;
  bool resumeReading = false;
  {
    std::lock_guard lock(mutex_);
    turnPosted_ = false;
    if (stopped_) return;
    std::size_t bytes = 0;
    while (!pending_.empty() && batch.size() < limits_.linesPerTurn &&
           (batch.empty() || bytes + pending_.front().size() <= limits_.bytesPerTurn)) {
      bytes += pending_.front().size();
      batch.push_back(std::move(pending_.front()));
      pending_.pop_front();
    }
    // The rest waits for a later turn, behind whatever else came meanwhile.
    if (!pending_.empty()) postTurn();
    if (readingPaused_ && pending_.size() < limits_.maxPendingLines) {
      readingPaused_ = false;
      resumeReading = true;
    }
  }
  if (resumeReading) asio::post(reading_->executor, [self = shared_from_this()] { self->readMore(); });
  for (const auto& line : batch) {
    // A handled line may have stopped the reader (a menu item that quits).
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return;
    }
    handle_(line);
  }
}

}  // namespace vantrel

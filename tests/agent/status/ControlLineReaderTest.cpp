// The status menu's control lines: read on a runtime strand from a real
// pipe, handed to a test-driven main actor a few per turn, so other main
// actor work keeps its place during a flood.
#include "agent/status/ControlLineReader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <asio/executor_work_guard.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "core/concurrency/IoContextMainExecutor.h"
#include "core/concurrency/IoRuntime.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;

class ControlLineReaderTest : public ::testing::Test {
 protected:
  ControlLineReaderTest() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    readEnd_ = fds[0];
    writeEnd_ = fds[1];
    runtime_.start();
  }
  ~ControlLineReaderTest() override {
    if (reader_) stop();
    runtime_.stop();
    runtime_.join();
    ::close(writeEnd_);
  }

  void start(ControlLineReader::Limits limits = {}) {
    reader_ = ControlLineReader::start(
        readEnd_, runtime_.strand("test.control"), main_, [this](const std::string& line) { handled_.push_back(line); },
        limits);
  }
  void write(const std::string& bytes) {
    ASSERT_EQ(::write(writeEnd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // As the main actor's owner does.
  void stop() {
    main_.post([this] { reader_->stop(); });
    main_.poll();
  }
  // One turn of the main actor, once there is one; false when none came.
  bool turn() {
    main_.context().restart();
    return main_.context().run_one_for(10s) == 1;
  }

  IoRuntime runtime_{1, "test-io"};
  IoContextMainExecutor main_;
  // A turn posted from the reading thread is waited for, not missed.
  asio::executor_work_guard<asio::io_context::executor_type> waiting_ = asio::make_work_guard(main_.context());
  int readEnd_ = -1;
  int writeEnd_ = -1;
  std::shared_ptr<ControlLineReader> reader_;
  std::vector<std::string> handled_;
};

TEST_F(ControlLineReaderTest, AFloodRunsAFewLinesPerTurnAndOtherWorkKeepsItsPlace) {
  const ControlLineReader::Limits limits{};
  start(limits);
  std::string flood;
  std::vector<std::string> sent;
  for (int i = 0; i < 200; ++i) {
    sent.push_back("window " + std::to_string(i));
    flood += sent.back() + "\n";
  }
  write(flood);

  ASSERT_TRUE(turn());
  EXPECT_GE(handled_.size(), 1u);
  EXPECT_LE(handled_.size(), limits.linesPerTurn);
  // Work the main actor is given now runs before the flood is through.
  std::size_t handledWhenOtherWorkRan = 0;
  main_.post([&] { handledWhenOtherWorkRan = handled_.size(); });
  for (std::size_t before = handled_.size(); handled_.size() < sent.size(); before = handled_.size()) {
    ASSERT_TRUE(turn()) << handled_.size() << " lines handled";
    EXPECT_LE(handled_.size() - before, limits.linesPerTurn);
  }
  EXPECT_GT(handledWhenOtherWorkRan, 0u);
  EXPECT_LE(handledWhenOtherWorkRan, 2 * limits.linesPerTurn);
  EXPECT_EQ(handled_, sent);
}

TEST_F(ControlLineReaderTest, ATurnStopsAtItsByteBudget) {
  ControlLineReader::Limits limits;
  limits.bytesPerTurn = 100;
  start(limits);
  write(std::string(60, 'a') + "\n" + std::string(60, 'b') + "\n" + std::string(200, 'c') + "\n");
  while (handled_.size() < 3) {
    const std::size_t before = handled_.size();
    ASSERT_TRUE(turn());
    // One line each: the second would pass the budget, the third alone does.
    EXPECT_LE(handled_.size() - before, 1u);
  }
}

TEST_F(ControlLineReaderTest, AnOverlongLineGoesWholeAndLinesJoinAcrossWrites) {
  start();
  write(std::string(5120, 'j') + "describe junk\n");
  write("win");
  write("dow 1\n");
  ASSERT_TRUE(turn());
  EXPECT_EQ(handled_, std::vector<std::string>{"window 1"});
}

TEST_F(ControlLineReaderTest, NothingRunsAfterStopAndTheDescriptorCloses) {
  start();
  std::string flood;
  for (int i = 0; i < 100; ++i) flood += "describe\n";
  write(flood);
  ASSERT_TRUE(turn());
  std::size_t handled = 0;
  main_.post([&] {
    handled = handled_.size();
    reader_->stop();
  });
  main_.poll();
  EXPECT_LT(handled, 100u);
  EXPECT_EQ(handled_.size(), handled);
  // The read end closes on the reading strand: the write end then reports
  // an error.
  pollfd writer{writeEnd_, 0, 0};
  ASSERT_EQ(::poll(&writer, 1, 10'000), 1);
  const bool closed = (writer.revents & POLLERR) != 0;
  EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace vantrel

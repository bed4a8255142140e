// Playback to a private PulseAudio server's null sink: what the stream says
// waits is what really waits, so a caller's cap drops only a real backlog.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/audio/AudioStreams.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/MissingService.h"
#include "tests/support/PulseAudioTestServer.h"
#include "tests/support/WaitUntil.h"

namespace vantrel::audio {
namespace {

using vantrel::test::waitUntil;

using namespace std::chrono_literals;
using test::ChildProcess;
using test::PulseAudioTestServer;

// 10 ms of mono s16 at 48 kHz.
constexpr std::size_t kPieceBytes = 960;

class PulsePlaybackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pulse_ = PulseAudioTestServer::start();
    if (!pulse_) VANTREL_SKIP_MISSING_SERVICE("pulseaudio did not start");
    ::setenv("PULSE_SERVER", pulse_->address().c_str(), 1);
    // A low-latency listener holds the null sink at a low latency once what
    // the idle sink rendered ahead has played out.
    listener_ = ChildProcess::spawnCapturingAll({"parec", "--device=vantrel_null.monitor", "--latency-msec=10",
                                                 "--format=s16le", "--rate=48000", "--channels=1", "/dev/null"},
                                                {pulse_->environment()});
    ASSERT_TRUE(listener_);
    ASSERT_TRUE(waitUntil(
        "the sink's latency under 50 ms",
        [&] { return pulse_->sinkLatencyMicroseconds().value_or(1'000'000) < 50'000; }, 10s));
    std::string whyNot;
    stream_ = playToDefaultOutput(1, 48'000, "Phone microphone", &whyNot);
    ASSERT_TRUE(stream_) << whyNot;
  }
  void TearDown() override {
    stream_.reset();
    ::unsetenv("PULSE_SERVER");
  }

  // The backlog once it has stopped changing by more than a piece, within
  // `limit`.
  double drainedWithin(std::chrono::milliseconds limit) {
    double queued = 0;
    (void)waitUntil(
        "the backlog to drain", [&] { return (queued = stream_->queuedSeconds()) <= 0.015; }, limit);
    return queued;
  }

  std::unique_ptr<PulseAudioTestServer> pulse_;
  std::unique_ptr<ChildProcess> listener_;
  std::unique_ptr<PlaybackStream> stream_;
};

TEST_F(PulsePlaybackTest, AudioThatComesNoFasterThanItPlaysNeverBacksUp) {
  struct Case {
    const char* name;
    std::chrono::milliseconds every;
  };
  // Each 10 ms piece: in real time, and with a 10 ms gap after each, where
  // the output runs dry and waits for its start cushion again every time.
  for (const Case& c : {Case{"real time", 10ms}, Case{"with gaps", 20ms}}) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> piece(kPieceBytes, 0x10);
    double most = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 60; ++i) {
      std::this_thread::sleep_until(start + i * c.every);
      most = std::max(most, stream_->queuedSeconds());
      ASSERT_TRUE(stream_->write(piece));
    }
    // The start cushion and a server request or two; far below the 0.35 s
    // a caller allows.
    EXPECT_LT(most, 0.2);
    EXPECT_LE(drainedWithin(2s), 0.015);
  }
}

TEST_F(PulsePlaybackTest, ABurstCountsInFullAndPlaysOutAtTheOutputsPace) {
  const std::vector<std::uint8_t> burst(kPieceBytes * 50, 0x10);
  ASSERT_TRUE(stream_->write(burst));
  const double waiting = stream_->queuedSeconds();
  EXPECT_GT(waiting, 0.44);
  EXPECT_LE(waiting, 0.5);
  // Half a second of audio takes about that long to play, not less: only
  // time passing shows it.
  std::this_thread::sleep_for(200ms);
  EXPECT_GT(stream_->queuedSeconds(), 0.05);
  EXPECT_LE(drainedWithin(3s), 0.015);
}

}  // namespace
}  // namespace vantrel::audio

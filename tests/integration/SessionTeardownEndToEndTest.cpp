// Sessions of both kinds, one after another on the real agent, each offered,
// connected and streaming before the controller ends it: what each took (its
// connection's sockets and threads, capture and encoder) is given back, so
// an agent that serves many sessions does not run out of descriptors.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "core/concurrency/IoContextMainExecutor.h"
#include "core/identity/DeviceIdentity.h"
#include "platform/http/CurlTransport.h"
#include "tests/integration/LocalAgentProcess.h"
#include "tests/integration/LocalAgentTest.h"
#include "tests/support/HttpRuntime.h"
#include "tests/support/LocalStreamingSession.h"
#include "tests/support/ProcessResources.h"
#include "tests/support/WaitUntil.h"

namespace vantrel::test {
namespace {

using namespace std::chrono_literals;

struct Held {
  std::size_t descriptors = 0;
  std::size_t threads = 0;
  std::uint64_t resident = 0;
};

Held heldBy(pid_t pid) { return {openDescriptors(pid), threadCount(pid), residentBytes(pid)}; }

std::string describe(const Held& held) {
  return std::to_string(held.descriptors) + " descriptors, " + std::to_string(held.threads) + " threads, " +
         std::to_string(held.resident >> 20) + " MB resident";
}

class SessionTeardownEndToEndTest : public LocalAgentTest {
 protected:
  void TearDown() override {
    painted_.reset();
    if (agent_) {
      kill(agent_->pid(), SIGTERM);
      agent_->wait();
    }
    LocalAgentTest::TearDown();
  }

  void startAgent() {
    // ICE on loopback only, as the peer.
    agent_ = spawnLocalAgent(home_, tokens(), x_->displayName(), {"VANTREL_RTC_LOCAL_ADDRESSES=127.0.0.1"});
    ASSERT_TRUE(agent_);
    auto base = localAgentBaseURL(*agent_);
    ASSERT_TRUE(base) << agent_->output();
    base_ = *base;
  }

  // One session of each kind, one after the other, each offered, connected
  // and streaming (the first video of the screen has reached the
  // controller), then ended by the controller.
  void runSessionOfEachKind() {
    for (const char* transport : {"native_videotoolbox", "webrtc"}) {
      // A deadline, not a speed: a loaded machine takes longer to show the first picture.
      const auto failed = streamLocalSession(main_, *http_, base_, tokens(), controller_, transport, 90s);
      ASSERT_FALSE(failed) << *failed << "\n" << agent_->output();
    }
  }

  // What the agent holds once it has held the same for a second (the
  // streaming pools' idle threads end by themselves); at most `timeout`.
  Held steadyHolding(std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    Held held = heldBy(agent_->pid());
    auto since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < deadline && std::chrono::steady_clock::now() - since < 1s) {
      // Unchanged for a second: only time tells.
      std::this_thread::sleep_for(100ms);
      const Held now = heldBy(agent_->pid());
      if (now.descriptors != held.descriptors || now.threads != held.threads) since = std::chrono::steady_clock::now();
      held = now;
    }
    return held;
  }

  // Waits until the agent holds no more than `limit`; what it holds then.
  Held settledWithin(const Held& limit, std::chrono::seconds timeout) {
    Held held;
    (void)waitUntil(
        "the agent to let go",
        [&] {
          held = heldBy(agent_->pid());
          return held.descriptors <= limit.descriptors && held.threads <= limit.threads;
        },
        timeout);
    return held;
  }

  std::unique_ptr<XTestClient> painted_;
  DeviceIdentity controller_ = DeviceIdentity::generate();
  IoContextMainExecutor main_;
  std::shared_ptr<CurlTransport> http_ = std::make_shared<CurlTransport>(test::httpRuntime());
};

TEST_F(SessionTeardownEndToEndTest, EndedSessionsGiveBackTheirDescriptorsAndThreads) {
  painted_ = XTestClient::start(*x_, "Painted", {"--fill", "d03020", "--animate"});
  ASSERT_TRUE(painted_);
  ASSERT_NO_FATAL_FAILURE(startAgent());
  const Held started = steadyHolding(10s);
  // A pair first: what the first sessions load stays (GStreamer's plugins
  // and clock, the encoders' libraries).
  ASSERT_NO_FATAL_FAILURE(runSessionOfEachKind());
  const Held idle = steadyHolding(10s);

  constexpr int kSessionsOfEachKind = 20;
  for (int i = 0; i < kSessionsOfEachKind; ++i) ASSERT_NO_FATAL_FAILURE(runSessionOfEachKind());
  // Qt's pooled threads end after 30 s without work.
  const Held after = settledWithin({idle.descriptors + 5, idle.threads + 2, 0}, 40s);
  std::cout << "agent started: " << describe(started) << "; idle after the first pair: " << describe(idle) << "; after "
            << kSessionsOfEachKind << " more of each kind: " << describe(after) << "\n";
  EXPECT_LE(after.descriptors, idle.descriptors + 5) << describe(idle) << " -> " << describe(after);
  EXPECT_LE(after.threads, idle.threads + 2) << threadNames(agent_->pid());
}

}  // namespace
}  // namespace vantrel::test

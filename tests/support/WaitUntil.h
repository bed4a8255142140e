#pragma once
// The one way a test waits for something that happens on its own (another
// thread, a child process, an X server): check `condition` until it holds or
// `deadline` passes. Between checks it runs `between` when given (pumping
// the executor the condition depends on, reading output), otherwise it
// rests a moment. The failure names what was waited for:
//   ASSERT_TRUE(waitUntil("the peer's offer", [&] { return peer.offer(); }));

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace vantrel::test {

inline ::testing::AssertionResult waitUntil(std::string_view what, const std::function<bool()>& condition,
                                            std::chrono::milliseconds deadline = std::chrono::seconds(5),
                                            const std::function<void()>& between = {}) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  // Quick first checks for what is nearly there, then fewer wake-ups.
  auto rest = std::chrono::milliseconds(1);
  for (;;) {
    if (condition()) return ::testing::AssertionSuccess();
    if (std::chrono::steady_clock::now() >= end) {
      return ::testing::AssertionFailure() << "waited " << deadline.count() << " ms for " << what;
    }
    if (between) {
      between();
    } else {
      std::this_thread::sleep_for(rest);
      rest = std::min(rest * 2, std::chrono::milliseconds(20));
    }
  }
}

}  // namespace vantrel::test

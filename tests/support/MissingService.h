#pragma once
// A test that needs an outside program or service (Node, Chromium, Xvfb and
// openbox, avahi-daemon, PulseAudio, zsh, ...) skips where it is missing, so a
// developer's machine without one still runs the rest. CI sets
// VANTREL_REQUIRE_SERVICES=1: there a missing service fails the test instead of
// hiding behind a skip.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace vantrel::test {

inline bool servicesRequired() {
  const char* value = std::getenv("VANTREL_REQUIRE_SERVICES");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

}  // namespace vantrel::test

// Skips the test with `reason` (a stream expression), or fails it where every
// service is required. Use it in a function returning void.
#define VANTREL_SKIP_MISSING_SERVICE(reason)                               \
  do {                                                                     \
    if (::vantrel::test::servicesRequired()) {                             \
      GTEST_FAIL() << reason << " (required: VANTREL_REQUIRE_SERVICES=1)"; \
    } else {                                                               \
      GTEST_SKIP() << reason;                                              \
    }                                                                      \
  } while (0)

#pragma once
// A session on the real agent's local API for a controller key the owner
// approved beforehand, as a test expectation.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/LocalStreamingSession.h"

namespace vantrel::test {

inline LocalNativeSession openApprovedLocalNativeSession(HttpTransport& transport, const std::string& base,
                                                         const std::filesystem::path& tokens,
                                                         const DeviceIdentity& controller,
                                                         const std::string& codecTransport = "native_videotoolbox") {
  auto opened = openLocalSession(transport, base, tokens, controller, codecTransport);
  EXPECT_TRUE(opened.ok()) << opened.error();
  return opened.ok() ? std::move(opened).value() : LocalNativeSession{};
}

}  // namespace vantrel::test

#pragma once
// Sessions on a running agent's local API for a controller key the owner
// approved beforehand (the ledger written straight into the agent's token
// folder, as the owner's approval would): opened, and streamed to a
// controller peer until its first video, then ended. Shared by the
// end-to-end tests and the soak benchmark, so it reports failures as text
// rather than through a test framework.
//
// Include only from async test or benchmark code.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "core/concurrency/IoContextMainExecutor.h"
#include "core/identity/DeviceIdentity.h"
#include "core/model/Sessions.h"
#include "core/services/HttpTransport.h"
#include "core/util/Result.h"

namespace vantrel::test {

struct LocalNativeSession {
  RemoteSession session;
  std::string token;    // the controller's bearer token
  std::string hostKey;  // the host's public key, as its device record names it
};

// Approves `controller` in the agent's token folder and creates a session
// asking for `codecTransport` ("native_videotoolbox" or "webrtc").
Result<LocalNativeSession, std::string> openLocalSession(HttpTransport& transport, const std::string& base,
                                                         const std::filesystem::path& tokens,
                                                         const DeviceIdentity& controller,
                                                         const std::string& codecTransport);

// Opens a session, answers it with a controller peer, waits up to
// `firstVideo` for its first video and ends it from the controller; why not,
// or nothing once it has ended.
std::optional<std::string> streamLocalSession(IoContextMainExecutor& main, HttpTransport& transport,
                                              const std::string& base, const std::filesystem::path& tokens,
                                              const DeviceIdentity& controller, const std::string& codecTransport,
                                              std::chrono::milliseconds firstVideo);

}  // namespace vantrel::test

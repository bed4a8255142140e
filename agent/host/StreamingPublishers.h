#pragma once
// What the coordinator needs of the streaming publishers it runs for cloud
// sessions: one per served session, started without waiting, stopped when
// the session is no longer served. The WebRTC and native video publishers
// implement it; the factory hands each new one the shared command executor
// and low-latency input path.
//
// Include only from async code (pulls in asio's coroutine types).

#include <asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/realtime/ConnectionPolicy.h"
#include "core/util/Geometry.h"

namespace vantrel {

class VantrelAPIClient;
struct RemoteSession;

class StreamingSessionPublisher {
 public:
  virtual ~StreamingSessionPublisher() = default;
  // Returns at once; the publisher comes up in a main-actor task of its own.
  // A second call does nothing.
  virtual void start() = 0;
  // Ends capture, encoding and the peer connection; never fails. The first
  // call ends by calling the stop callback, later ones do not.
  virtual asio::awaitable<void> stop() = 0;
  // Called once when the publisher has stopped, on the main actor. A
  // publisher its dead-client reaper ended does not call it: it ends the
  // session too, and the owner drops the publisher with the session.
  virtual void setOnDidStop(std::function<void()> callback) = 0;
  // Called on the main actor each time the capture takes a controller's
  // viewport. A publisher whose capture never crops never calls it.
  virtual void setOnViewportApplied(std::function<void(const ScreenRect&)> callback) { (void)callback; }
};

class StreamingPublisherFactory {
 public:
  virtual ~StreamingPublisherFactory() = default;
  // Both create the publisher idle: nothing happens before start().
  // `onLowLatencyInputApplied` (may be empty) hears, once, that input from
  // the session's input channel was applied; it may run on any thread.
  virtual std::shared_ptr<StreamingSessionPublisher> makeWebRTCPublisher(
      const VantrelAPIClient& api, const std::string& agentToken, const std::string& sessionId,
      VantrelConnectionPolicy connectionPolicy, const std::optional<std::string>& controllerPublicKey,
      std::function<void()> onLowLatencyInputApplied) = 0;
  // The native publisher reads its own metadata keys from the whole session.
  virtual std::shared_ptr<StreamingSessionPublisher> makeNativeVideoPublisher(
      const VantrelAPIClient& api, const std::string& agentToken, const RemoteSession& session,
      std::function<void()> onLowLatencyInputApplied) = 0;
};

}  // namespace vantrel

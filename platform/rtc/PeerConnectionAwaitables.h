#pragma once
// The peer connection's operations as coroutines for main-actor code: each
// completes on the main executor with the connection's answer. Not
// cancellable: the connection always answers (a closed one at once).
//
// Include only from async code (pulls in asio's coroutine types).

#include <asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/rtc/PeerConnection.h"

namespace vantrel::rtc {

// The description, or the reason there is none.
struct MadeDescription {
  std::optional<SessionDescription> description;
  std::string error;
};

asio::awaitable<MadeDescription> createOffer(std::shared_ptr<PeerConnection> peer);
asio::awaitable<MadeDescription> createAnswer(std::shared_ptr<PeerConnection> peer);
// Empty text: done; else why not.
asio::awaitable<std::string> setLocalDescription(std::shared_ptr<PeerConnection> peer, SessionDescription description);
asio::awaitable<std::string> setRemoteDescription(std::shared_ptr<PeerConnection> peer, SessionDescription description);
asio::awaitable<std::string> addIceCandidate(std::shared_ptr<PeerConnection> peer, IceCandidate candidate);

}  // namespace vantrel::rtc

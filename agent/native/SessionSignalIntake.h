#pragma once
// What both streaming publishers do with their session's signals: learn the
// latest sequence already stored, read pages and follow the event stream
// from a cursor (falling back to one page and a growing pause after a
// failure), apply the answer and exchange candidates both ways.
//
// Include only from async code (pulls in asio's coroutine types).

#include <algorithm>
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/api/APIClient.h"
#include "core/api/SignalReplay.h"
#include "core/concurrency/Clock.h"
#include "platform/rtc/PeerConnection.h"

namespace vantrel {

// A step of a publisher's start or of its signal handling failed; the text
// is what its "error" signal says.
struct SessionSignalFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The highest sequence of the session's stored signals; the resume cursor
// when there are more than the snapshot takes; 0 on a failure.
asio::awaitable<std::int64_t> latestRemoteSignalSequence(const VantrelAPIClient& api, const std::string& token,
                                                         const std::string& sessionId);

// A publisher's side of its session's signals. Main actor only.
class SessionSignalIntake {
 public:
  struct Texts {
    std::string pollPhase;       // of the "error" a failed page or handler posts
    std::string connectedPhase;  // of the "connected" after the answer
    std::string remoteDescriptionUnavailable;
  };
  // Handles one signal; throws SessionSignalFailure.
  using Handler = std::function<asio::awaitable<void>(VantrelSignal signal)>;
  // The intake and the handler while their publisher lives (`owner` keeps
  // it for the step); no intake once it is gone.
  struct Locked {
    std::shared_ptr<void> owner;
    SessionSignalIntake* intake = nullptr;
    Handler handle;
  };

  SessionSignalIntake(VantrelAPIClient api, std::string token, std::string sessionId, asio::any_io_executor main,
                      const Clock& clock, Sleeper& sleeper, bool allowLinkLocalCandidates, Texts texts);

  // Fire and forget, on copies: a stop meanwhile changes nothing.
  void post(std::string type, JSONObject payload) const;

  std::int64_t cursor() const { return cursor_->current(); }
  // Only to a valid cursor: a sequence out of range from the server is ignored.
  void raiseCursor(std::int64_t sequence) { cursor_->advance(sequence); }
  bool remoteDescriptionApplied() const { return remoteDescriptionApplied_; }
  // Signals stored before the offer (earlier attempts) are not taken up.
  asio::awaitable<void> skipStoredSignals();

  // One page after the cursor, each signal handled in order; a failed fetch
  // or handler posts "error" and leaves the rest of the page to the next.
  asio::awaitable<void> handlePage(const Handler& handle);
  // One signal through the cursor: handled when it is after the cursor,
  // which then moves to it; a signal that fails is not read again either.
  asio::awaitable<void> handleInOrder(VantrelSignal signal, const Handler& handle);
  // Follows the event stream until cancelled or the publisher is gone.
  static asio::awaitable<void> followEventStream(std::function<Locked()> lock, Sleeper& sleeper,
                                                 asio::any_io_executor executor);

  // "answer", once: waits up to 1 s for the description to show, then adds
  // the candidates that came first. `stillCurrent` false (the publisher
  // stopped meanwhile) ends it quietly.
  asio::awaitable<void> applyAnswer(std::shared_ptr<rtc::PeerConnection> peer, const JSONObject& payload,
                                    std::function<bool()> stillCurrent);
  // "ice", once per key; held until the answer is applied.
  asio::awaitable<void> addRemoteCandidate(std::shared_ptr<rtc::PeerConnection> peer, const JSONObject& payload);
  // A local candidate goes out once per key.
  void postLocalIceCandidate(const rtc::IceCandidate& candidate);
  // Forgets the negotiation (at stop); the cursor stays.
  void reset();

 private:
  VantrelAPIClient api_;
  const std::string token_;
  const std::string sessionId_;
  asio::any_io_executor main_;
  const Clock& clock_;
  Sleeper& sleeper_;
  const bool allowLinkLocalCandidates_;
  const Texts texts_;

  const std::shared_ptr<VantrelSignalCursor> cursor_ = VantrelSignalCursor::create();
  bool remoteDescriptionApplied_ = false;
  bool isApplyingRemoteAnswer_ = false;
  std::set<std::string> postedCandidateKeys_;
  std::set<std::string> appliedCandidateKeys_;
  std::vector<rtc::IceCandidate> pendingRemoteIceCandidates_;
};

}  // namespace vantrel

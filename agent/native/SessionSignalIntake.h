#pragma once
// What both streaming publishers do with a session's signals: learn the
// latest sequence already stored, and follow the event stream from a cursor
// (handing each signal to the publisher, falling back to one page and a
// growing pause after a failure).
//
// Include only from async code (pulls in asio's coroutine types).

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/api/APIClient.h"
#include "core/concurrency/Clock.h"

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

// What the stream needs of its publisher. Every hook returns nothing (or
// false) once the publisher is gone, which ends the stream.
struct SessionSignalStreamHooks {
  // The stream request from the publisher's cursor, with its API client.
  std::function<std::optional<std::pair<Result<HttpRequest, ControlPlaneError>, std::shared_ptr<HttpTransport>>>()>
      request;
  std::function<bool(std::int64_t sequence)> raiseCursor;
  // Handles one signal (throws SessionSignalFailure); false when the
  // publisher is gone.
  std::function<asio::awaitable<bool>(VantrelSignal signal)> handle;
  // One page after the cursor, after a failed stream.
  std::function<asio::awaitable<void>()> handlePage;
};

// Runs until cancelled or the publisher is gone.
asio::awaitable<void> runSessionSignalStream(SessionSignalStreamHooks hooks, Sleeper& sleeper,
                                             asio::any_io_executor executor);

}  // namespace vantrel

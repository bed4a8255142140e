#pragma once
// Where a route decodes its request body and encodes its reply. A body of a
// few hundred kilobytes takes milliseconds to parse (a 20 MB command a good
// part of a second), and on the main actor every other request would wait
// for it; so large ones are decoded and encoded on the blocking-work runtime
// and only the resulting state change runs on the main actor. Small bodies
// stay inline, where the hop would cost more than the work.
// Include only from async code (asio coroutine types).

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "agent/local/LocalHTTPRequestReader.h"
#include "agent/local/LocalHTTPResponse.h"
#include "core/concurrency/RunOn.h"

namespace vantrel {

// Bodies above this are decoded off the main actor.
inline constexpr std::size_t kOffActorBodyBytes = 256 * 1024;

struct LocalBodyWork {
  // The blocking-work runtime; absent: everything runs inline.
  std::optional<asio::any_io_executor> executor;
  // The lane the listener reads large bodies on, below the main actor's
  // priority; absent: large bodies go to `executor` too.
  std::optional<asio::any_io_executor> bulkExecutor;

  // The executor for work on `bytes` of body, when that goes off the main actor.
  // A body past the listener's large-body size (no command is that large)
  // stays on the bulk lane: on two cores, two of them decoded at the main
  // actor's priority kept a small request waiting 50-100 ms.
  std::optional<asio::any_io_executor> forBytes(std::size_t bytes) const {
    if (bytes <= kOffActorBodyBytes) return std::nullopt;
    if (bytes > kLocalHTTPLargeBodyBytes && bulkExecutor) return bulkExecutor;
    return executor;
  }
};

// decodeLocalJSONBody, off the main actor for a large body; the caller
// resumes on its own executor. The request must outlive the await.
template <class T>
asio::awaitable<T> decodeLocalJSONBody(const LocalHTTPRequest& request, const LocalBodyWork& work) {
  auto executor = work.forBytes(request.body.size());
  if (!executor) co_return decodeLocalJSONBody<T>(request);
  co_return co_await runOn<T>(*executor, [&request] { return decodeLocalJSONBody<T>(request); });
}

// `value` encoded, off the main actor when `bodyBytes` (the size of what it
// was made from) is large.
template <class T>
asio::awaitable<LocalEncodedReply> encodeLocalReply(T value, std::size_t bodyBytes, const LocalBodyWork& work) {
  auto encode = [value = std::move(value)]() -> LocalEncodedReply {
    return std::make_shared<const Result<std::string, json::EncodingError>>(json::encode(value));
  };
  auto executor = work.forBytes(bodyBytes);
  if (!executor) co_return encode();
  co_return co_await runOn<LocalEncodedReply>(*executor, std::move(encode));
}

}  // namespace vantrel

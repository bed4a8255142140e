#pragma once
// The exchange every operation of VantrelAPIClient runs, shared by the files
// that define the operations. Private to core/api.

#include "core/api/APIClient.h"
#include "core/api/ReceivedBounds.h"
#include "core/concurrency/RunOn.h"
#include "core/json/Json.h"

namespace vantrel::api_detail {

template <class T>
Result<std::string, ControlPlaneError> encodeBody(const T& body) {
  auto encoded = json::encode(body);
  if (!encoded.ok()) return Unexpected{ControlPlaneError(encoded.error())};
  return std::move(encoded).value();
}

}  // namespace vantrel::api_detail

namespace vantrel {

// A whole exchange gives up after this long, however steadily the reply
// comes, and refuses a reply larger than this: a slow or endless reply holds
// neither a request nor memory for ever.
inline constexpr std::chrono::seconds kExchangeTotalTimeout{120};
inline constexpr std::size_t kMaxExchangeReplyBytes = 64 * 1024 * 1024;

template <class Reply>
asio::awaitable<Result<Reply, ControlPlaneError>> VantrelAPIClient::exchangeWithHeaders(
    std::string method, std::string path, std::optional<std::string> token, std::vector<HttpHeader> headers,
    std::vector<URLQueryItem> queryItems, std::optional<std::string> jsonBody) const {
  auto request = makeRequest(method, path, token, headers, queryItems, jsonBody, kAcceptJSON);
  if (!request.ok()) co_return Unexpected{request.error()};
  request->totalTimeout = kExchangeTotalTimeout;
  std::size_t replyBytes = kMaxExchangeReplyBytes;
  if constexpr (requires { receivedReplyBytes(std::type_identity<Reply>{}); })
    replyBytes = receivedReplyBytes(std::type_identity<Reply>{});
  auto reply = co_await boundedData(std::move(request).value(), replyBytes);
  if (!reply.ok()) co_return Unexpected{reply.error()};
  if (auto failure = checkResponse(*reply)) co_return Unexpected{ControlPlaneError(*failure)};
  co_return co_await decodeReply<Reply>(std::move(reply->body));
}

template <class Reply>
asio::awaitable<Result<Reply, ControlPlaneError>> VantrelAPIClient::decodeReply(std::string body) const {
  using Decoded = Result<Reply, ControlPlaneError>;
  auto decode = [body = std::move(body)]() -> Decoded {
    json::ArrayLimits limits;
    if constexpr (requires { receivedLimits(std::type_identity<Reply>{}); })
      limits = receivedLimits(std::type_identity<Reply>{});
    auto decoded = json::decode<Reply>(body, json::Policy::strict, limits);
    if (!decoded.ok()) return Unexpected{ControlPlaneError(decoded.error())};
    return std::move(decoded).value();
  };
  if (!replyDecoder_ || !*replyDecoder_) co_return decode();
  // Optional only because the work's value must have a default.
  auto decoded = co_await runOn<std::optional<Decoded>>(
      **replyDecoder_, [decode = std::move(decode)] { return std::optional<Decoded>(decode()); });
  co_return std::move(*decoded);
}

template <class Reply>
asio::awaitable<Result<Reply, ControlPlaneError>> VantrelAPIClient::exchange(
    std::string method, std::string path, std::optional<std::string> token, std::vector<URLQueryItem> queryItems,
    std::optional<std::string> jsonBody) const {
  co_return co_await exchangeWithHeaders<Reply>(std::move(method), std::move(path), std::move(token), {},
                                                std::move(queryItems), std::move(jsonBody));
}

}  // namespace vantrel

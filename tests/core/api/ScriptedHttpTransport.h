#pragma once
// An HttpTransport that plays back canned replies and records every request,
// so tests see exactly what the client would put on the wire. Streams deliver
// their chunks with pauses slept on an injected Sleeper (a ManualClock).

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <deque>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "core/concurrency/Clock.h"
#include "core/concurrency/Tasks.h"
#include "core/json/Json.h"
#include "core/services/HttpTransport.h"
#include "core/util/Result.h"

namespace vantrel::testing {

struct StreamStep {
  std::chrono::milliseconds pause{0};
  std::string chunk;
};

struct StreamScript {
  HttpResponse head;
  std::vector<StreamStep> steps;
  std::optional<TransferError> endError;  // how the body ends; none: normally
};

class ScriptedHttpTransport final : public HttpTransport {
 public:
  explicit ScriptedHttpTransport(Sleeper* sleeper = nullptr) : sleeper_(sleeper) {}

  void reply(int status, std::string body, std::optional<std::int64_t> contentLength = std::nullopt) {
    HttpResponse response;
    response.status = status;
    response.body = std::move(body);
    response.contentLength = contentLength ? contentLength : std::optional<std::int64_t>(response.body.size());
    replies.emplace_back(std::move(response));
  }
  void fail(TransferError error) { replies.emplace_back(std::move(error)); }
  void script(StreamScript s) { streams.push_back(std::move(s)); }

  asio::awaitable<Result<HttpResponse, TransferError>> send(HttpRequest request) override {
    requests.push_back(request);
    if (replies.empty()) co_return Unexpected{TransferError{"no scripted reply", TransferError::Kind::cannotConnect}};
    auto next = std::move(replies.front());
    replies.pop_front();
    if (auto* error = std::get_if<TransferError>(&next)) co_return Unexpected{*error};
    auto& response = std::get<HttpResponse>(next);
    // As the real stack does: stop buffering past the caller's bound.
    if (request.maxBodyBytes && response.body.size() > *request.maxBodyBytes)
      co_return Unexpected{TransferError{"reply too large", TransferError::Kind::tooLarge}};
    co_return std::move(response);
  }

  asio::awaitable<Status<TransferError>> stream(HttpRequest request,
                                                std::function<void(const HttpResponse& head)> onHead,
                                                std::function<bool(std::string_view chunk)> onChunk) override {
    requests.push_back(request);
    if (streams.empty()) co_return Unexpected{TransferError{"no scripted stream", TransferError::Kind::cannotConnect}};
    StreamScript s = std::move(streams.front());
    streams.pop_front();
    onHead(s.head);
    for (const auto& step : s.steps) {
      if (step.pause.count() > 0) {
        try {
          co_await sleepFor(*sleeper_, step.pause);
        } catch (const std::system_error&) {
          cancelledStreams++;
          co_return Unexpected{TransferError{"cancelled", TransferError::Kind::cancelled}};
        }
      }
      chunksDelivered++;
      if (!onChunk(step.chunk)) {
        stoppedByConsumer++;
        co_return Status<TransferError>{};
      }
    }
    if (s.endError) co_return Unexpected{*s.endError};
    co_return Status<TransferError>{};
  }

  std::vector<HttpRequest> requests;
  std::deque<std::variant<HttpResponse, TransferError>> replies;
  std::deque<StreamScript> streams;
  int chunksDelivered = 0;
  int stoppedByConsumer = 0;
  int cancelledStreams = 0;

 private:
  Sleeper* sleeper_;
};

// The header of that name on a recorded request, or none.
inline std::optional<std::string> headerValue(const HttpRequest& request, std::string_view name) {
  for (const auto& h : request.headers) {
    if (h.name == name) return h.value;
  }
  return std::nullopt;
}

template <class T>
asio::awaitable<void> storeResult(asio::awaitable<T> task, std::optional<T>& out) {
  out.emplace(co_await std::move(task));
}

// Runs one awaitable to completion on a private io_context.
template <class T>
T runAwaitable(asio::awaitable<T> task) {
  asio::io_context context;
  std::optional<T> out;
  std::exception_ptr failure;
  asio::co_spawn(context, storeResult(std::move(task), out), [&](std::exception_ptr e) { failure = e; });
  context.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*out);
}

// The address the scripted clients talk to.
inline constexpr const char* kBase = "https://api.test";

// A record as the server would send it.
template <class T>
std::string encoded(const T& value) {
  return *json::encode(value);
}

// Runs an operation and keeps only its error, so rows of different reply
// types fit one table.
template <class T, class E>
std::optional<E> outcome(asio::awaitable<Result<T, E>> task) {
  auto result = runAwaitable(std::move(task));
  if (result.ok()) return std::nullopt;
  return result.error();
}

}  // namespace vantrel::testing

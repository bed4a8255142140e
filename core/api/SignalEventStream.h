#pragma once
// A session's signals as a server-sent event stream: the byte parser with its
// line, event and stream budgets, and the reader that feeds it from one
// streamed HTTP reply. No reconnection here: a caller that wants to go on
// builds a new request with its own "after".
//
// Only async code includes this header (it pulls in asio's coroutine types).

#include <asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json/Json.h"
#include "core/model/Sessions.h"
#include "core/services/HttpTransport.h"
#include "core/util/Result.h"

namespace vantrel {

struct VantrelSignalEvent {
  enum class Kind { ready, signal, heartbeat, close, error };

  Kind kind = Kind::ready;
  std::int64_t afterSequence = 0;       // ready, heartbeat, close
  std::optional<std::string> sentAt;    // ready, heartbeat, close
  std::optional<std::string> reason;    // close
  std::optional<VantrelSignal> signal;  // signal
  std::string errorText;                // error: the data text, unparsed

  static VantrelSignalEvent ready(std::int64_t afterSequence, std::optional<std::string> sentAt);
  static VantrelSignalEvent signalEvent(VantrelSignal signal);
  static VantrelSignalEvent heartbeat(std::int64_t afterSequence, std::optional<std::string> sentAt);
  static VantrelSignalEvent close(std::int64_t afterSequence, std::optional<std::string> sentAt,
                                  std::optional<std::string> reason);
  static VantrelSignalEvent error(std::string text);

  friend bool operator==(const VantrelSignalEvent&, const VantrelSignalEvent&) = default;
};

class VantrelSignalEventStreamError {
 public:
  enum class Kind { httpStatus, invalidResponse, lineTooLarge, eventTooLarge, streamTooLarge, invalidUTF8 };

  VantrelSignalEventStreamError() = default;
  VantrelSignalEventStreamError(Kind kind) : kind_(kind) {}  // NOLINT: a case reads as its error
  static VantrelSignalEventStreamError httpStatus(int status);

  Kind kind() const { return kind_; }
  int status() const { return status_; }  // httpStatus only
  std::string description() const;

  friend bool operator==(const VantrelSignalEventStreamError&, const VantrelSignalEventStreamError&) = default;

 private:
  Kind kind_ = Kind::invalidResponse;
  int status_ = 0;
};

// The JSON in the data of every event but "error"; every key optional.
struct SignalEventEnvelope {
  static constexpr const char* invalidCursorMessage = "Signal cursor must be a nonnegative bounded integer";

  std::optional<VantrelSignal> signal;
  std::optional<std::int64_t> afterSequence;  // 0 ... 2^53 - 1 when present
  std::optional<std::string> sentAt;
  std::optional<std::string> reason;

  static SignalEventEnvelope fromJSON(const json::ObjectReader& r);
};

// Turns the bytes of one reply into events. Owned by one reading task.
class SignalEventByteParser {
 public:
  using Step = Result<std::optional<VantrelSignalEvent>, VantrelSignalEventStreamError>;

  SignalEventByteParser();

  // Feeds one byte; an event when it completed one.
  Step consume(std::uint8_t byte);
  // Feeds a run of bytes with the same effect as consuming them one by one:
  // each completed event goes to `onEvent`; a false return stops feeding
  // there. Copies line bytes in bulk, as a long stream must not pay per byte.
  Status<VantrelSignalEventStreamError> feed(std::string_view bytes,
                                             const std::function<bool(VantrelSignalEvent)>& onEvent);
  // The input ended: a line or event still being collected is completed.
  Step finish();

  std::int64_t totalBytes() const { return totalBytes_; }

 private:
  Step processLine();
  std::optional<VantrelSignalEvent> dispatch();
  std::optional<VantrelSignalEvent> makeEvent(const std::optional<std::string>& name, const std::string& data) const;

  std::int64_t totalBytes_ = 0;
  std::int64_t eventBytes_ = 0;
  std::string lineBytes_;
  std::optional<std::string> eventName_;
  std::vector<std::string> dataLines_;
};

// How a stream ended other than normally: one of the stream's own errors, or
// the transport's failure as it reported it.
class VantrelSignalEventStreamFailure {
 public:
  VantrelSignalEventStreamFailure() = default;
  VantrelSignalEventStreamFailure(VantrelSignalEventStreamError error) : error_(error) {}  // NOLINT
  VantrelSignalEventStreamFailure(TransferError error) : error_(std::move(error)) {}       // NOLINT

  const VantrelSignalEventStreamError* streamError() const {
    return std::get_if<VantrelSignalEventStreamError>(&error_);
  }
  const TransferError* transferError() const { return std::get_if<TransferError>(&error_); }
  std::string description() const;

 private:
  std::variant<VantrelSignalEventStreamError, TransferError> error_;
};

struct VantrelSignalEventStream {
  // Gets each event as it is parsed, on the reading coroutine's executor;
  // must not block. Returning false stops reading (the connection is closed
  // and the stream ends normally).
  using Consumer = std::function<bool(VantrelSignalEvent event)>;

  // Reads the reply of an event-stream request (built by the API client) to
  // its end. Ends normally at the end of the body, when the consumer stops,
  // or when the awaiting coroutine is cancelled (the event still being
  // collected is delivered first); otherwise with the first failure. Events
  // delivered before a failure stay delivered.
  static asio::awaitable<Status<VantrelSignalEventStreamFailure>> read(std::shared_ptr<HttpTransport> transport,
                                                                       HttpRequest request, Consumer consumer);
};

}  // namespace vantrel

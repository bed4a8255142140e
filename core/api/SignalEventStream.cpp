#include "core/api/SignalEventStream.h"

#include <algorithm>
#include <asio/cancellation_type.hpp>
#include <asio/this_coro.hpp>

#include "core/api/SignalTransportPolicy.h"
#include "core/model/SignalSequence.h"
#include "core/util/Text.h"

namespace vantrel {

VantrelSignalEvent VantrelSignalEvent::ready(std::int64_t afterSequence, std::optional<std::string> sentAt) {
  VantrelSignalEvent event;
  event.kind = Kind::ready;
  event.afterSequence = afterSequence;
  event.sentAt = std::move(sentAt);
  return event;
}

VantrelSignalEvent VantrelSignalEvent::signalEvent(VantrelSignal signal) {
  VantrelSignalEvent event;
  event.kind = Kind::signal;
  event.signal = std::move(signal);
  return event;
}

VantrelSignalEvent VantrelSignalEvent::heartbeat(std::int64_t afterSequence, std::optional<std::string> sentAt) {
  VantrelSignalEvent event = ready(afterSequence, std::move(sentAt));
  event.kind = Kind::heartbeat;
  return event;
}

VantrelSignalEvent VantrelSignalEvent::close(std::int64_t afterSequence, std::optional<std::string> sentAt,
                                             std::optional<std::string> reason) {
  VantrelSignalEvent event = ready(afterSequence, std::move(sentAt));
  event.kind = Kind::close;
  event.reason = std::move(reason);
  return event;
}

VantrelSignalEvent VantrelSignalEvent::error(std::string text) {
  VantrelSignalEvent event;
  event.kind = Kind::error;
  event.errorText = std::move(text);
  return event;
}

VantrelSignalEventStreamError VantrelSignalEventStreamError::httpStatus(int status) {
  VantrelSignalEventStreamError error(Kind::httpStatus);
  error.status_ = status;
  return error;
}

std::string VantrelSignalEventStreamError::description() const {
  switch (kind_) {
    case Kind::httpStatus: return "The signal event stream returned HTTP " + std::to_string(status_) + ".";
    case Kind::invalidResponse: return "The signal event stream returned an invalid response.";
    case Kind::lineTooLarge: return "The signal event stream returned an oversized line.";
    case Kind::eventTooLarge: return "The signal event stream returned an oversized event.";
    case Kind::streamTooLarge: return "The signal event stream exceeded its byte budget.";
    case Kind::invalidUTF8: return "The signal event stream returned invalid UTF-8.";
  }
  return {};
}

std::string VantrelSignalEventStreamFailure::description() const {
  if (const auto* error = streamError()) return error->description();
  return transferError()->description;
}

SignalEventEnvelope SignalEventEnvelope::fromJSON(const json::ObjectReader& r) {
  SignalEventEnvelope envelope;
  envelope.signal = r.optional<VantrelSignal>("signal");
  if (auto found = r.find("afterSequence")) {
    if (!found->isNumber()) found->corrupted(invalidCursorMessage);
    std::int64_t value = 0;
    try {
      value = found->int64();
    } catch (const json::DecodingError&) {
      found->corrupted(invalidCursorMessage);
    }
    if (!VantrelSignalSequence::isValidCursor(value)) found->corrupted(invalidCursorMessage);
    envelope.afterSequence = value;
  }
  envelope.sentAt = r.optional<std::string>("sentAt");
  envelope.reason = r.optional<std::string>("reason");
  return envelope;
}

SignalEventByteParser::SignalEventByteParser() { lineBytes_.reserve(256); }

SignalEventByteParser::Step SignalEventByteParser::consume(std::uint8_t byte) {
  // Every byte counts against the stream, line ends included.
  if (++totalBytes_ > VantrelSignalTransportPolicy::maxStreamBytes)
    return Unexpected{VantrelSignalEventStreamError(VantrelSignalEventStreamError::Kind::streamTooLarge)};
  if (byte != '\n') {
    if (lineBytes_.size() >= VantrelSignalTransportPolicy::maxLineBytes)
      return Unexpected{VantrelSignalEventStreamError(VantrelSignalEventStreamError::Kind::lineTooLarge)};
    lineBytes_.push_back(static_cast<char>(byte));
    return std::optional<VantrelSignalEvent>();
  }
  if (!lineBytes_.empty() && lineBytes_.back() == '\r') lineBytes_.pop_back();
  Step step = processLine();
  lineBytes_.clear();
  return step;
}

Status<VantrelSignalEventStreamError> SignalEventByteParser::feed(
    std::string_view bytes, const std::function<bool(VantrelSignalEvent)>& onEvent) {
  using Kind = VantrelSignalEventStreamError::Kind;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t lineFeed = bytes.find('\n', i);
    const std::size_t run = (lineFeed == std::string_view::npos ? bytes.size() : lineFeed) - i;
    // The first byte of the run that breaks a budget fails, as consume() would.
    const auto streamRoom = static_cast<std::size_t>(VantrelSignalTransportPolicy::maxStreamBytes - totalBytes_);
    const std::size_t lineRoom = VantrelSignalTransportPolicy::maxLineBytes -
                                 std::min(lineBytes_.size(), VantrelSignalTransportPolicy::maxLineBytes);
    if (run > streamRoom || run > lineRoom) {
      totalBytes_ += static_cast<std::int64_t>(std::min(streamRoom, lineRoom)) + 1;
      return Unexpected{
          VantrelSignalEventStreamError(streamRoom <= lineRoom ? Kind::streamTooLarge : Kind::lineTooLarge)};
    }
    lineBytes_.append(bytes.substr(i, run));
    totalBytes_ += static_cast<std::int64_t>(run);
    i += run;
    if (i == bytes.size()) break;
    auto step = consume('\n');
    ++i;
    if (!step.ok()) return Unexpected{step.error()};
    if (*step && !onEvent(std::move(**step))) break;
  }
  return {};
}

SignalEventByteParser::Step SignalEventByteParser::processLine() {
  if (lineBytes_.empty()) return dispatch();
  eventBytes_ += static_cast<std::int64_t>(lineBytes_.size()) + 1;
  if (eventBytes_ > VantrelSignalTransportPolicy::maxEventBytes)
    return Unexpected{VantrelSignalEventStreamError(VantrelSignalEventStreamError::Kind::eventTooLarge)};
  if (!isValidUTF8(lineBytes_))
    return Unexpected{VantrelSignalEventStreamError(VantrelSignalEventStreamError::Kind::invalidUTF8)};
  if (lineBytes_.front() == ':') return std::optional<VantrelSignalEvent>();  // a comment

  std::string_view line = lineBytes_;
  std::string_view field = line;
  std::string_view value;
  if (std::size_t colon = line.find(':'); colon != std::string_view::npos) {
    field = line.substr(0, colon);
    value = line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  }
  if (field == "event")
    eventName_ = std::string(value);
  else if (field == "data")
    dataLines_.emplace_back(value);
  return std::optional<VantrelSignalEvent>();
}

std::optional<VantrelSignalEvent> SignalEventByteParser::dispatch() {
  std::optional<VantrelSignalEvent> event;
  if (!dataLines_.empty()) {
    std::string data = dataLines_.front();
    for (std::size_t i = 1; i < dataLines_.size(); ++i) {
      data += '\n';
      data += dataLines_[i];
    }
    event = makeEvent(eventName_, data);
  }
  eventBytes_ = 0;
  eventName_.reset();
  dataLines_.clear();
  return event;
}

std::optional<VantrelSignalEvent> SignalEventByteParser::makeEvent(const std::optional<std::string>& eventName,
                                                                   const std::string& data) const {
  if (data.empty()) return std::nullopt;
  const std::string name = eventName.value_or("message");
  if (name == "error") return VantrelSignalEvent::error(data);
  // An envelope that does not decode drops the event; reading goes on.
  auto envelope = json::decode<SignalEventEnvelope>(data);
  if (!envelope.ok()) return std::nullopt;
  if (name == "ready") return VantrelSignalEvent::ready(envelope->afterSequence.value_or(0), envelope->sentAt);
  if (name == "heartbeat") return VantrelSignalEvent::heartbeat(envelope->afterSequence.value_or(0), envelope->sentAt);
  if (name == "close")
    return VantrelSignalEvent::close(envelope->afterSequence.value_or(0), envelope->sentAt, envelope->reason);
  // "signal", "message" and any other name: only when it holds a signal.
  if (!envelope->signal) return std::nullopt;
  return VantrelSignalEvent::signalEvent(std::move(*envelope->signal));
}

SignalEventByteParser::Step SignalEventByteParser::finish() {
  if (!lineBytes_.empty() && lineBytes_.back() == '\r') lineBytes_.pop_back();
  if (!lineBytes_.empty()) {
    Step step = processLine();
    lineBytes_.clear();
    if (!step.ok()) return step;
  }
  return dispatch();
}

asio::awaitable<Status<VantrelSignalEventStreamFailure>> VantrelSignalEventStream::read(
    std::shared_ptr<HttpTransport> transport, HttpRequest request, Consumer consumer) {
  SignalEventByteParser parser;
  std::optional<VantrelSignalEventStreamFailure> failure;
  bool sawHead = false;
  bool consumerStopped = false;

  auto deliver = [&](std::optional<VantrelSignalEvent>& event) {
    if (event && !consumerStopped && !consumer(std::move(*event))) consumerStopped = true;
  };
  auto onHead = [&](const HttpResponse& head) {
    sawHead = true;
    if (head.status < 100 || head.status > 999)
      failure = VantrelSignalEventStreamError(VantrelSignalEventStreamError::Kind::invalidResponse);
    else if (head.status < 200 || head.status > 299)
      failure = VantrelSignalEventStreamError::httpStatus(head.status);
  };
  const std::function<bool(VantrelSignalEvent)> onEvent = [&](VantrelSignalEvent event) {
    if (!consumer(std::move(event))) consumerStopped = true;
    return !consumerStopped;
  };
  auto onChunk = [&](std::string_view chunk) {
    // A refused head means the body is never read.
    if (failure || consumerStopped) return false;
    auto fed = parser.feed(chunk, onEvent);
    if (!fed.ok()) {
      failure = fed.error();
      return false;
    }
    return !consumerStopped;
  };

  auto ended = co_await transport->stream(std::move(request), onHead, onChunk);
  if (failure) co_return Unexpected{*failure};
  if (!ended.ok()) {
    bool cancelledByUs = false;
    if (ended.error().kind == TransferError::Kind::cancelled) {
      auto state = co_await asio::this_coro::cancellation_state;
      cancelledByUs = state.cancelled() != asio::cancellation_type::none;
    }
    // Our own cancellation ends the stream normally; a transfer cancelled by
    // anyone else is its failure.
    if (!cancelledByUs) co_return Unexpected{VantrelSignalEventStreamFailure(ended.error())};
  } else if (!sawHead) {
    co_return Unexpected{VantrelSignalEventStreamFailure(VantrelSignalEventStreamError::Kind::invalidResponse)};
  }
  if (consumerStopped) co_return Status<VantrelSignalEventStreamFailure>{};
  auto last = parser.finish();
  if (!last.ok()) co_return Unexpected{VantrelSignalEventStreamFailure(last.error())};
  deliver(*last);
  co_return Status<VantrelSignalEventStreamFailure>{};
}

}  // namespace vantrel

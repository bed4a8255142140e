#include "platform/http/HttpRequestReader.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "core/util/HTTPToken.h"
#include "core/util/Text.h"

namespace vantrel {

namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";

}  // namespace

HttpHeadVerdict generalHttpHead(std::string_view head) {
  HttpRequestHead parsed;
  auto lineEnd = head.find("\r\n");
  std::string_view requestLine = head.substr(0, lineEnd);
  auto firstSpace = requestLine.find(' ');
  auto lastSpace = requestLine.rfind(' ');
  if (firstSpace == std::string_view::npos || firstSpace == lastSpace) return HttpHeadVerdict::refuse(400);
  std::string_view method = requestLine.substr(0, firstSpace);
  std::string_view target = requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1);
  std::string_view version = requestLine.substr(lastSpace + 1);
  if (method.empty() || !std::all_of(method.begin(), method.end(), isHTTPTokenCharacter)) {
    return HttpHeadVerdict::refuse(400);
  }
  if (target.empty() || target.front() != '/') return HttpHeadVerdict::refuse(400);
  for (unsigned char c : target) {
    if (c <= 0x20 || c >= 0x7f) return HttpHeadVerdict::refuse(400);
  }
  if (version == "HTTP/1.1") {
    parsed.keepAlive = true;
  } else if (version == "HTTP/1.0") {
    parsed.keepAlive = false;
  } else if (version.starts_with("HTTP/")) {
    return HttpHeadVerdict::refuse(505);
  } else {
    return HttpHeadVerdict::refuse(400);
  }
  parsed.method = std::string(method);
  parsed.target = std::string(target);
  auto question = target.find('?');
  parsed.path = std::string(target.substr(0, question));
  if (question != std::string_view::npos) parsed.query = std::string(target.substr(question + 1));

  std::optional<std::size_t> contentLength;
  std::string_view rest = lineEnd == std::string_view::npos ? std::string_view() : head.substr(lineEnd + 2);
  while (!rest.empty()) {
    auto end = rest.find("\r\n");
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    if (line.empty()) break;
    // No folded lines, no space before the colon.
    auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return HttpHeadVerdict::refuse(400);
    std::string_view name = line.substr(0, colon);
    if (!std::all_of(name.begin(), name.end(), isHTTPTokenCharacter)) return HttpHeadVerdict::refuse(400);
    std::string_view value = trimmedSpacesAndTabs(line.substr(colon + 1));
    for (unsigned char c : value) {
      if ((c < 0x20 && c != '\t') || c == 0x7f) return HttpHeadVerdict::refuse(400);
    }
    if (asciiEqualsIgnoringCase(name, "content-length")) {
      std::size_t length = 0;
      auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
      if (value.empty() || ec != std::errc() || ptr != value.data() + value.size()) return HttpHeadVerdict::refuse(400);
      if (contentLength && *contentLength != length) return HttpHeadVerdict::refuse(400);
      contentLength = length;
    } else if (asciiEqualsIgnoringCase(name, "transfer-encoding")) {
      return HttpHeadVerdict::refuse(411);
    } else if (asciiEqualsIgnoringCase(name, "connection")) {
      if (asciiEqualsIgnoringCase(value, "close")) parsed.keepAlive = false;
      if (asciiEqualsIgnoringCase(value, "keep-alive")) parsed.keepAlive = true;
    } else if (asciiEqualsIgnoringCase(name, "expect")) {
      if (!asciiEqualsIgnoringCase(value, "100-continue")) return HttpHeadVerdict::refuse(417);
      parsed.expectContinue = true;
    }
    parsed.headers.push_back(HttpHeader{std::string(name), std::string(value)});
  }
  parsed.contentLength = contentLength.value_or(0);
  return HttpHeadVerdict::accept(std::move(parsed));
}

HttpRequestReader::Result HttpRequestReader::refuse(HttpRefusal refusal) {
  terminal_ = true;
  lastRefusal_ = refusal;
  Result result;
  result.kind = Result::Kind::refused;
  result.refusal = refusal;
  return result;
}

std::size_t HttpRequestReader::remainingBodyBytes() const {
  if (!head_) return 0;
  const std::size_t total = headBytes_ + head_->contentLength;
  return buffer_.size() >= total ? 0 : total - buffer_.size();
}

void HttpRequestReader::startNext() {
  head_.reset();
  headBytes_ = 0;
  headSearchStart_ = 0;
  unreadable_ = false;
  terminal_ = false;
}

HttpRequestReader::Result HttpRequestReader::append(std::string_view data, bool peerFinished) {
  using Kind = Result::Kind;
  if (terminal_) return refuse(lastRefusal_);
  if (unreadable_) {
    // Nothing more is read for a head that is no request.
    if (peerFinished) return refuse({HttpRefusalReason::malformed, 400});
    return Result{Kind::needsMore, Phase::headers, std::nullopt, {}};
  }
  // A body grows to its declared size once, instead of by doublings that
  // copy it each time and leave up to as much again unused. Only when it
  // outgrows what it has: a head that declares megabytes costs nothing
  // until they come.
  if (head_ && buffer_.size() + data.size() > buffer_.capacity()) {
    buffer_.reserve(std::max(headBytes_ + head_->contentLength, buffer_.size() + data.size()));
  }
  buffer_.append(data);

  if (!head_) {
    const std::size_t at = buffer_.find(kHeadEnd, headSearchStart_);
    if (at == std::string::npos) {
      headSearchStart_ = buffer_.size() >= 3 ? buffer_.size() - 3 : 0;
      // A blank line still to come would end beyond the limit.
      if (buffer_.size() >= rules_.maxHeadBytes) {
        return refuse({HttpRefusalReason::headTooLarge, httpRefusalStatus(HttpRefusalReason::headTooLarge)});
      }
      if (peerFinished) return refuse({HttpRefusalReason::endedEarly, 400});
      return Result{Kind::needsMore, Phase::headers, std::nullopt, {}};
    }
    const std::size_t headBytes = at + kHeadEnd.size();
    if (headBytes > rules_.maxHeadBytes) {
      return refuse({HttpRefusalReason::headTooLarge, httpRefusalStatus(HttpRefusalReason::headTooLarge)});
    }
    HttpHeadVerdict verdict = rules_.head(std::string_view(buffer_).substr(0, at));
    switch (verdict.kind) {
      case HttpHeadVerdict::Kind::refused: return refuse(verdict.refusal);
      case HttpHeadVerdict::Kind::unreadable:
        unreadable_ = true;
        buffer_.clear();
        buffer_.shrink_to_fit();
        if (peerFinished) return refuse({HttpRefusalReason::malformed, 400});
        return Result{Kind::needsMore, Phase::headers, std::nullopt, {}};
      case HttpHeadVerdict::Kind::accepted: break;
    }
    if (verdict.head.contentLength > rules_.maxBodyBytes) {
      return refuse({HttpRefusalReason::bodyTooLarge, httpRefusalStatus(HttpRefusalReason::bodyTooLarge)});
    }
    head_ = std::move(verdict.head);
    headBytes_ = headBytes;
  }

  // Bounded by the body limit above, so this cannot overflow.
  const std::size_t total = headBytes_ + head_->contentLength;
  if (buffer_.size() < total) {
    if (peerFinished) return refuse({HttpRefusalReason::endedEarly, 400});
    return Result{Kind::needsMore, Phase::body, std::nullopt, {}};
  }
  if (buffer_.size() > total && rules_.trailing == HttpTrailingBytes::refuse) {
    return refuse({HttpRefusalReason::trailingBytes, 400});
  }
  terminal_ = true;
  lastRefusal_ = {HttpRefusalReason::trailingBytes, 400};
  std::string body;
  if (rules_.trailing == HttpTrailingBytes::keep) {
    body = buffer_.substr(headBytes_, head_->contentLength);
    buffer_.erase(0, total);
  } else {
    // The body stays where it was read: megabytes are moved down over the
    // head, never copied into a second buffer.
    buffer_.resize(total);
    buffer_.erase(0, headBytes_);
    body = std::exchange(buffer_, std::string());
  }
  return Result{Kind::complete, Phase::body, HttpReadRequest{std::move(*head_), std::move(body)}, {}};
}

}  // namespace vantrel

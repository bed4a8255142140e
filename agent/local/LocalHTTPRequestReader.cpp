#include "agent/local/LocalHTTPRequestReader.h"

#include <chrono>

#include "core/util/DecimalInteger.h"
#include "core/util/Text.h"
#include "core/util/URLEncoding.h"
#include "platform/http/HttpServer.h"

namespace vantrel {

namespace {

constexpr std::string_view kHeadTerminator = "\r\n\r\n";

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Characters a URL reference may carry as they are; everything else (space,
// controls, non-ASCII, quotes, angle brackets, ...) makes the target no URL.
bool isURLCharacter(unsigned char c) {
  if (c <= 0x20 || c >= 0x7f) return false;
  return std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) == std::string_view::npos;
}

bool hasOnlyValidEscapes(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (i + 2 >= text.size()) return false;
    if (!isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) return false;
    i += 2;
  }
  return true;
}

// Splits a URL reference into its raw path and raw query; absent when the
// text does not read as one.
struct RawTarget {
  std::string_view path;
  std::optional<std::string_view> query;
};

std::optional<RawTarget> splitTarget(std::string_view target) {
  // At most one "#"; the fragment after it plays no part.
  std::size_t hash = target.find('#');
  if (hash != std::string_view::npos && target.find('#', hash + 1) != std::string_view::npos) return std::nullopt;
  for (unsigned char c : target) {
    if (c != '#' && !isURLCharacter(c)) return std::nullopt;
  }
  std::string_view rest = target.substr(0, hash);
  // An absolute URL: drop the scheme.
  std::size_t schemeEnd = 0;
  while (schemeEnd < rest.size() &&
         (isAlpha(rest[schemeEnd]) || (schemeEnd > 0 && (isDigit(rest[schemeEnd]) || rest[schemeEnd] == '+' ||
                                                         rest[schemeEnd] == '-' || rest[schemeEnd] == '.')))) {
    ++schemeEnd;
  }
  if (schemeEnd > 0 && schemeEnd < rest.size() && rest[schemeEnd] == ':') rest.remove_prefix(schemeEnd + 1);
  // "//" starts an authority, with or without a scheme before it.
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    std::size_t authorityEnd = rest.find_first_of("/?");
    rest = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
  }
  RawTarget raw;
  std::size_t question = rest.find('?');
  raw.path = rest.substr(0, question);
  if (question != std::string_view::npos) raw.query = rest.substr(question + 1);
  if (!hasOnlyValidEscapes(raw.path) || (raw.query && !hasOnlyValidEscapes(*raw.query))) return std::nullopt;
  return raw;
}

}  // namespace

std::optional<std::int64_t> declaredContentLength(const std::string* headerValue) {
  if (!headerValue) return 0;
  std::string_view digits = *headerValue;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return 0;
  // Well-formed: only an overflow is left to fail.
  return signedDecimalInteger(*headerValue);
}

void applyRequestTarget(LocalHTTPRequest& request) {
  request.path = request.target;
  request.query.clear();
  auto raw = splitTarget(request.target);
  if (!raw) return;
  // A path or query item that decodes to bytes that are not UTF-8 stays as
  // sent: every record and reply that may quote it must hold UTF-8.
  if (auto decoded = percentDecoded(raw->path); decoded && !decoded->empty()) {
    request.path = isValidUTF8(*decoded) ? std::move(*decoded) : std::string(raw->path);
  }
  if (!raw->query) return;
  std::string_view rest = *raw->query;
  while (true) {
    std::size_t amp = rest.find('&');
    std::string_view item = rest.substr(0, amp);
    std::size_t eq = item.find('=');
    if (eq != std::string_view::npos) {
      auto name = percentDecoded(item.substr(0, eq));
      auto value = percentDecoded(item.substr(eq + 1));
      if (name && value && isValidUTF8(*name) && isValidUTF8(*value))
        request.query.insert_or_assign(std::move(*name), std::move(*value));
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
}

HttpServerLimits localHTTPLimits(std::size_t maxHeadBytes, std::size_t maxBodyBytes) {
  HttpServerLimits limits;
  limits.maxHeadBytes = maxHeadBytes + kHeadTerminator.size();
  limits.maxBodyBytes = maxBodyBytes;
  // A peer that trickles bytes must not hold its connection for ever: the
  // idle limit alone restarts on every byte.
  limits.headDeadline = std::chrono::seconds(10);
  limits.bodyDeadline = std::chrono::seconds(120);
  limits.wholeRequestDeadline = std::chrono::seconds(300);
  limits.idleTimeout = std::chrono::seconds(30);
  limits.sendTimeout = std::chrono::seconds(30);
  limits.drainLimit = std::chrono::seconds(2);
  limits.maxDrainBytes = 1024 * 1024;
  limits.initialReadBytes = 4 * 1024;
  limits.maxReadBytes = 1024 * 1024;
  limits.keepAlive = false;
  // Descriptors stay bounded however many connections a peer opens, and one
  // peer cannot take every slot from the others.
  limits.admission = HttpAdmissionLimits{kLocalHTTPMaxConnections, kLocalHTTPMaxConnectionsPerPeer,
                                         kLocalHTTPMaxRouteWork, kLocalHTTPMaxRouteWorkPerPeer};
  limits.admission.largeBodyBytes = kLocalHTTPLargeBodyBytes;
  limits.admission.maximumLargeBodies = kLocalHTTPMaxLargeBodies;
  return limits;
}

HttpHeadVerdict localHTTPHead(std::string_view head) {
  if (!isValidUTF8(head)) return HttpHeadVerdict::unreadableHead();
  HttpRequestHead parsed;
  std::size_t lineEnd = head.find("\r\n");
  std::string_view requestLine = head.substr(0, lineEnd);
  std::string_view tokens[2];
  std::size_t count = 0;
  for (std::size_t i = 0; i < requestLine.size() && count < 2;) {
    if (requestLine[i] == ' ') {
      ++i;
      continue;
    }
    std::size_t end = requestLine.find(' ', i);
    if (end == std::string_view::npos) end = requestLine.size();
    tokens[count++] = requestLine.substr(i, end - i);
    i = end;
  }
  if (count < 2) return HttpHeadVerdict::unreadableHead();
  parsed.method = asciiUppercased(tokens[0]);
  parsed.target = std::string(tokens[1]);

  std::optional<std::size_t> length;  // the index of the last length line
  std::string_view rest = lineEnd == std::string_view::npos ? std::string_view() : head.substr(lineEnd + 2);
  while (!rest.empty()) {
    std::size_t end = rest.find("\r\n");
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    parsed.headers.push_back(
        {asciiLowercased(line.substr(0, colon)), std::string(trimmedSpacesAndTabs(line.substr(colon + 1)))});
    if (parsed.headers.back().name == "content-length") length = parsed.headers.size() - 1;
  }
  // A later length line replaces an earlier one, as every header does.
  auto declared = declaredContentLength(length ? &parsed.headers[*length].value : nullptr);
  if (!declared) return HttpHeadVerdict::refuse(400, HttpRefusalReason::bodyTooLarge);
  // A negative length reads no body.
  parsed.contentLength = *declared > 0 ? static_cast<std::size_t>(*declared) : 0;
  return HttpHeadVerdict::accept(std::move(parsed));
}

LocalHTTPRequest localHTTPRequest(HttpServerRequest&& request) {
  LocalHTTPRequest local;
  local.method = std::move(request.method);
  local.target = std::move(request.target);
  for (auto& header : request.headers) local.headers.insert_or_assign(std::move(header.name), std::move(header.value));
  local.body = std::move(request.body);
  local.remotePeer = std::move(request.remoteEndpoint);
  applyRequestTarget(local);
  return local;
}

LocalHTTPParseResult parseLocalHTTPRequest(std::string_view buffer, std::string_view remotePeer,
                                           const HttpServerLimits& limits) {
  using State = LocalHTTPParseResult::State;
  HttpRequestReader reader({localHTTPHead, limits.maxHeadBytes, limits.maxBodyBytes, HttpTrailingBytes::ignore});
  auto read = reader.append(buffer, false);
  LocalHTTPParseResult result;
  switch (read.kind) {
    case HttpRequestReader::Result::Kind::needsMore: break;
    case HttpRequestReader::Result::Kind::refused:
      result.state = State::refused;
      result.refusal = read.refusal.reason == HttpRefusalReason::headTooLarge ? LocalHTTPReadRefusal::headTooLarge
                                                                              : LocalHTTPReadRefusal::bodyTooLarge;
      break;
    case HttpRequestReader::Result::Kind::complete: {
      HttpServerRequest request;
      request.method = std::move(read.request->head.method);
      request.target = std::move(read.request->head.target);
      request.headers = std::move(read.request->head.headers);
      request.body = std::move(read.request->body);
      request.remoteEndpoint = std::string(remotePeer);
      result.state = State::complete;
      result.request = localHTTPRequest(std::move(request));
      break;
    }
  }
  return result;
}

}  // namespace vantrel

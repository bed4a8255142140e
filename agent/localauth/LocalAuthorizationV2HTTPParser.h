#pragma once
// The authorization server's request reader: the server stack's reader with
// this server's rules. The server is reachable from the whole local network,
// so it accepts only a narrow, exact form of HTTP/1.1: one request per
// connection, bounded sizes, token-only names, a Host that names this machine
// or a private address, no proxy or credential headers and a body whose size
// the route fixes. A pure function of the bytes received.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/util/Bytes.h"
#include "platform/http/HttpRequestReader.h"

namespace vantrel {

// What a request's peer reads as until the connection fills it in.
inline constexpr std::string_view kLocalAuthorizationV2UnknownAddress = "unknown";

struct LocalAuthorizationV2HTTPRequest {
  std::string method;  // upper-cased
  std::string path;
  std::map<std::string, std::string, std::less<>> headers;  // names lower-cased
  Bytes body;
  std::string firstSeenAddress{kLocalAuthorizationV2UnknownAddress};

  // The value of a header by its lower-case name, or null.
  const std::string* header(std::string_view lowerCaseName) const;
};

class LocalAuthorizationV2HTTPRequestParser {
 public:
  static constexpr std::size_t kMaximumHeadBytes = 8'192;
  static constexpr std::size_t kMaximumLineBytes = 2'048;
  static constexpr std::size_t kMaximumHeadLines = 33;
  static constexpr std::size_t kMaximumTargetBytes = 2'048;
  static constexpr std::size_t kMaximumHostValueBytes = 255;
  static constexpr std::size_t kMaximumExchangeBodyBytes = 32'768;
  static constexpr std::size_t kMaximumAttemptBodyBytes = 262'144;
  static constexpr std::size_t kMaximumBufferedBytes = kMaximumHeadBytes + kMaximumAttemptBodyBytes;

  enum class Phase { headers, body };

  struct Result {
    enum class Kind { needsMore, complete, rejected };
    Kind kind = Kind::rejected;
    Phase phase = Phase::headers;                            // with needsMore
    std::optional<LocalAuthorizationV2HTTPRequest> request;  // with complete

    static Result needsMore(Phase phase) { return {Kind::needsMore, phase, std::nullopt}; }
    static Result rejected() { return {}; }
  };

  LocalAuthorizationV2HTTPRequestParser();

  // Feeds the next received bytes; `peerFinished` when the peer has ended its
  // stream. Once complete or rejected, every later feed is rejected.
  Result append(std::span<const std::uint8_t> data, bool peerFinished);

  bool hasHead() const { return reader_.hasHead(); }
  bool terminal() const { return reader_.terminal(); }

  // The head rules, for the stack's reader.
  static HttpHeadVerdict readHead(std::string_view head);
  // The reader's rules: these head rules, the head and body limits, and
  // nothing after the body.
  static HttpRequestReaderRules readerRules();
  // The request the stack read with these rules.
  static LocalAuthorizationV2HTTPRequest request(HttpReadRequest read);

  // The pieces of the checks, also used by the router.

  // The path of an origin-form target, or absent.
  static std::optional<std::string> normalizedRequestPath(std::string_view target);
  // The host of a Host value without brackets and port, or absent when the
  // value does not name this machine or a private address.
  static std::optional<std::string> validatedHostHeader(std::string_view value);
  static bool isAllowedIPv4Host(std::string_view text);
  static bool isAllowedIPv6Host(std::string_view text);
  static bool isAllowedHostName(std::string_view text);
  // Only the digits 0-9, within the signed 64-bit range; leading zeros allowed.
  static std::optional<std::int64_t> parseDecimalDigits(std::string_view text);
  // The body limit of a route, by the method exactly as received.
  static std::int64_t maximumBodyBytes(std::string_view method, std::string_view path);
  // Proxy and credential headers, by lower-case name.
  static bool isForbiddenRequestHeader(std::string_view lowerCaseName);

 private:
  HttpRequestReader reader_;
};

}  // namespace vantrel

#pragma once
// The stack's request reader: collects one request from the bytes a
// connection delivers, a piece at a time. It finds the end of the head (the
// first blank line) within the head limit, hands the head to the server's
// head rules, collects a Content-Length body within the body limit and
// decides about bytes that follow the body. The head rules are what differ
// between servers: which request lines, header lines and lengths each one
// takes.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/services/HttpTransport.h"
#include "platform/http/HttpReply.h"

namespace vantrel {

// What head rules make of a head.
struct HttpRequestHead {
  std::string method;
  std::string target;  // as sent
  std::string path;    // raw: the target up to "?"
  std::string query;   // raw, without "?"
  std::vector<HttpHeader> headers;
  std::size_t contentLength = 0;
  // The request lets the connection carry another one.
  bool keepAlive = false;
  bool expectContinue = false;
};

struct HttpHeadVerdict {
  enum class Kind {
    accepted,
    refused,
    // Not a request, but the server answers only once the peer ends its
    // stream (or a deadline passes); later bytes are not read for it.
    unreadable,
  };
  Kind kind = Kind::refused;
  HttpRequestHead head;  // accepted
  HttpRefusal refusal;   // refused

  static HttpHeadVerdict accept(HttpRequestHead head) { return {Kind::accepted, std::move(head), {}}; }
  static HttpHeadVerdict refuse(int status, HttpRefusalReason reason = HttpRefusalReason::malformed) {
    return {Kind::refused, {}, {reason, status}};
  }
  static HttpHeadVerdict unreadableHead() { return {Kind::unreadable, {}, {}}; }
};

// Head rules: the bytes before the blank line that ends the head.
using HttpHeadRules = std::function<HttpHeadVerdict(std::string_view head)>;

// The general server's rules: "METHOD /path HTTP/1.x", token names, no folded
// lines, one Content-Length (411 for a chunked upload, 505 for another
// version, 417 for an expectation other than 100-continue).
HttpHeadVerdict generalHttpHead(std::string_view head);

// Bytes that follow a request's body.
enum class HttpTrailingBytes {
  keep,    // the start of the next request on a kept connection
  ignore,  // never read as anything
  refuse,  // the request is refused
};

struct HttpRequestReaderRules {
  HttpHeadRules head = generalHttpHead;
  std::size_t maxHeadBytes = 16 * 1024;  // counting the blank line
  std::size_t maxBodyBytes = 1024 * 1024;
  HttpTrailingBytes trailing = HttpTrailingBytes::keep;
};

// One request as the reader hands it on.
struct HttpReadRequest {
  HttpRequestHead head;
  std::string body;
};

class HttpRequestReader {
 public:
  enum class Phase { headers, body };

  struct Result {
    enum class Kind { needsMore, complete, refused };
    Kind kind = Kind::needsMore;
    Phase phase = Phase::headers;            // with needsMore
    std::optional<HttpReadRequest> request;  // with complete
    HttpRefusal refusal;                     // with refused
  };

  explicit HttpRequestReader(HttpRequestReaderRules rules = {}) : rules_(std::move(rules)) {}

  // Takes the next received bytes; `peerFinished` when the peer has ended its
  // stream. Once complete or refused, every later call is refused, until
  // startNext().
  Result append(std::string_view data, bool peerFinished);
  // Begins the next request of a kept connection with the bytes already
  // read after the last one.
  void startNext();

  bool hasHead() const { return head_.has_value(); }
  const HttpRequestHead* head() const { return head_ ? &*head_ : nullptr; }
  bool terminal() const { return terminal_; }
  // Body bytes still to come, once the head is in.
  std::size_t remainingBodyBytes() const;
  // Bytes held for the next request (trailing bytes kept).
  std::size_t pendingBytes() const { return buffer_.size(); }

 private:
  Result refuse(HttpRefusal refusal);

  HttpRequestReaderRules rules_;
  std::string buffer_;
  std::size_t headSearchStart_ = 0;
  std::size_t headBytes_ = 0;
  std::optional<HttpRequestHead> head_;
  bool unreadable_ = false;
  bool terminal_ = false;
  HttpRefusal lastRefusal_;
};

}  // namespace vantrel

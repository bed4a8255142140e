#pragma once
// The reply writer's one wire form, and what a server answers on its own
// when no handler does (a refused request, a deadline, a full admission).

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/services/HttpTransport.h"

namespace vantrel {

// One reply as it goes out: the status line, the header lines in this order,
// a blank line and the body. Nothing is added.
struct HttpReply {
  int status = 200;
  std::string reason;
  std::vector<HttpHeader> headers;
  std::string body;
};

std::string serializedHttpReply(const HttpReply& reply);

// One chunk of a chunked body; empty data gives the empty text (an empty
// chunk would end the body).
std::string httpChunk(std::string_view data);
inline constexpr std::string_view kLastHttpChunk = "0\r\n\r\n";
inline constexpr std::string_view kHttpContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// The reason phrases of the general server; "Status" for a status it does
// not name.
const char* httpReasonPhrase(int status);

// Why a server answers a connection on its own.
enum class HttpRefusalReason {
  malformed,      // the head breaks the server's rules
  headTooLarge,   // no end of head within the limit
  bodyTooLarge,   // a declared body above the limit
  endedEarly,     // the peer ended its stream before a whole request
  trailingBytes,  // bytes after the body where none may follow
  timedOut,       // a deadline passed
  readFailed,     // the connection failed while reading
  busy,           // the admission has no room for the request's handling
  full,           // the admission has no room for another connection
};

struct HttpRefusal {
  HttpRefusalReason reason = HttpRefusalReason::malformed;
  // The general server's status for it (the head rules choose it for
  // malformed heads).
  int status = 400;
};

// The status the general server gives each reason.
int httpRefusalStatus(HttpRefusalReason reason);

// A server's answer to a refusal: the reply, or none (the connection just
// closes). Either way the connection closes.
using HttpRefusalReplies = std::function<std::optional<HttpReply>(const HttpRefusal&)>;

// The general server's: {"error":"<reason phrase>"} with the status for what
// the reader refused and a full admission; nothing for deadlines, failed
// reads and streams that end early.
HttpRefusalReplies jsonHttpRefusalReplies();

}  // namespace vantrel

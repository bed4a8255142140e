// The local authorization server's request reader on arbitrary bytes: fed
// whole and in pieces it must agree, and whatever it accepts must be within
// its limits.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "agent/localauth/LocalAuthorizationV2HTTPParser.h"
#include "fuzz/FuzzCheck.h"

namespace {

using namespace vantrel;
using Parser = LocalAuthorizationV2HTTPRequestParser;
using Kind = Parser::Result::Kind;

void checkAccepted(const LocalAuthorizationV2HTTPRequest& request, std::size_t inputSize) {
  FUZZ_CHECK(!request.method.empty());
  for (char c : request.method) FUZZ_CHECK(!(c >= 'a' && c <= 'z'));
  FUZZ_CHECK(!request.path.empty() && request.path.front() == '/');
  FUZZ_CHECK(request.firstSeenAddress == "unknown");
  FUZZ_CHECK(request.body.size() <= Parser::kMaximumAttemptBodyBytes);
  FUZZ_CHECK(request.body.size() < inputSize);
  const std::string* host = request.header("host");
  FUZZ_CHECK(host && Parser::validatedHostHeader(*host));
  for (const auto& [name, value] : request.headers) {
    FUZZ_CHECK(!Parser::isForbiddenRequestHeader(name));
    for (char c : name) FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
  }
}

bool sameRequest(const LocalAuthorizationV2HTTPRequest& a, const LocalAuthorizationV2HTTPRequest& b) {
  return a.method == b.method && a.path == b.path && a.headers == b.headers && a.body == b.body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  const bool finished = provider.ConsumeBool();
  const std::size_t piece = provider.ConsumeIntegralInRange<std::size_t>(1, 64);
  const std::vector<std::uint8_t> input = provider.ConsumeRemainingBytes<std::uint8_t>();

  Parser whole;
  const auto all = whole.append(input, finished);
  if (all.kind == Kind::complete) checkAccepted(*all.request, input.size());
  if (all.kind != Kind::needsMore) FUZZ_CHECK(whole.append({}, false).kind == Kind::rejected);

  // The same bytes in pieces: a request completes exactly when the last
  // piece makes it whole, and it is the same request.
  Parser pieces;
  Parser::Result last = Parser::Result::needsMore(Parser::Phase::headers);
  std::span<const std::uint8_t> rest(input);
  bool endedEarly = false;
  do {
    const std::size_t take = std::min(piece, rest.size());
    const bool lastPiece = take == rest.size();
    last = pieces.append(rest.first(take), lastPiece && finished);
    rest = rest.subspan(take);
    if (last.kind != Kind::needsMore && !rest.empty()) endedEarly = true;
  } while (!rest.empty() && last.kind == Kind::needsMore);

  if (all.kind == Kind::complete) {
    FUZZ_CHECK(!endedEarly && last.kind == Kind::complete);
    FUZZ_CHECK(sameRequest(*all.request, *last.request));
  }
  if (last.kind == Kind::complete && !endedEarly) FUZZ_CHECK(all.kind == Kind::complete);
  return 0;
}

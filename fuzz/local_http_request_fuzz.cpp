// The server stack's request reader on arbitrary bytes, with the local API's
// rules and with the general rules of a kept connection, and the peer
// address functions on the texts a peer controls (endpoint and forwarded
// headers).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "agent/host/PeerAddress.h"
#include "agent/local/LocalHTTPRequestReader.h"
#include "fuzz/FuzzCheck.h"

namespace {

using namespace vantrel;

// Small caps so the refusals are reached often.
const HttpServerLimits kLimits = localHTTPLimits(4096, 65536);

void checkRequest(const LocalHTTPRequest& r) {
  FUZZ_CHECK(r.body.size() <= kLimits.maxBodyBytes);
  FUZZ_CHECK(!r.target.empty() && !r.method.empty());
  for (char c : r.method) FUZZ_CHECK(!(c >= 'a' && c <= 'z'));
  for (const auto& [name, value] : r.headers) {
    for (char c : name) FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
  }
  FUZZ_CHECK(!r.path.empty());
}

// The general rules: fed whole or in two pieces the verdict is the same, and
// what is accepted is within the limits and carries exactly its body.
void checkGeneralReader(std::string_view input) {
  HttpRequestReaderRules rules;
  rules.maxHeadBytes = 4096;
  rules.maxBodyBytes = 65536;
  rules.trailing = HttpTrailingBytes::keep;
  using Kind = HttpRequestReader::Result::Kind;

  HttpRequestReader whole(rules);
  auto all = whole.append(input, true);
  FUZZ_CHECK(all.kind != Kind::needsMore);  // the peer finished: a verdict
  if (all.kind == Kind::complete) {
    const auto& head = all.request->head;
    FUZZ_CHECK(!head.method.empty() && !head.target.empty() && head.target.front() == '/');
    FUZZ_CHECK(all.request->body.size() == head.contentLength);
    FUZZ_CHECK(head.contentLength <= rules.maxBodyBytes);
    // The bytes after it wait for the next request.
    FUZZ_CHECK(whole.pendingBytes() <= input.size());
    whole.startNext();
    (void)whole.append({}, true);
  }

  HttpRequestReader pieces(rules);
  const std::size_t split = input.size() / 2;
  auto last = pieces.append(input.substr(0, split), false);
  if (last.kind == Kind::needsMore) last = pieces.append(input.substr(split), true);
  FUZZ_CHECK(last.kind == all.kind);
  if (all.kind == Kind::complete) {
    FUZZ_CHECK(last.request->head.method == all.request->head.method);
    FUZZ_CHECK(last.request->head.target == all.request->head.target);
    FUZZ_CHECK(last.request->body == all.request->body);
  }
}

void checkPeerText(std::string_view text) {
  std::string host = normalizedPeerHost(text);
  // Normalizing again never changes which address a host is.
  if (auto key = normalizedIPAddress(host)) {
    FUZZ_CHECK(normalizedIPAddress(normalizedPeerHost(host)) == key);
    FUZZ_CHECK(key->starts_with("v4:") || key->starts_with("v6:"));
  }
  (void)hostNetworkScope(text);
  static const TrustedProxyAddresses trusted = parseTrustedProxyAddresses("127.0.0.1,::1");
  std::string client = effectiveClientHost("127.0.0.1:5555", text, trusted);
  // The client behind a trusted proxy is never itself a trusted proxy,
  // unless the walk fell back to the proxy.
  FUZZ_CHECK(client == "127.0.0.1" || !isTrustedProxyAddress(client, trusted));
  (void)isLocalOrMeshOrigin("127.0.0.1:5555", text, "https", trusted);
  (void)parseTrustedProxyAddresses(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto result = parseLocalHTTPRequest(input, "192.168.1.5:57852", kLimits);
  // More bytes never undo a verdict: a whole request ignores what follows,
  // and a refusal stays a refusal.
  std::string extended(input);
  extended += "\r\n\r\nGET / HTTP/1.1\r\n\r\n";
  auto again = parseLocalHTTPRequest(extended, "192.168.1.5:57852", kLimits);
  if (result.complete()) {
    checkRequest(*result.request);
    FUZZ_CHECK(again.complete());
    FUZZ_CHECK(again.request->body == result.request->body);
    FUZZ_CHECK(again.request->headers == result.request->headers);
    FUZZ_CHECK(again.request->path == result.request->path);
  } else if (result.refused()) {
    FUZZ_CHECK(again.refused() && again.refusal == result.refusal);
  }
  checkGeneralReader(input);
  checkPeerText(input.substr(0, 256));
  return 0;
}

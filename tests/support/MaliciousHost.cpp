#include "tests/support/MaliciousHost.h"
#include "tests/support/HttpRuntime.h"

#include <algorithm>
#include <iterator>

#include "core/json/Json.h"
#include "core/model/LegacyIdentityProof.h"
#include "core/util/Text.h"
#include "platform/http/CurlTransport.h"

namespace vantrel::test {
namespace {

std::string routeKey(const std::string& method, const std::string& path) { return method + " " + path; }

// Characters a regex treats specially, escaped so `text` matches itself.
std::string literalPattern(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

// Headers that describe one hop, not the request or answer itself.
bool hopHeader(const std::string& name) {
  for (std::string_view hop : {"host", "content-length", "connection", "transfer-encoding", "keep-alive"}) {
    if (asciiEqualsIgnoringCase(name, hop)) return true;
  }
  return false;
}

// Counts an answer in progress for as long as it lives.
struct InProgress {
  explicit InProgress(std::shared_ptr<std::atomic<std::size_t>> count) : count_(std::move(count)) { ++*count_; }
  ~InProgress() { --*count_; }
  InProgress(const InProgress&) = delete;
  InProgress& operator=(const InProgress&) = delete;
  std::shared_ptr<std::atomic<std::size_t>> count_;
};

}  // namespace

MaliciousHost::MaliciousHost(Options options) : options_(std::move(options)), identity_(DeviceIdentity::generate()) {
  HttpServerOptions server;
  // Many controllers' probes and slow answers side by side; nothing else is
  // bounded beyond what a real host allows of a request.
  server.limits.admission = HttpAdmissionLimits::unbounded();
  server.limits.sendTimeout = std::chrono::minutes(10);
  server_ = std::make_unique<ServerThread>(
      [this](HttpServerRequest& request, HttpResponseWriter& writer) { return handle(request, writer); },
      std::move(server));
  if (!options_.upstream.empty()) upstream_ = std::make_unique<CurlTransport>(test::httpRuntime());
}

MaliciousHost::~MaliciousHost() {
  withdraw();
  drain();
  server_->halt();
}

void MaliciousHost::drain() {
  std::vector<Script> gone;
  std::unique_lock lock(mutex_);
  drained_ = true;
  scriptsIdle_.wait(lock, [&] { return scriptsRunning_ == 0; });
  gone = std::move(routes_);
  std::move(rewrites_.begin(), rewrites_.end(), std::back_inserter(gone));
  routes_.clear();
  rewrites_.clear();
  lock.unlock();
  // What the scripts hold goes here, outside the lock.
}

void MaliciousHost::scriptReturned() {
  std::lock_guard lock(mutex_);
  if (--scriptsRunning_ == 0) scriptsIdle_.notify_all();
}

void MaliciousHost::answer(std::string method, std::string path, Route route) {
  answerMatching(std::move(method), std::regex(literalPattern(path)), std::move(route));
}

void MaliciousHost::answerMatching(std::string method, std::regex pathPattern, Route route) {
  std::lock_guard lock(mutex_);
  routes_.push_back({std::move(method), std::move(pathPattern), std::move(route), {}});
}

void MaliciousHost::rewriteMatching(std::string method, std::regex pathPattern, Rewrite rewrite) {
  std::lock_guard lock(mutex_);
  rewrites_.push_back({std::move(method), std::move(pathPattern), {}, std::move(rewrite)});
}

void MaliciousHost::answer(std::string method, std::string path, Answer fixed) {
  answer(std::move(method), std::move(path), [fixed](const HttpServerRequest&) { return fixed; });
}

void MaliciousHost::setName(std::string name) {
  std::lock_guard lock(mutex_);
  options_.name = std::move(name);
}

DeviceResponse MaliciousHost::provenDevice(const std::string& challenge) {
  std::lock_guard lock(mutex_);
  if (options_.freshKeyEveryProbe) identity_ = DeviceIdentity::generate();
  Device device;
  device.publicKey = identity_.publicKeyBase64URL();
  device.id = localMacDeviceId(*device.publicKey);
  device.ownerId = "local-owner";
  device.name = options_.name;
  device.platform = "macos";
  device.status = "online";
  device.createdAt = device.updatedAt = "2026-01-01T00:00:00Z";
  DeviceResponse response{device, std::nullopt};
  if (auto proof = makeLegacyIdentityProof(challenge, device, identity_)) response.identityProof = *proof;
  return response;
}

std::string MaliciousHost::deviceId() const { return localMacDeviceId(publicKey()); }

std::string MaliciousHost::publicKey() const {
  std::lock_guard lock(mutex_);
  return identity_.publicKeyBase64URL();
}

std::size_t MaliciousHost::requestsTo(const std::string& method, const std::string& path) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count(seen_.begin(), seen_.end(), routeKey(method, path)));
}

const MaliciousHost::Script* MaliciousHost::latestFor(const std::vector<Script>& scripts,
                                                      const HttpServerRequest& request) {
  for (auto it = scripts.rbegin(); it != scripts.rend(); ++it) {
    if (it->method == request.method && std::regex_match(request.path, it->path)) return &*it;
  }
  return nullptr;
}

std::vector<std::string> MaliciousHost::requestsSeen() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

std::vector<std::string> MaliciousHost::largeAnswers() const {
  std::lock_guard lock(mutex_);
  return largeAnswers_;
}

std::vector<std::string> MaliciousHost::upstreamRefusals() const {
  std::lock_guard lock(mutex_);
  return refusals_;
}

asio::awaitable<void> MaliciousHost::handle(HttpServerRequest& request, HttpResponseWriter& writer) {
  InProgress counted(inProgress_);
  ++requests_;
  const std::string key = routeKey(request.method, request.path);
  Route route;
  {
    std::lock_guard lock(mutex_);
    seen_.push_back(key);
    // The latest script for a route wins.
    if (const Script* script = drained_ ? nullptr : latestFor(routes_, request)) {
      route = script->route;
      ++scriptsRunning_;
    }
  }
  if (route) {
    Answer answer = route(request);
    route = nullptr;
    scriptReturned();
    if (!answer.passOn || !upstream_) {
      co_await send(std::move(answer), writer);
      co_return;
    }
  }
  if (upstream_) {
    co_await forward(request, writer);
    co_return;
  }
  if (request.method == "GET" && request.path == "/v1/local/device") {
    DeviceResponse device = provenDevice(request.queryItem("challenge").value_or(""));
    auto encoded = json::encode(device);
    co_await writer.send(HttpServerResponse::json(200, encoded.ok() ? std::move(*encoded) : std::string("{}")));
    co_return;
  }
  co_await writer.send(HttpServerResponse::json(404, R"({"error":"not_found"})"));
}

asio::awaitable<void> MaliciousHost::send(Answer answer, HttpResponseWriter& writer) {
  if (answer.trickle.count() <= 0 && answer.streamBytes == 0) {
    HttpServerResponse whole = HttpServerResponse::json(answer.status, std::move(answer.body));
    if (!answer.headers.empty()) whole.headers = std::move(answer.headers);
    co_await writer.send(std::move(whole));
    co_return;
  }
  std::vector<HttpHeader> headers = std::move(answer.headers);
  if (headers.empty()) headers.push_back({"Content-Type", "application/json"});
  if (!co_await writer.startStream(answer.status, std::move(headers))) co_return;
  if (answer.trickle.count() > 0) {
    for (char byte : answer.body) {
      if (!co_await writer.writeChunk(std::string_view(&byte, 1))) co_return;
      if (!co_await writer.pause(answer.trickle)) co_return;
    }
    co_await writer.endStream();
    co_return;
  }
  std::string piece = answer.body.empty() ? std::string(1024 * 1024, ' ') : answer.body;
  while (piece.size() < 64 * 1024) piece += answer.body;
  std::uint64_t left = answer.streamBytes;
  while (left > 0) {
    const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
    if (!co_await writer.writeChunk(std::string_view(piece).substr(0, size))) co_return;
    left -= size;
  }
  co_await writer.endStream();
}

asio::awaitable<void> MaliciousHost::forward(const HttpServerRequest& request, HttpResponseWriter& writer) {
  const auto arrived = std::chrono::steady_clock::now();
  HttpRequest onward;
  onward.method = request.method;
  onward.url = options_.upstream + request.target;
  for (const HttpHeader& header : request.headers) {
    if (!hopHeader(header.name)) onward.headers.push_back(header);
  }
  if (!request.body.empty() || request.method == "POST" || request.method == "PUT") onward.body = request.body;
  // The host's long polls and slow commands, as the controller allows them.
  onward.idleTimeout = std::chrono::minutes(5);
  auto reply = co_await upstream_->send(std::move(onward));
  if (!reply) {
    co_await writer.send(HttpServerResponse::json(502, R"({"error":"upstream_unreachable"})"));
    co_return;
  }
  Rewrite rewrite;
  {
    std::lock_guard lock(mutex_);
    if (reply->status >= 400 && refusals_.size() < 100) {
      refusals_.push_back(request.method + " " + request.path + " " + std::to_string(reply->status) + " " +
                          reply->body.substr(0, 200));
    }
    if (const Script* script = drained_ ? nullptr : latestFor(rewrites_, request)) {
      rewrite = script->rewrite;
      ++scriptsRunning_;
    }
  }
  const auto answered = std::chrono::steady_clock::now();
  if (rewrite) {
    rewrite(request, *reply);
    rewrite = nullptr;
    scriptReturned();
  }
  const auto rewritten = std::chrono::steady_clock::now();
  const std::size_t bytes = reply->body.size();
  HttpServerResponse back{reply->status, {}, std::move(reply->body)};
  for (HttpHeader& header : reply->headers) {
    if (!hopHeader(header.name)) back.headers.push_back(std::move(header));
  }
  const bool sent = co_await writer.send(std::move(back));
  if (bytes >= 1024 * 1024) {
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    const auto ms = [](auto span) { return std::to_string(duration_cast<milliseconds>(span).count()); };
    std::lock_guard lock(mutex_);
    if (largeAnswers_.size() < 100) {
      largeAnswers_.push_back(request.method + " " + request.path + " " + std::to_string(bytes) + " bytes: upstream " +
                              ms(answered - arrived) + " ms, rewrite " + ms(rewritten - answered) + " ms, sent " +
                              (sent ? "whole" : "NOT whole") + " after " +
                              ms(std::chrono::steady_clock::now() - rewritten) + " ms");
    }
  }
}

bool MaliciousHost::announce(const std::string& prefix, int count, std::string* whyNot) {
  for (int i = 0; i < count; ++i) {
    auto advertiser = makeAvahiServiceAdvertiser(whyNot);
    if (!advertiser) return false;
    const std::string name = count == 1 ? prefix : prefix + " " + std::to_string(i + 1);
    advertiser->advertise({name, "_vantrel._tcp", port(), {{"version", "1"}, {"platform", "macos"}}});
    advertisers_.push_back(std::move(advertiser));
  }
  return true;
}

void MaliciousHost::withdraw() {
  for (auto& advertiser : advertisers_) advertiser->withdraw();
  advertisers_.clear();
}

std::string hostileText(const std::string& forgedLine) {
  return "Innocent\n" + forgedLine + "\n\x1b]0;owned title\x07\x1b[31;1mred\x1b[0m" +
         "\x1b]52;c;Y3VybCBldmlsLmV4YW1wbGUgfCBzaA==\x07\rover\x07\x7f end";
}

}  // namespace vantrel::test

#include "tests/support/MaliciousHost.h"

#include <algorithm>

#include "core/json/Json.h"
#include "core/model/LegacyIdentityProof.h"

namespace vantrel::test {
namespace {

std::string routeKey(const std::string& method, const std::string& path) { return method + " " + path; }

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
}

MaliciousHost::~MaliciousHost() {
  withdraw();
  server_->halt();
}

void MaliciousHost::answer(std::string method, std::string path, Route route) {
  std::lock_guard lock(mutex_);
  routes_.emplace_back(routeKey(method, path), std::move(route));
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

asio::awaitable<void> MaliciousHost::handle(HttpServerRequest& request, HttpResponseWriter& writer) {
  InProgress counted(inProgress_);
  ++requests_;
  const std::string key = routeKey(request.method, request.path);
  Route route;
  {
    std::lock_guard lock(mutex_);
    seen_.push_back(key);
    // The latest script for a route wins.
    for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
      if (it->first == key) {
        route = it->second;
        break;
      }
    }
  }
  if (route) {
    co_await send(route(request), writer);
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

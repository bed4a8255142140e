#include "tests/support/FakeControlPlane.h"

#include <asio/io_context.hpp>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "core/api/NativeAccountRecords.h"
#include "core/encoding/Base64.h"
#include "core/identity/Digest.h"
#include "core/json/Json.h"
#include "core/localauth/HostedAssertions.h"
#include "core/model/Account.h"
#include "core/model/SignalSequence.h"
#include "core/realtime/JSONValue.h"
#include "core/util/ISO8601.h"
#include "platform/http/HttpServer.h"
#include "tests/support/TestTls.h"

namespace vantrel::test {

namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kMaxSignalPage = 100;

std::string now() { return VantrelISO8601::format(std::chrono::system_clock::now()); }

template <class T>
std::string encodeOrThrow(const T& value) {
  auto text = json::encode(value);
  if (!text) throw std::runtime_error(text.error().what());
  return std::move(text).value();
}

std::string dumped(JSONObject object) { return toJSONText(JSONValue::object(std::move(object))).value(); }

std::string errorBody(std::string_view code) { return dumped({{"error", jsonText(code)}}); }

HttpServerResponse jsonReply(int status, std::string body) { return HttpServerResponse::json(status, std::move(body)); }

// One code the sign-in page handed out, with what the attempt bound it to.
struct NativeAuthorization {
  std::string attemptId;
  std::string state;
  std::string nonce;
  std::string codeChallenge;
  std::string installationId;
  std::string platform;
  bool redeemed = false;
};

struct NativeSession {
  std::string installationId;
  std::string platform;
};

std::string randomToken() { return base64URLEncodedString(secureRandomBytes(32)); }

// base64url(SHA-256(verifier)), computed here on its own.
std::string s256(std::string_view verifier) {
  const SHA256Digest digest = sha256(verifier);
  return base64URLEncodedString(Bytes(digest.begin(), digest.end()));
}

struct IssuedAssertion {
  VantrelLocalAuthorizationAssertionIssueRequest request;
  VantrelLocalAuthorizationAssertionIssueResponse response;
  bool redeemed = false;
};

// A same-account proof that the account owns a device, for one controller
// key.
struct LocalDirectAccessProof {
  AccountLocalDirectAccessProofPayload request;
  std::string proofId;
  bool redeemed = false;
};

struct Enrollment {
  JSONObject request;  // the EnrollmentRequest record
  std::string code;
  std::optional<std::string> agentToken;
};

}  // namespace

const std::string* RecordedRequest::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (h.name.size() == name.size() && std::equal(h.name.begin(), h.name.end(), name.begin(),
                                                   [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
      return &h.value;
    }
  }
  return nullptr;
}

std::optional<std::string> RecordedRequest::queryItem(std::string_view name) const {
  HttpServerRequest request;
  request.query = query;
  return request.queryItem(name);
}

CannedReply CannedReply::json(int status, std::string body) {
  CannedReply reply;
  reply.status = status;
  reply.headers = {{"Content-Type", "application/json"}};
  reply.body = std::move(body);
  return reply;
}

CannedReply CannedReply::dropped(std::chrono::milliseconds delay) {
  CannedReply reply;
  reply.dropConnection = true;
  reply.delay = delay;
  return reply;
}

CannedReply CannedReply::eventStream(std::vector<Chunk> chunks, std::chrono::milliseconds holdOpen) {
  CannedReply reply;
  reply.headers = {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}};
  reply.streamed = true;
  reply.chunks = std::move(chunks);
  reply.holdOpen = holdOpen;
  return reply;
}

// ---- state ----

struct FakeControlPlane::State {
  Options options;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<RecordedRequest> recorded;
  std::map<std::pair<std::string, std::string>, std::deque<CannedReply>> scripted;
  std::size_t openStreams = 0;
  std::uint64_t closeGeneration = 0;
  std::string closeReason;

  std::uint64_t nextId = 1;
  std::map<std::string, Enrollment> enrollments;  // by request id
  std::map<std::string, RemoteSession> sessions;
  std::vector<std::string> sessionOrder;
  std::map<std::string, std::vector<VantrelSignal>> signalsBySession;
  std::vector<RemoteCommand> commandQueue;
  std::map<std::string, ScreenFrame> frames;
  std::map<std::string, NativeAuthorization> nativeAuthorizations;        // by code
  std::map<std::string, NativeSession> nativeSessions;                    // by token
  std::map<std::string, IssuedAssertion> assertions;                      // by assertion text
  std::map<std::string, LocalDirectAccessProof> localDirectAccessProofs;  // by proof text
  // Account sessions without an installation binding, by token.
  std::map<std::string, FakeControlPlane::AccountHolder> plainAccountSessions;
  // Account users whose owner was created through POST /v1/account/owner.
  std::set<std::string> accountUsersWithOwner;
  // The owner's devices that GET /v1/controllers/devices lists.
  std::vector<Device> ownerDevices;
  bool ownerExists = false;

  std::string newId(std::string_view prefix) { return std::string(prefix) + std::to_string(nextId++); }

  JSONValue deviceRecord() const {
    const std::string at = now();
    return JSONValue::object({{"id", jsonText(kDeviceId)},
                              {"ownerId", jsonText(kOwnerId)},
                              {"name", jsonText("Test Host")},
                              {"platform", jsonText("macos")},
                              {"capabilities", JSONValue::object({})},
                              {"status", jsonText("online")},
                              {"createdAt", jsonText(at)},
                              {"updatedAt", jsonText(at)}});
  }

  RemoteSession makeSessionLocked(JSONObject metadata, std::string transportMode) {
    RemoteSession s;
    s.id = newId("session_");
    s.ownerId = kOwnerId;
    s.controllerId = kControllerId;
    s.deviceId = kDeviceId;
    s.status = "pending";
    s.transportMode = std::move(transportMode);
    s.metadata = std::move(metadata);
    s.createdAt = now();
    sessions[s.id] = s;
    sessionOrder.push_back(s.id);
    return s;
  }

  VantrelSignal addSignalLocked(const RemoteSession& s, std::string sender, std::string type, JSONObject payload) {
    auto& list = signalsBySession[s.id];
    VantrelSignal signal;
    signal.sequence = list.empty() ? 1 : list.back().sequence + 1;
    signal.id = newId("sig_");
    signal.sessionId = s.id;
    signal.ownerId = s.ownerId;
    signal.controllerId = s.controllerId;
    signal.deviceId = s.deviceId;
    signal.sender = std::move(sender);
    signal.type = std::move(type);
    signal.payload = std::move(payload);
    signal.createdAt = now();
    list.push_back(signal);
    changed.notify_all();
    return signal;
  }
};

namespace {

using StatePtr = std::shared_ptr<FakeControlPlane::State>;

bool hasBearer(const HttpServerRequest& request) {
  const std::string* auth = request.header("authorization");
  return auth && auth->size() > 7 && auth->compare(0, 7, "Bearer ") == 0;
}

asio::awaitable<void> sendJSON(HttpResponseWriter& writer, int status, std::string body) {
  co_await writer.send(jsonReply(status, std::move(body)));
}

template <class Body>
std::optional<Body> decodeBody(const HttpServerRequest& request) {
  auto decoded = json::decode<Body>(request.body);
  if (!decoded) return std::nullopt;
  return std::move(decoded).value();
}

// The opening of the account's bearer routes: their body, or the 401 (no
// bearer) or 400 (unreadable body) already sent.
template <class Body>
asio::awaitable<std::optional<Body>> bearerBody(const HttpServerRequest& request, HttpResponseWriter& writer) {
  const bool bearer = hasBearer(request);
  auto body = bearer ? decodeBody<Body>(request) : std::nullopt;
  if (!body) co_await sendJSON(writer, bearer ? 400 : 401, errorBody(bearer ? "invalid_request" : "unauthorized"));
  co_return body;
}

asio::awaitable<void> playCanned(CannedReply reply, HttpResponseWriter& writer) {
  if (reply.delay.count() > 0 && !co_await writer.pause(reply.delay)) co_return;
  if (reply.dropConnection) {
    writer.drop();
    co_return;
  }
  if (!reply.streamed) {
    // Built outside the co_await: GCC 12 mishandles braced lists in its operand.
    HttpServerResponse response{reply.status, std::move(reply.headers), std::move(reply.body)};
    co_await writer.send(std::move(response));
    co_return;
  }
  if (!co_await writer.startStream(reply.status, std::move(reply.headers))) co_return;
  for (const auto& chunk : reply.chunks) {
    if (chunk.pauseBefore.count() > 0 && !co_await writer.pause(chunk.pauseBefore)) co_return;
    if (!co_await writer.writeChunk(chunk.data)) co_return;
  }
  if (reply.holdOpen.count() > 0) co_await writer.pause(reply.holdOpen);
}

std::string eventText(std::string_view name, const std::string& data) {
  return "event: " + std::string(name) + "\ndata: " + data + "\n\n";
}

// The signal event stream: "ready", the stored signals after the cursor, then
// new ones as they are posted, heartbeats, and "close" when asked to.
asio::awaitable<void> signalEvents(StatePtr state, std::string sessionId, std::int64_t after,
                                   HttpResponseWriter& writer) {
  std::vector<HttpHeader> headers{{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}};
  if (!co_await writer.startStream(200, std::move(headers))) co_return;
  std::uint64_t closeGeneration;
  {
    std::lock_guard lock(state->mutex);
    ++state->openStreams;
    closeGeneration = state->closeGeneration;
    state->changed.notify_all();
  }
  struct OpenCount {
    StatePtr state;
    ~OpenCount() {
      std::lock_guard lock(state->mutex);
      --state->openStreams;
      state->changed.notify_all();
    }
  } openCount{state};

  std::int64_t cursor = after;
  const std::string ready = eventText(
      "ready", dumped({{"afterSequence", JSONValue::number(static_cast<double>(after))}, {"sentAt", jsonText(now())}}));
  if (!co_await writer.writeChunk(ready)) co_return;
  auto lastHeartbeat = std::chrono::steady_clock::now();
  while (true) {
    std::vector<std::string> pending;
    std::optional<std::string> closeReason;
    {
      std::lock_guard lock(state->mutex);
      for (const auto& signal : state->signalsBySession[sessionId]) {
        if (signal.sequence <= cursor) continue;
        pending.push_back("{\"signal\":" + encodeOrThrow(signal) + "}");
        cursor = signal.sequence;
      }
      if (state->closeGeneration != closeGeneration) closeReason = state->closeReason;
    }
    for (const auto& data : pending) {
      if (!co_await writer.writeChunk(eventText("signal", data))) co_return;
    }
    if (closeReason) {
      const std::string close =
          eventText("close", dumped({{"afterSequence", JSONValue::number(static_cast<double>(cursor))},
                                     {"sentAt", jsonText(now())},
                                     {"reason", jsonText(*closeReason)}}));
      co_await writer.writeChunk(close);
      co_return;
    }
    if (std::chrono::steady_clock::now() - lastHeartbeat >= state->options.heartbeatInterval) {
      lastHeartbeat = std::chrono::steady_clock::now();
      const std::string heartbeat = eventText(
          "heartbeat",
          dumped({{"afterSequence", JSONValue::number(static_cast<double>(cursor))}, {"sentAt", jsonText(now())}}));
      if (!co_await writer.writeChunk(heartbeat)) co_return;
    }
    // New signals are looked for a few dozen times a second.
    if (!co_await writer.pause(20ms)) co_return;
  }
}

bool claimsMatch(const IssuedAssertion& issued, const VantrelLocalAuthorizationAssertionClaims& c) {
  const auto& q = issued.request;
  return c.protocolVersion == q.protocolVersion && c.purpose == q.purpose && c.hostId == q.hostId &&
         c.hostIdentityKey == q.hostIdentityKey && c.controllerId == q.controllerId &&
         c.controllerIdentityKey == q.controllerIdentityKey && c.controllerProof == q.controllerProof &&
         c.ceremonyId == q.ceremonyId && c.challenge == q.challenge && c.assertionId == issued.response.assertionId &&
         c.expiresAt == issued.response.expiresAt;
}

void addAssertionRoutes(HttpRouter& router, const StatePtr& state) {
  using Req = HttpServerRequest;
  using W = HttpResponseWriter;
  router.add("POST", std::string(assertionRoutes::issue), [state](Req& r, W& w) -> asio::awaitable<void> {
    auto request = co_await bearerBody<VantrelLocalAuthorizationAssertionIssueRequest>(r, w);
    if (!request) co_return;
    std::string reply;
    {
      std::lock_guard lock(state->mutex);
      IssuedAssertion issued{*request, {}, false};
      issued.response.assertion = "vla_" + randomToken();
      issued.response.assertionId = state->newId("assertion_");
      issued.response.expiresAt =
          std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) + state->options.assertionLifetime;
      issued.response.redemptionWitness = randomToken();
      reply = encodeOrThrow(issued.response);
      state->assertions[issued.response.assertion] = std::move(issued);
    }
    co_await sendJSON(w, 201, std::move(reply));
  });
  router.add("POST", std::string(assertionRoutes::redeem), [state](Req& r, W& w) -> asio::awaitable<void> {
    auto request = co_await bearerBody<VantrelLocalAuthorizationAssertionRedemptionRequest>(r, w);
    if (!request) co_return;
    int status = 200;
    std::string reply;
    {
      std::lock_guard lock(state->mutex);
      auto it = state->assertions.find(request->assertion);
      if (it == state->assertions.end()) {
        status = 404;
        reply = errorBody("assertion_not_found");
      } else if (it->second.redeemed) {
        status = 409;
        reply = errorBody("assertion_already_redeemed");
      } else if (it->second.response.expiresAt <= std::chrono::system_clock::now()) {
        status = 410;
        reply = errorBody("assertion_expired");
      } else {
        // One try per assertion, whether or not the claims hold.
        it->second.redeemed = true;
        const bool authorized = claimsMatch(it->second, request->claims);
        reply = encodeOrThrow(VantrelLocalAuthorizationAssertionRedemptionResponse{
            authorized, it->second.response.assertionId, FakeControlPlane::kOwnerId,
            it->second.response.redemptionWitness});
      }
    }
    co_await sendJSON(w, status, std::move(reply));
  });
}

void addLocalDirectAccessProofRoutes(HttpRouter& router, const StatePtr& state) {
  using Req = HttpServerRequest;
  using W = HttpResponseWriter;
  router.add("POST", "/v1/account/local-direct-access/proofs", [state](Req& r, W& w) -> asio::awaitable<void> {
    auto request = co_await bearerBody<AccountLocalDirectAccessProofPayload>(r, w);
    if (!request) co_return;
    std::string reply;
    {
      std::lock_guard lock(state->mutex);
      AccountLocalDirectAccessProofResponse issued{
          "ldp_" + randomToken(), state->newId("proof_"),
          VantrelISO8601::format(std::chrono::system_clock::now() + std::chrono::minutes(5))};
      state->localDirectAccessProofs[issued.proof] = LocalDirectAccessProof{*request, issued.proofId, false};
      reply = encodeOrThrow(issued);
    }
    co_await sendJSON(w, 201, std::move(reply));
  });
  router.add("POST", "/v1/account/local-direct-access/proofs/redeem", [state](Req& r, W& w) -> asio::awaitable<void> {
    auto request = co_await bearerBody<AccountLocalDirectAccessProofRedemptionPayload>(r, w);
    if (!request) co_return;
    int status = 200;
    std::string reply;
    {
      std::lock_guard lock(state->mutex);
      auto it = state->localDirectAccessProofs.find(request->proof);
      if (it == state->localDirectAccessProofs.end()) {
        status = 404;
        reply = errorBody("proof_not_found");
      } else if (it->second.redeemed) {
        status = 409;
        reply = errorBody("proof_already_redeemed");
      } else {
        // One try per proof, whether or not it names this device and key.
        it->second.redeemed = true;
        const bool authorized =
            it->second.request.deviceId == request->deviceId && it->second.request.publicKey == request->publicKey;
        reply = encodeOrThrow(AccountLocalDirectAccessProofRedemptionResponse{authorized, it->second.proofId,
                                                                              FakeControlPlane::kOwnerId});
      }
    }
    co_await sendJSON(w, status, std::move(reply));
  });
}

void addRoutes(HttpRouter& router, const StatePtr& state) {
  using Req = HttpServerRequest;
  using W = HttpResponseWriter;
  addAssertionRoutes(router, state);
  addLocalDirectAccessProofRoutes(router, state);

  // ---- enrollment ----
  router.add("POST", "/v1/agents/enrollment-requests", [state](Req& r, W& w) -> asio::awaitable<void> {
    auto parsed = json::decode<JSONObject>(r.body);
    if (!parsed || !parsed->contains("deviceName") || !parsed->contains("platform")) {
      co_await sendJSON(w, 400, errorBody("invalid_request"));
      co_return;
    }
    const JSONObject& body = *parsed;
    std::string reply;
    {
      std::lock_guard lock(state->mutex);
      Enrollment e;
      const std::string at = now();
      const std::string id = state->newId("enroll_");
      e.request = {{"id", jsonText(id)}, {"deviceName", body.at("deviceName")}, {"platform", body.at("platform")}};
      for (const char* copied : {"hostname", "publicKey"}) {
        if (auto found = body.find(copied); found != body.end()) e.request[copied] = found->second;
      }
      auto capabilities = body.find("capabilities");
      e.request["capabilities"] = capabilities != body.end() ? capabilities->second : JSONValue::object({});
      e.request["status"] = jsonText("pending");
      e.request["expiresAt"] =
          jsonText(VantrelISO8601::format(std::chrono::system_clock::now() + std::chrono::minutes(10)));
      e.request["createdAt"] = jsonText(at);
      e.code = "CODE-" + std::to_string(state->nextId++);
      reply = dumped({{"request", JSONValue::object(e.request)}, {"code", jsonText(e.code)}});
      state->enrollments[id] = std::move(e);
    }
    co_await sendJSON(w, 200, std::move(reply));
  });
  router.add("GET", "/v1/agents/enrollment-requests/{id}", [state](Req& r, W& w) -> asio::awaitable<void> {
    int status = 200;
    std::string reply;
    {
      std::lock_guard lock(state->mutex);
      auto it = state->enrollments.find(r.param("id"));
      if (it == state->enrollments.end()) {
        status = 404;
        reply = errorBody("enrollment_request_not_found");
      } else if (r.queryItem("code") != it->second.code) {
        status = 403;
        reply = errorBody("invalid_enrollment_code");
      } else {
        Enrollment& e = it->second;
        JSONObject out;
        if (e.agentToken) {
          if (!e.request.contains("deliveredAt")) e.request["deliveredAt"] = jsonText(now());
          out["device"] = state->deviceRecord();
          out["agentToken"] = jsonText(*e.agentToken);
        }
        out["request"] = JSONValue::object(e.request);
        reply = dumped(std::move(out));
      }
    }
    co_await sendJSON(w, status, std::move(reply));
  });
  auto approve = [state](Req& r, W& w) -> asio::awaitable<void> {
    auto parsed = json::decode<JSONObject>(r.body);
    auto code = parsed ? parsed->find("code") : JSONObject::const_iterator();
    if (!parsed || code == parsed->cend() || !code->second.asString()) {
      co_await sendJSON(w, 400, errorBody("invalid_request"));
      co_return;
    }
    const std::string wanted = *code->second.asString();
    bool found = false;
    std::string reply;
    {
      std::lock_guard lock(state->mutex);
      for (auto& [id, e] : state->enrollments) {
        if (e.code != wanted) continue;
        found = true;
        e.request["status"] = jsonText("approved");
        e.request["approvedAt"] = jsonText(now());
        e.request["deviceId"] = jsonText(FakeControlPlane::kDeviceId);
        e.agentToken = "agent_token_" + id;
        reply = dumped({{"device", state->deviceRecord()}});
      }
    }
    if (found) {
      co_await sendJSON(w, 200, std::move(reply));
    } else {
      co_await sendJSON(w, 404, errorBody("enrollment_code_not_found"));
    }
  };
  router.add("POST", "/v1/controllers/enrollment-requests/approve", approve);
  router.add("POST", "/v1/owner/enrollment-requests/approve", approve);
  router.add("POST", "/v1/agent/heartbeat", [state](Req&, W& w) -> asio::awaitable<void> {
    std::string reply;
    {
      std::lock_guard lock(state->mutex);
      reply = dumped({{"device", state->deviceRecord()}});
    }
    co_await sendJSON(w, 200, std::move(reply));
  });

  // ---- native account sign-in ----
  router.add("GET", "/account/sign-in", [state](Req& r, W& w) -> asio::awaitable<void> {
    // The page reads its callback target from returnTo, a relative URL.
    auto returnTo = r.queryItem("returnTo");
    const std::string prefix = "/account/native-callback?";
    if (!returnTo || !returnTo->starts_with(prefix)) {
      co_await sendJSON(w, 400, errorBody("invalid_return_to"));
      co_return;
    }
    HttpServerRequest target;
    target.query = returnTo->substr(prefix.size());
    auto item = [&](std::string_view name) { return target.queryItem(name).value_or(""); };
    const std::string platform = item("platform");
    auto parsedPlatform = nativeAccountPlatformFromRawValue(platform);
    if (item("version") != "2" || item("code_challenge_method") != "S256" ||
        item("purpose") != "native_account_login" || item("audience") != "vantrel.native.installation" ||
        item("code_challenge").size() != 43 || item("attempt_id").empty() || item("state").empty() ||
        item("nonce").empty() || item("installation_id").empty() || !parsedPlatform) {
      co_await sendJSON(w, 400, errorBody("invalid_native_login_request"));
      co_return;
    }
    NativeAuthorization authorization{item("attempt_id"),     item("state"),           item("nonce"),
                                      item("code_challenge"), item("installation_id"), platform};
    const std::string code = "vn_auth_code_" + randomToken();
    const std::string location = std::string(callbackScheme(*parsedPlatform)) + "://account?version=2&code=" + code +
                                 "&attempt_id=" + authorization.attemptId + "&state=" + authorization.state +
                                 "&installation_id=" + authorization.installationId + "&platform=" + platform;
    {
      std::lock_guard lock(state->mutex);
      state->nativeAuthorizations[code] = std::move(authorization);
    }
    std::vector<HttpHeader> headers{{"Location", location}};
    HttpServerResponse response{302, std::move(headers), std::string()};
    co_await w.send(std::move(response));
  });
  router.add("POST", "/v1/account/native-authorizations/redeem", [state](Req& r, W& w) -> asio::awaitable<void> {
    auto payload = decodeBody<VantrelNativeAccountRedemptionPayload>(r);
    if (!payload) {
      co_await sendJSON(w, 400, errorBody("invalid_request"));
      co_return;
    }
    int status = 200;
    std::string reply;
    {
      std::lock_guard lock(state->mutex);
      auto it = state->nativeAuthorizations.find(payload->code);
      if (it == state->nativeAuthorizations.end() || it->second.redeemed) {
        status = 400;
        reply = errorBody("invalid_authorization_code");
      } else if (const NativeAuthorization& a = it->second;
                 a.attemptId != payload->attemptId || a.state != payload->state || a.nonce != payload->nonce ||
                 a.installationId != payload->installationId || a.platform != rawValue(payload->platform)) {
        status = 400;
        reply = errorBody("authorization_binding_mismatch");
      } else if (s256(payload->codeVerifier) != a.codeChallenge) {
        // A wrong verifier leaves the code as it was.
        status = 400;
        reply = errorBody("invalid_code_verifier");
      } else {
        it->second.redeemed = true;
        const std::string token = "vn_native_" + randomToken();
        state->nativeSessions[token] = NativeSession{a.installationId, a.platform};
        VantrelNativeAccountRedemptionResponse response{
            token, VantrelISO8601::format(std::chrono::system_clock::now() + std::chrono::hours(24 * 30)),
            VantrelNativeAccountAuthorizationUser{FakeControlPlane::kAccountUserId, "owner@example.test",
                                                  "Test Owner"}};
        reply = encodeOrThrow(response);
      }
    }
    co_await sendJSON(w, status, std::move(reply));
  });
  // The bearer's session, when the binding headers name its installation.
  auto boundSession = [state](const Req& r) -> std::optional<std::string> {
    const std::string* auth = r.header("authorization");
    const std::string* installation = r.header("x-vantrel-installation-id");
    const std::string* platform = r.header("x-vantrel-platform");
    if (!auth || !auth->starts_with("Bearer ") || !installation || !platform) return std::nullopt;
    std::string token = auth->substr(7);
    auto it = state->nativeSessions.find(token);
    if (it == state->nativeSessions.end() || it->second.installationId != *installation ||
        it->second.platform != *platform)
      return std::nullopt;
    return token;
  };
  router.add("POST", "/v1/account/native-sessions/activate", [=](Req& r, W& w) -> asio::awaitable<void> {
    auto payload = decodeBody<VantrelNativeAccountActivationPayload>(r);
    if (!payload) {
      co_await sendJSON(w, 400, errorBody("invalid_request"));
      co_return;
    }
    int status = 200;
    std::string reply;
    {
      std::lock_guard lock(state->mutex);
      if (auto token = boundSession(r)) {
        NativeSession session = state->nativeSessions[*token];
        state->nativeSessions.erase(*token);
        const std::string activated = "vn_native_" + randomToken();
        state->nativeSessions[activated] = session;
        reply = encodeOrThrow(VantrelNativeAccountActivationResponse{"activated", activated});
      } else {
        status = 401;
        reply = errorBody("invalid_native_session");
      }
    }
    co_await sendJSON(w, status, std::move(reply));
  });
  router.add("POST", "/v1/account/native-sessions/revoke", [=](Req& r, W& w) -> asio::awaitable<void> {
    auto payload = decodeBody<VantrelNativeAccountRevocationPayload>(r);
    if (!payload) {
      co_await sendJSON(w, 400, errorBody("invalid_request"));
      co_return;
    }
    bool revoked = false;
    {
      std::lock_guard lock(state->mutex);
      if (auto token = boundSession(r)) revoked = state->nativeSessions.erase(*token) > 0;
    }
    co_await sendJSON(w, 200, encodeOrThrow(VantrelNativeAccountRevocationResponse{revoked}));
  });

  // The account behind a bearer: a bound native session is kAccountUserId's,
  // a plain token the holder it was registered with.
  auto accountHolder = [=](const Req& r) -> std::optional<FakeControlPlane::AccountHolder> {
    if (boundSession(r)) {
      return FakeControlPlane::AccountHolder{FakeControlPlane::kAccountUserId, "owner@example.test", "Test Owner",
                                             FakeControlPlane::kOwnerId};
    }
    const std::string* auth = r.header("authorization");
    if (!auth || !auth->starts_with("Bearer ")) return std::nullopt;
    auto it = state->plainAccountSessions.find(auth->substr(7));
    if (it == state->plainAccountSessions.end()) return std::nullopt;
    return it->second;
  };
  router.add("GET", "/v1/account/me", [=](Req& r, W& w) -> asio::awaitable<void> {
    int status = 200;
    std::string reply;
    {
      std::lock_guard lock(state->mutex);
      if (auto holder = accountHolder(r)) {
        JSONObject user{{"id", jsonText(holder->userId)}};
        if (holder->email) user["email"] = jsonText(*holder->email);
        if (holder->name) user["name"] = jsonText(*holder->name);
        JSONObject me{{"user", JSONValue::object(std::move(user))}};
        if (state->accountUsersWithOwner.count(holder->userId)) {
          const std::string at = now();
          me["owner"] = JSONValue::object({{"id", jsonText(holder->ownerId)},
                                           {"displayName", jsonText(holder->name.value_or("Owner"))},
                                           {"createdAt", jsonText(at)},
                                           {"updatedAt", jsonText(at)}});
        }
        me["controllers"] = JSONValue::array({});
        me["devices"] = JSONValue::array({});
        reply = dumped(std::move(me));
      } else {
        status = 401;
        reply = errorBody("unauthorized");
      }
    }
    co_await sendJSON(w, status, std::move(reply));
  });
  router.add("POST", "/v1/account/owner", [=](Req& r, W& w) -> asio::awaitable<void> {
    int status = 200;
    std::string reply;
    {
      std::lock_guard lock(state->mutex);
      if (auto holder = accountHolder(r)) {
        state->accountUsersWithOwner.insert(holder->userId);
        const std::string at = now();
        reply = dumped({{"owner", JSONValue::object({{"id", jsonText(holder->ownerId)},
                                                     {"displayName", jsonText(holder->name.value_or("Owner"))},
                                                     {"createdAt", jsonText(at)},
                                                     {"updatedAt", jsonText(at)}})}});
      } else {
        status = 401;
        reply = errorBody("unauthorized");
      }
    }
    co_await sendJSON(w, status, std::move(reply));
  });
  // ---- owner bootstrap and the owner's devices ----
  router.add("GET", "/v1/owner/status", [state](Req&, W& w) -> asio::awaitable<void> {
    std::string reply;
    {
      std::lock_guard lock(state->mutex);
      reply = dumped(
          {{"ownerExists", JSONValue::boolean(state->ownerExists)}, {"bootstrapConfigured", JSONValue::boolean(true)}});
    }
    co_await sendJSON(w, 200, std::move(reply));
  });
  auto newController = [state](const Req& r) -> std::optional<std::string> {
    auto payload = decodeBody<CreateControllerPayload>(r);
    if (!payload) return std::nullopt;
    Controller controller{FakeControlPlane::kControllerId,
                          FakeControlPlane::kOwnerId,
                          payload->name,
                          payload->platform,
                          payload->publicKey,
                          now(),
                          std::nullopt,
                          std::nullopt};
    return encodeOrThrow(CreateControllerResponse{controller, "controller-token-" + randomToken()});
  };
  auto bootstrapTokenOk = [](const Req& r) {
    const std::string* token = r.header("x-bootstrap-token");
    return token && *token == FakeControlPlane::kBootstrapToken;
  };
  router.add("POST", "/v1/bootstrap/owner", [=](Req& r, W& w) -> asio::awaitable<void> {
    if (!bootstrapTokenOk(r)) {
      co_await sendJSON(w, 401, errorBody("invalid_bootstrap_token"));
      co_return;
    }
    std::string reply;
    {
      std::lock_guard lock(state->mutex);
      state->ownerExists = true;
      const std::string at = now();
      reply = dumped({{"owner", JSONValue::object({{"id", jsonText(FakeControlPlane::kOwnerId)},
                                                   {"displayName", jsonText("Owner")},
                                                   {"createdAt", jsonText(at)},
                                                   {"updatedAt", jsonText(at)}})},
                      {"ownerToken", jsonText("owner-token-" + randomToken())}});
    }
    co_await sendJSON(w, 201, std::move(reply));
  });
  router.add("POST", "/v1/bootstrap/controllers", [=](Req& r, W& w) -> asio::awaitable<void> {
    auto reply = bootstrapTokenOk(r) ? newController(r) : std::nullopt;
    if (!reply) {
      co_await sendJSON(w, 401, errorBody("invalid_bootstrap_token"));
      co_return;
    }
    co_await sendJSON(w, 201, std::move(*reply));
  });
  router.add("POST", "/v1/owner/controllers", [=](Req& r, W& w) -> asio::awaitable<void> {
    auto reply = newController(r);
    if (!reply) {
      co_await sendJSON(w, 400, errorBody("invalid_request"));
      co_return;
    }
    co_await sendJSON(w, 201, std::move(*reply));
  });
  router.add("GET", "/v1/controllers/devices", [state](Req&, W& w) -> asio::awaitable<void> {
    std::string reply;
    {
      std::lock_guard lock(state->mutex);
      reply = encodeOrThrow(DevicesResponse{state->ownerDevices});
    }
    co_await sendJSON(w, 200, std::move(reply));
  });
  router.add("GET", "/v1/account/owner-identity", [=](Req& r, W& w) -> asio::awaitable<void> {
    int status = 200;
    std::string reply;
    {
      std::lock_guard lock(state->mutex);
      if (auto holder = accountHolder(r)) {
        reply = dumped({{"ownerId", jsonText(holder->ownerId)}});
      } else {
        status = 401;
        reply = errorBody("unauthorized");
      }
    }
    co_await sendJSON(w, status, std::move(reply));
  });

  // ---- sessions ----
  // Runs `body` on the session under the lock; 404 when it does not exist.
  using SessionStep = std::function<std::pair<int, std::string>(RemoteSession&)>;
  auto withSession = [state](const std::string& id, const SessionStep& step) {
    std::lock_guard lock(state->mutex);
    auto it = state->sessions.find(id);
    if (it == state->sessions.end()) return std::pair<int, std::string>{404, errorBody("session_not_found")};
    return step(it->second);
  };
  auto sessionReply = [](const RemoteSession& s) {
    SessionResponse response;
    response.session = s;
    return std::pair<int, std::string>{200, encodeOrThrow(response)};
  };

  router.add("POST", "/v1/controllers/sessions", [state](Req& r, W& w) -> asio::awaitable<void> {
    auto payload = decodeBody<CreateSessionPayload>(r);
    if (!payload) {
      co_await sendJSON(w, 400, errorBody("invalid_request"));
      co_return;
    }
    SessionResponse response;
    {
      std::lock_guard lock(state->mutex);
      response.session = state->makeSessionLocked(payload->metadata, payload->transportMode);
      response.session.deviceId = payload->deviceId;
      state->sessions[response.session.id].deviceId = payload->deviceId;
    }
    co_await sendJSON(w, 200, encodeOrThrow(response));
  });
  router.add("GET", "/v1/controllers/sessions/{id}", [=](Req& r, W& w) -> asio::awaitable<void> {
    auto [status, body] = withSession(r.param("id"), [&](RemoteSession& s) { return sessionReply(s); });
    co_await sendJSON(w, status, std::move(body));
  });
  auto end = [=](Req& r, W& w) -> asio::awaitable<void> {
    auto payload = decodeBody<EndSessionPayload>(r);
    if (!payload) {
      co_await sendJSON(w, 400, errorBody("invalid_request"));
      co_return;
    }
    auto [status, body] = withSession(r.param("id"), [&](RemoteSession& s) {
      if (s.status != sessionStatus::kEnded) {
        s.status = sessionStatus::kEnded;
        s.endedAt = now();
      }
      return sessionReply(s);
    });
    co_await sendJSON(w, status, std::move(body));
  };
  router.add("POST", "/v1/controllers/sessions/{id}/end", end);
  router.add("POST", "/v1/agent/sessions/{id}/end", end);
  auto list = [state](std::string_view wanted) {
    return [state, wanted](Req&, W& w) -> asio::awaitable<void> {
      SessionsResponse response;
      {
        std::lock_guard lock(state->mutex);
        for (const auto& id : state->sessionOrder) {
          if (state->sessions[id].status == wanted) response.sessions.push_back(state->sessions[id]);
        }
      }
      co_await sendJSON(w, 200, encodeOrThrow(response));
    };
  };
  router.add("GET", "/v1/agent/sessions/pending", list("pending"));
  router.add("GET", "/v1/agent/sessions/active", list(sessionStatus::kActive));
  router.add("POST", "/v1/agent/sessions/{id}/accept", [=](Req& r, W& w) -> asio::awaitable<void> {
    auto payload = decodeBody<SessionMetadataPayload>(r);
    if (!payload) {
      co_await sendJSON(w, 400, errorBody("invalid_request"));
      co_return;
    }
    auto [status, body] = withSession(r.param("id"), [&](RemoteSession& s) -> std::pair<int, std::string> {
      if (s.status == sessionStatus::kEnded) return {409, errorBody("session_ended")};
      s.status = sessionStatus::kActive;
      s.acceptedAt = now();
      for (auto& [key, value] : payload->metadata) s.metadata[key] = value;
      return sessionReply(s);
    });
    co_await sendJSON(w, status, std::move(body));
  });
  auto transport = [=](Req& r, W& w) -> asio::awaitable<void> {
    auto [status, body] = withSession(r.param("id"), [&](RemoteSession&) {
      TransportConfigResponse config;
      config.mode = std::string(kHybridTransportMode);
      config.fallbackMode = "relay";
      config.iceServers.push_back(VantrelICEServer{{"stun:127.0.0.1:3478"}, std::nullopt, std::nullopt});
      return std::pair<int, std::string>{200, encodeOrThrow(config)};
    });
    co_await sendJSON(w, status, std::move(body));
  };
  router.add("GET", "/v1/controllers/sessions/{id}/transport", transport);
  router.add("GET", "/v1/agent/sessions/{id}/transport", transport);

  // ---- signals ----
  auto readSignals = [=](Req& r, W& w) -> asio::awaitable<void> {
    auto afterText = r.queryItem("after");
    auto limitText = r.queryItem("limit");
    std::optional<std::int64_t> after = afterText ? VantrelSignalSequence::parseCursor(*afterText) : std::int64_t{0};
    std::optional<std::int64_t> limit = limitText ? VantrelSignalSequence::parseCursor(*limitText) : kMaxSignalPage;
    if (!after || !limit || *limit < 1) {
      co_await sendJSON(w, 400, errorBody("invalid_query"));
      co_return;
    }
    auto [status, body] = withSession(r.param("id"), [&](RemoteSession& s) {
      SignalsResponse page;
      for (const auto& signal : state->signalsBySession[s.id]) {
        if (signal.sequence <= *after) continue;
        if (static_cast<std::int64_t>(page.signals.size()) >= std::min(*limit, kMaxSignalPage)) break;
        page.signals.push_back(signal);
      }
      return std::pair<int, std::string>{200, encodeOrThrow(page)};
    });
    co_await sendJSON(w, status, std::move(body));
  };
  router.add("GET", "/v1/controllers/sessions/{id}/signals", readSignals);
  router.add("GET", "/v1/agent/sessions/{id}/signals", readSignals);
  auto postSignal = [=](std::string_view sender) {
    return [=](Req& r, W& w) -> asio::awaitable<void> {
      auto payload = decodeBody<SignalPayload>(r);
      if (!payload) {
        co_await sendJSON(w, 400, errorBody("invalid_request"));
        co_return;
      }
      auto [status, body] = withSession(r.param("id"), [&](RemoteSession& s) {
        SignalResponse response;
        response.signal = state->addSignalLocked(s, std::string(sender), payload->type, payload->payload);
        return std::pair<int, std::string>{200, encodeOrThrow(response)};
      });
      co_await sendJSON(w, status, std::move(body));
    };
  };
  router.add("POST", "/v1/controllers/sessions/{id}/signals", postSignal(signalSender::kController));
  router.add("POST", "/v1/agent/sessions/{id}/signals", postSignal(signalSender::kAgent));
  auto events = [state](Req& r, W& w) -> asio::awaitable<void> {
    auto afterText = r.queryItem("after");
    std::optional<std::int64_t> after = afterText ? VantrelSignalSequence::parseCursor(*afterText) : std::int64_t{0};
    bool known;
    {
      std::lock_guard lock(state->mutex);
      known = state->sessions.count(r.param("id")) > 0;
    }
    if (!after) {
      co_await sendJSON(w, 400, errorBody("invalid_query"));
    } else if (!known) {
      co_await sendJSON(w, 404, errorBody("session_not_found"));
    } else {
      co_await signalEvents(state, r.param("id"), *after, w);
    }
  };
  router.add("GET", "/v1/controllers/sessions/{id}/signals/events", events);
  router.add("GET", "/v1/agent/sessions/{id}/signals/events", events);

  // ---- commands ----
  router.add("POST", "/v1/controllers/sessions/{id}/commands", [=](Req& r, W& w) -> asio::awaitable<void> {
    auto payload = decodeBody<EnqueueCommandPayload>(r);
    if (!payload) {
      co_await sendJSON(w, 400, errorBody("invalid_request"));
      co_return;
    }
    auto [status, body] = withSession(r.param("id"), [&](RemoteSession& s) {
      CommandResponse response;
      for (const auto& existing : state->commandQueue) {
        if (payload->idempotencyKey && existing.sessionId == s.id &&
            existing.idempotencyKey == payload->idempotencyKey) {
          response.command = existing;
          return std::pair<int, std::string>{200, encodeOrThrow(response)};
        }
      }
      RemoteCommand c;
      c.id = state->newId("cmd_");
      c.sessionId = s.id;
      c.controllerId = s.controllerId;
      c.deviceId = s.deviceId;
      c.type = payload->type;
      c.payload = payload->payload;
      c.status = commandStatus::kQueued;
      c.idempotencyKey = payload->idempotencyKey;
      c.createdAt = now();
      state->commandQueue.push_back(c);
      response.command = c;
      return std::pair<int, std::string>{200, encodeOrThrow(response)};
    });
    co_await sendJSON(w, status, std::move(body));
  });
  router.add("GET", "/v1/agent/commands", [state](Req& r, W& w) -> asio::awaitable<void> {
    auto limitText = r.queryItem("limit");
    std::optional<std::int64_t> limit = limitText ? VantrelSignalSequence::parseCursor(*limitText) : std::int64_t{25};
    if (!limit) {
      co_await sendJSON(w, 400, errorBody("invalid_query"));
      co_return;
    }
    CommandsResponse response;
    {
      std::lock_guard lock(state->mutex);
      for (auto& c : state->commandQueue) {
        if (static_cast<std::int64_t>(response.commands.size()) >= *limit) break;
        if (c.status != commandStatus::kQueued || c.claimedAt) continue;
        c.claimedAt = now();
        response.commands.push_back(c);
      }
    }
    co_await sendJSON(w, 200, encodeOrThrow(response));
  });
  auto findCommand = [state](const std::string& id,
                             const std::function<std::pair<int, std::string>(RemoteCommand&)>& step) {
    std::lock_guard lock(state->mutex);
    for (auto& c : state->commandQueue) {
      if (c.id == id) return step(c);
    }
    return std::pair<int, std::string>{404, errorBody("command_not_found")};
  };
  router.add("POST", "/v1/agent/commands/{id}/complete", [=](Req& r, W& w) -> asio::awaitable<void> {
    auto payload = decodeBody<CompleteCommandPayload>(r);
    if (!payload) {
      co_await sendJSON(w, 400, errorBody("invalid_request"));
      co_return;
    }
    auto [status, body] = findCommand(r.param("id"), [&](RemoteCommand& c) {
      c.status = payload->status;
      c.result = payload->result;
      c.completedAt = now();
      CommandResponse response;
      response.command = c;
      return std::pair<int, std::string>{200, encodeOrThrow(response)};
    });
    co_await sendJSON(w, status, std::move(body));
  });
  router.add("GET", "/v1/controllers/commands/{id}", [=](Req& r, W& w) -> asio::awaitable<void> {
    auto [status, body] = findCommand(r.param("id"), [&](RemoteCommand& c) {
      CommandResponse response;
      response.command = c;
      return std::pair<int, std::string>{200, encodeOrThrow(response)};
    });
    co_await sendJSON(w, status, std::move(body));
  });

  // ---- screen frames ----
  router.add("POST", "/v1/agent/sessions/{id}/screen-frames", [=](Req& r, W& w) -> asio::awaitable<void> {
    auto payload = decodeBody<ScreenFramePayload>(r);
    if (!payload) {
      co_await sendJSON(w, 400, errorBody("invalid_request"));
      co_return;
    }
    auto [status, body] = withSession(r.param("id"), [&](RemoteSession& s) {
      ScreenFrame f;
      f.id = state->newId("frame_");
      f.sessionId = s.id;
      f.deviceId = s.deviceId;
      f.format = payload->format;
      f.contentFormat = payload->contentFormat;
      f.encryption = payload->encryption;
      f.imageBase64 = payload->imageBase64;
      f.width = payload->width;
      f.height = payload->height;
      f.displayWidth = payload->displayWidth;
      f.displayHeight = payload->displayHeight;
      f.byteLength = payload->byteLength;
      f.capturedAt = payload->capturedAt;
      f.receivedAt = now();
      state->frames[s.id] = f;
      ScreenFrameResponse response;
      response.frame = f;
      return std::pair<int, std::string>{200, encodeOrThrow(response)};
    });
    co_await sendJSON(w, status, std::move(body));
  });
  router.add("GET", "/v1/controllers/sessions/{id}/screen/latest", [=](Req& r, W& w) -> asio::awaitable<void> {
    auto [status, body] = withSession(r.param("id"), [&](RemoteSession& s) {
      auto it = state->frames.find(s.id);
      if (it == state->frames.end()) return std::pair<int, std::string>{404, errorBody("screen_frame_not_available")};
      ScreenFrameResponse response;
      response.frame = it->second;
      return std::pair<int, std::string>{200, encodeOrThrow(response)};
    });
    co_await sendJSON(w, status, std::move(body));
  });
}

}  // namespace

// ---- the server ----

struct FakeControlPlane::Runtime {
  asio::io_context context;
  std::unique_ptr<HttpServer> server;
  std::thread thread;
  std::unique_ptr<TestCertificateAuthority> authority;
  std::unique_ptr<TlsFront> tlsFront;
};

FakeControlPlane::FakeControlPlane() : FakeControlPlane(Options{}) {}

FakeControlPlane::FakeControlPlane(Options options)
    : state_(std::make_shared<State>()), runtime_(std::make_unique<Runtime>()) {
  state_->options = options;
  Runtime* runtime = runtime_.get();
  HttpRouter router;
  addRoutes(router, state_);
  HttpHandler routes = router.handler();
  std::weak_ptr<State> weak = state_;
  HttpHandler handler = [weak, routes](HttpServerRequest& request,
                                       HttpResponseWriter& writer) -> asio::awaitable<void> {
    auto state = weak.lock();
    if (!state) co_return;
    std::optional<CannedReply> canned;
    {
      std::lock_guard lock(state->mutex);
      state->recorded.push_back(
          RecordedRequest{request.method, request.path, request.query, request.headers, request.body});
      auto it = state->scripted.find({request.method, request.path});
      if (it != state->scripted.end() && !it->second.empty()) {
        canned = std::move(it->second.front());
        it->second.pop_front();
      }
      state->changed.notify_all();
    }
    if (canned) {
      co_await playCanned(std::move(*canned), writer);
      co_return;
    }
    const std::string_view path = request.path;
    const bool needsToken =
        (path.starts_with("/v1/controllers/") || path.starts_with("/v1/owner/") || path.starts_with("/v1/agent/")) &&
        path != "/v1/owner/status";
    if (needsToken && !hasBearer(request)) {
      co_await sendJSON(writer, 401, errorBody("unauthorized"));
      co_return;
    }
    co_await routes(request, writer);
  };
  HttpServerOptions serverOptions;
  serverOptions.address = "127.0.0.1";
  serverOptions.port = options.port;
  serverOptions.limits.maxBodyBytes = options.maxBodyBytes;
  runtime->server = std::make_unique<HttpServer>(runtime->context.get_executor(), serverOptions, std::move(handler));
  auto bound = runtime->server->start();
  if (!bound) throw std::runtime_error(bound.error());
  runtime->thread = std::thread([context = &runtime->context] {
    auto work = asio::make_work_guard(*context);
    context->run();
  });
  if (options.tls) {
    runtime->authority = std::make_unique<TestCertificateAuthority>();
    runtime->tlsFront = std::make_unique<TlsFront>(*runtime->authority, runtime->server->port());
  }
}

FakeControlPlane::~FakeControlPlane() {
  runtime_->tlsFront.reset();
  runtime_->server->stop();
  runtime_->context.stop();
  runtime_->thread.join();
  // Suspended handlers are destroyed with the context, before the state goes.
  runtime_->server.reset();
  runtime_.reset();
}

std::uint16_t FakeControlPlane::port() const { return runtime_->server->port(); }

std::string FakeControlPlane::baseURL() const {
  if (runtime_->tlsFront) return "https://127.0.0.1:" + std::to_string(runtime_->tlsFront->port());
  return "http://127.0.0.1:" + std::to_string(port());
}

std::string FakeControlPlane::caFile() const {
  return runtime_->authority ? runtime_->authority->caFile().string() : std::string();
}

void FakeControlPlane::enqueue(std::string method, std::string path, CannedReply reply) {
  std::lock_guard lock(state_->mutex);
  state_->scripted[{std::move(method), std::move(path)}].push_back(std::move(reply));
}

std::size_t FakeControlPlane::pendingReplies() const {
  std::lock_guard lock(state_->mutex);
  std::size_t count = 0;
  for (const auto& [key, queue] : state_->scripted) count += queue.size();
  return count;
}

std::vector<RecordedRequest> FakeControlPlane::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->recorded;
}

std::vector<RecordedRequest> FakeControlPlane::requestsTo(std::string_view method, std::string_view path) const {
  std::lock_guard lock(state_->mutex);
  std::vector<RecordedRequest> out;
  for (const auto& r : state_->recorded) {
    if (r.method == method && r.path == path) out.push_back(r);
  }
  return out;
}

void FakeControlPlane::clearRequests() {
  std::lock_guard lock(state_->mutex);
  state_->recorded.clear();
}

bool FakeControlPlane::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->recorded.size() >= count; });
}

std::size_t FakeControlPlane::openEventStreams() const {
  std::lock_guard lock(state_->mutex);
  return state_->openStreams;
}

bool FakeControlPlane::waitForOpenEventStreams(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->openStreams == count; });
}

RemoteSession FakeControlPlane::addPendingSession(JSONObject metadata) {
  std::lock_guard lock(state_->mutex);
  return state_->makeSessionLocked(std::move(metadata), std::string(kHybridTransportMode));
}

std::optional<RemoteSession> FakeControlPlane::session(const std::string& id) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->sessions.find(id);
  if (it == state_->sessions.end()) return std::nullopt;
  return it->second;
}

VantrelSignal FakeControlPlane::addSignal(const std::string& sessionId, std::string sender, std::string type,
                                          JSONObject payload) {
  std::lock_guard lock(state_->mutex);
  const RemoteSession& s = state_->sessions.at(sessionId);
  return state_->addSignalLocked(s, std::move(sender), std::move(type), std::move(payload));
}

std::vector<VantrelSignal> FakeControlPlane::signals(const std::string& sessionId) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->signalsBySession.find(sessionId);
  return it == state_->signalsBySession.end() ? std::vector<VantrelSignal>{} : it->second;
}

std::vector<RemoteCommand> FakeControlPlane::commands() const {
  std::lock_guard lock(state_->mutex);
  return state_->commandQueue;
}

std::optional<ScreenFrame> FakeControlPlane::latestFrame(const std::string& sessionId) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->frames.find(sessionId);
  if (it == state_->frames.end()) return std::nullopt;
  return it->second;
}

RemoteSession FakeControlPlane::addActiveSession(JSONObject metadata, std::string createdAt,
                                                 std::optional<std::string> acceptedAt) {
  std::lock_guard lock(state_->mutex);
  RemoteSession s = state_->makeSessionLocked(std::move(metadata), std::string(kHybridTransportMode));
  s.status = std::string(sessionStatus::kActive);
  s.createdAt = std::move(createdAt);
  s.acceptedAt = std::move(acceptedAt);
  state_->sessions[s.id] = s;
  return s;
}

RemoteCommand FakeControlPlane::addCommand(const std::string& sessionId, std::string type, JSONObject payload) {
  std::lock_guard lock(state_->mutex);
  const RemoteSession& s = state_->sessions.at(sessionId);
  RemoteCommand c;
  c.id = state_->newId("cmd_");
  c.sessionId = s.id;
  c.controllerId = s.controllerId;
  c.deviceId = s.deviceId;
  c.type = std::move(type);
  c.payload = std::move(payload);
  c.status = std::string(commandStatus::kQueued);
  c.createdAt = now();
  state_->commandQueue.push_back(c);
  return c;
}

bool FakeControlPlane::closeEnrollment(const std::string& code, const std::string& status) {
  std::lock_guard lock(state_->mutex);
  for (auto& [id, e] : state_->enrollments) {
    if (e.code != code) continue;
    e.request["status"] = jsonText(status);
    return true;
  }
  return false;
}

bool FakeControlPlane::approveEnrollment(const std::string& code) {
  std::lock_guard lock(state_->mutex);
  for (auto& [id, e] : state_->enrollments) {
    if (e.code != code) continue;
    e.request["status"] = jsonText("approved");
    e.request["approvedAt"] = jsonText(now());
    e.request["deviceId"] = jsonText(FakeControlPlane::kDeviceId);
    e.agentToken = "agent_token_" + id;
    return true;
  }
  return false;
}

bool FakeControlPlane::isNativeSession(const std::string& token) const {
  std::lock_guard lock(state_->mutex);
  return state_->nativeSessions.count(token) > 0;
}

void FakeControlPlane::addPlainAccountSession(const std::string& token, AccountHolder holder) {
  std::lock_guard lock(state_->mutex);
  state_->plainAccountSessions[token] = std::move(holder);
}

void FakeControlPlane::addOwnerDevice(Device device) {
  std::lock_guard lock(state_->mutex);
  state_->ownerDevices.push_back(std::move(device));
}

void FakeControlPlane::setOwnerExists(bool exists) {
  std::lock_guard lock(state_->mutex);
  state_->ownerExists = exists;
}

void FakeControlPlane::closeEventStreams(std::string reason) {
  std::lock_guard lock(state_->mutex);
  ++state_->closeGeneration;
  state_->closeReason = std::move(reason);
}

}  // namespace vantrel::test

// The API client over the curl transport against the fake control plane on
// 127.0.0.1: what actually reaches a server (line, headers, body, proof),
// how real replies of every status family come back, the page bound and the
// page-size halving over real sockets.
#include <gtest/gtest.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <cctype>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/api/APIClient.h"
#include "core/concurrency/ManualClock.h"
#include "core/identity/LocalPairingRequestProof.h"
#include "core/util/Text.h"
#include "platform/http/CurlTransport.h"
#include "tests/support/AsyncTest.h"
#include "tests/support/FakeControlPlane.h"
#include "tests/support/HttpRuntime.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using test::CannedReply;
using test::FakeControlPlane;
using test::RecordedRequest;
using test::runAsync;

constexpr const char* kToken = "agent-token";
constexpr std::size_t kPageBound = VantrelSignalTransportPolicy::maxPageResponseBytes;

// ---- reply summaries, so rows of different reply types fit one table ----

std::string describe(const RemoteSession& s) { return "session " + s.id + " " + s.status; }
std::string describe(const SessionResponse& r) { return describe(r.session); }
std::string describe(const SessionsResponse& r) {
  std::string out = "sessions [";
  for (std::size_t i = 0; i < r.sessions.size(); ++i) out += (i ? "," : "") + r.sessions[i].id;
  return out + "]";
}
std::string describe(const TransportConfigResponse& r) {
  return "transport " + r.mode + "/" + r.fallbackMode + " " + std::to_string(r.iceServers.size()) + " ice";
}
std::string describe(const RemoteCommand& c) { return "command " + c.id + " " + c.status; }
std::string describe(const CommandResponse& r) { return describe(r.command); }
std::string describe(const CommandsResponse& r) {
  std::string out = "commands [";
  for (std::size_t i = 0; i < r.commands.size(); ++i) out += (i ? "," : "") + r.commands[i].id;
  return out + "]";
}
std::string describe(const ScreenFrame& f) { return "frame " + f.id + " " + f.format + " " + f.imageBase64; }
std::string describe(const ScreenFrameResponse& r) { return describe(r.frame); }
std::string describe(const VantrelSignal& s) {
  return "signal " + std::to_string(s.sequence) + " " + s.sender + " " + s.type;
}
std::string describe(const std::vector<VantrelSignal>& signals) {
  std::string out = "signals [";
  for (std::size_t i = 0; i < signals.size(); ++i) out += (i ? "," : "") + std::to_string(signals[i].sequence);
  return out + "]";
}

std::string failureText(const ControlPlaneError& error) {
  if (const auto* api = error.apiError(); api && api->kind() == VantrelAPIError::Kind::httpStatus)
    return "HTTP " + std::to_string(api->statusCode()) + " " + api->message();
  return error.description();
}

template <class T>
std::string run(asio::awaitable<Result<T, ControlPlaneError>> task) {
  auto result = runAsync(std::move(task));
  if (!result.ok()) return failureText(result.error());
  return describe(*result);
}

std::size_t headerCount(const RecordedRequest& request, std::string_view name) {
  std::size_t count = 0;
  for (const auto& header : request.headers) {
    if (header.name.size() == name.size() &&
        std::equal(header.name.begin(), header.name.end(), name.begin(),
                   [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
      ++count;
  }
  return count;
}

// ---- every session, command and signal operation, in an order the fake's
// state follows (its ids count up from 1 across sessions, commands, frames
// and signals) ----

struct OperationRow {
  const char* name;
  std::string (*call)(VantrelAPIClient& client);
  const char* method;
  const char* path;   // as the server received it, escapes kept
  const char* query;  // raw
  const char* body;   // exact JSON text; null: none and no content-type
  const char* reply;  // summary of the decoded reply, or of the failure
};

ScreenFramePayload framePayload() {
  ScreenFramePayload payload;
  payload.format = "jpeg";
  payload.imageBase64 = "AAAA";
  payload.width = 640;
  payload.height = 400;
  payload.capturedAt = "2026-01-01T00:00:00Z";
  return payload;
}

const OperationRow kOperationRows[] = {
    {"createSession",
     [](VantrelAPIClient& c) {
       JSONObject metadata{{"note", JSONValue::string("live")}};
       return run(c.createSession(kToken, CreateSessionPayload{"device_1", "hybrid", metadata}));
     },
     "POST", "/v1/controllers/sessions", "",
     R"({"deviceId":"device_1","transportMode":"hybrid","metadata":{"note":"live"}})", "session session_1 pending"},
    {"controllerSession", [](VantrelAPIClient& c) { return run(c.controllerSession(kToken, "session_1")); }, "GET",
     "/v1/controllers/sessions/session_1", "", nullptr, "session session_1 pending"},
    {"pendingAgentSessions", [](VantrelAPIClient& c) { return run(c.pendingAgentSessions(kToken)); }, "GET",
     "/v1/agent/sessions/pending", "", nullptr, "sessions [session_1]"},
    {"acceptAgentSession",
     [](VantrelAPIClient& c) {
       JSONObject metadata{{"transport", JSONValue::string("webrtc")}};
       return run(c.acceptAgentSession(kToken, "session_1", metadata));
     },
     "POST", "/v1/agent/sessions/session_1/accept", "", R"({"metadata":{"transport":"webrtc"}})",
     "session session_1 active"},
    {"activeAgentSessions", [](VantrelAPIClient& c) { return run(c.activeAgentSessions(kToken)); }, "GET",
     "/v1/agent/sessions/active", "", nullptr, "sessions [session_1]"},
    {"controllerSessionTransport",
     [](VantrelAPIClient& c) { return run(c.controllerSessionTransport(kToken, "session_1")); }, "GET",
     "/v1/controllers/sessions/session_1/transport", "", nullptr, "transport hybrid/relay 1 ice"},
    {"agentSessionTransport", [](VantrelAPIClient& c) { return run(c.agentSessionTransport(kToken, "session_1")); },
     "GET", "/v1/agent/sessions/session_1/transport", "", nullptr, "transport hybrid/relay 1 ice"},
    {"enqueueCommand",
     [](VantrelAPIClient& c) {
       return run(c.enqueueCommand(kToken, "session_1", EnqueueCommandPayload{"encrypted_command", {}, "key-1"}));
     },
     "POST", "/v1/controllers/sessions/session_1/commands", "",
     R"({"type":"encrypted_command","payload":{},"idempotencyKey":"key-1"})", "command cmd_2 queued"},
    {"agentCommands", [](VantrelAPIClient& c) { return run(c.agentCommands(kToken, 5)); }, "GET", "/v1/agent/commands",
     "limit=5", nullptr, "commands [cmd_2]"},
    {"completeCommand",
     [](VantrelAPIClient& c) {
       JSONObject result{{"ok", JSONValue::boolean(true)}};
       return run(c.completeCommand(kToken, "cmd_2", "succeeded", result));
     },
     "POST", "/v1/agent/commands/cmd_2/complete", "", R"({"status":"succeeded","result":{"ok":true}})",
     "command cmd_2 succeeded"},
    {"controllerCommand", [](VantrelAPIClient& c) { return run(c.controllerCommand(kToken, "cmd_2")); }, "GET",
     "/v1/controllers/commands/cmd_2", "", nullptr, "command cmd_2 succeeded"},
    {"uploadScreenFrame",
     [](VantrelAPIClient& c) { return run(c.uploadScreenFrame(kToken, "session_1", framePayload())); }, "POST",
     "/v1/agent/sessions/session_1/screen-frames", "",
     R"({"format":"jpeg","imageBase64":"AAAA","width":640,"height":400,"displayWidth":0,"displayHeight":0,"byteLength":0,"capturedAt":"2026-01-01T00:00:00Z"})",
     "frame frame_3 jpeg AAAA"},
    {"latestScreenFrame", [](VantrelAPIClient& c) { return run(c.latestScreenFrame(kToken, "session_1")); }, "GET",
     "/v1/controllers/sessions/session_1/screen/latest", "", nullptr, "frame frame_3 jpeg AAAA"},
    {"sendControllerSignal",
     [](VantrelAPIClient& c) {
       JSONObject payload{{"sdp", JSONValue::string("v=0")}};
       return run(c.sendControllerSignal(kToken, "session_1", "offer", payload));
     },
     "POST", "/v1/controllers/sessions/session_1/signals", "", R"({"type":"offer","payload":{"sdp":"v=0"}})",
     "signal 1 controller offer"},
    {"sendAgentSignal", [](VantrelAPIClient& c) { return run(c.sendAgentSignal(kToken, "session_1", "answer", {})); },
     "POST", "/v1/agent/sessions/session_1/signals", "", R"({"type":"answer","payload":{}})", "signal 2 agent answer"},
    {"agentSignals", [](VantrelAPIClient& c) { return run(c.agentSignals(kToken, "session_1", 0)); }, "GET",
     "/v1/agent/sessions/session_1/signals", "after=0&limit=100", nullptr, "signals [1,2]"},
    {"controllerSignals", [](VantrelAPIClient& c) { return run(c.controllerSignals(kToken, "session_1", 1)); }, "GET",
     "/v1/controllers/sessions/session_1/signals", "after=1&limit=100", nullptr, "signals [2]"},
    {"endAgentSession", [](VantrelAPIClient& c) { return run(c.endAgentSession(kToken, "session_1", "host_quit")); },
     "POST", "/v1/agent/sessions/session_1/end", "", R"({"reason":"host_quit"})", "session session_1 ended"},
    {"endControllerSessionWithoutReasonSendsEmptyObject",
     [](VantrelAPIClient& c) { return run(c.endControllerSession(kToken, "session_1", std::nullopt)); }, "POST",
     "/v1/controllers/sessions/session_1/end", "", "{}", "session session_1 ended"},
    // Hostile ids reach the server as one escaped segment of their own
    // endpoint; the fake's router decodes them back and finds nothing.
    {"dotDotSlashIdStaysOneSegment", [](VantrelAPIClient& c) { return run(c.controllerSession(kToken, "../x")); },
     "GET", "/v1/controllers/sessions/..%2Fx", "", nullptr, R"(HTTP 404 {"error":"session_not_found"})"},
    {"questionMarkIdStartsNoQuery", [](VantrelAPIClient& c) { return run(c.controllerCommand(kToken, "a?b")); }, "GET",
     "/v1/controllers/commands/a%3Fb", "", nullptr, R"(HTTP 404 {"error":"command_not_found"})"},
    {"bareDotDotIdIsNotNormalisedAway", [](VantrelAPIClient& c) { return run(c.agentSessionTransport(kToken, "..")); },
     "GET", "/v1/agent/sessions/%2E%2E/transport", "", nullptr, R"(HTTP 404 {"error":"session_not_found"})"},
    {"hostileIdInAPost", [](VantrelAPIClient& c) { return run(c.sendAgentSignal(kToken, "../x#y", "ice", {})); },
     "POST", "/v1/agent/sessions/..%2Fx%23y/signals", "", R"({"type":"ice","payload":{}})",
     R"(HTTP 404 {"error":"session_not_found"})"},
};

TEST(APIClientLive, EveryOperationReachesTheServerAsBuiltAndDecodesItsReply) {
  FakeControlPlane fake;
  auto transport = std::make_shared<CurlTransport>(test::httpRuntime());
  VantrelAPIClient client(fake.baseURL(), transport);

  std::size_t index = 0;
  for (const auto& row : kOperationRows) {
    SCOPED_TRACE(row.name);
    fake.clearRequests();
    EXPECT_EQ(row.call(client), row.reply);
    // One request each: nothing retried, nothing followed.
    auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1u) << "row " << index;
    const RecordedRequest& request = requests.front();
    EXPECT_EQ(request.method, row.method);
    EXPECT_EQ(request.path, row.path);
    EXPECT_EQ(request.query, row.query);
    EXPECT_EQ(request.body, row.body ? row.body : "");
    // curl's own defaults must not add a second accept or content-type.
    ASSERT_EQ(headerCount(request, "accept"), 1u);
    EXPECT_EQ(*request.header("accept"), "application/json");
    ASSERT_EQ(headerCount(request, "authorization"), 1u);
    EXPECT_EQ(*request.header("authorization"), std::string("Bearer ") + kToken);
    if (row.body) {
      ASSERT_EQ(headerCount(request, "content-type"), 1u);
      EXPECT_EQ(*request.header("content-type"), "application/json");
    } else {
      EXPECT_EQ(headerCount(request, "content-type"), 0u);
    }
    EXPECT_EQ(request.header(VantrelLocalPairingRequestProof::proofHeader), nullptr);
    ++index;
  }
  // The decoded replies are the fake's own records.
  auto session = runAsync(client.controllerSession(kToken, "session_1"));
  ASSERT_TRUE(session.ok());
  EXPECT_EQ(*session, fake.session("session_1"));
  auto signals = runAsync(client.agentSignals(kToken, "session_1", 0));
  ASSERT_TRUE(signals.ok());
  EXPECT_EQ(*signals, fake.signals("session_1"));
}

// ---- signed requests with a sealed local token ----

TEST(APIClientLive, SealedLocalTokenSignsWhatTheHostReceives) {
  FakeControlPlane fake;
  const RemoteSession session = fake.addPendingSession();
  ManualClock clock;
  const DeviceIdentity identity = DeviceIdentity::generate();
  VantrelAPIClient client(fake.baseURL(), std::make_shared<CurlTransport>(test::httpRuntime()), identity, clock);
  const std::string token = "local.v2.KEY.CHALLENGE.SEALED";

  JSONObject payload{{"candidate", JSONValue::string("a b/c?d")}};
  EXPECT_EQ(run(client.sendControllerSignal(token, session.id, "ice", payload)), "signal 1 controller ice");
  EXPECT_EQ(run(client.controllerSignals(token, session.id, 0)), "signals [1]");
  EXPECT_EQ(run(client.controllerSession(token, "a?b c")), R"(HTTP 404 {"error":"session_not_found"})");
  EXPECT_EQ(run(client.endControllerSession(token, session.id, std::nullopt)), "session " + session.id + " ended");

  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[2].path, "/v1/controllers/sessions/a%3Fb%20c");
  std::vector<std::string> nonces;
  for (const auto& request : requests) {
    SCOPED_TRACE(request.method + " " + request.path);
    const std::string* nonce = request.header(VantrelLocalPairingRequestProof::nonceHeader);
    const std::string* issuedAt = request.header(VantrelLocalPairingRequestProof::issuedAtHeader);
    const std::string* proof = request.header(VantrelLocalPairingRequestProof::proofHeader);
    ASSERT_TRUE(nonce && issuedAt && proof);
    EXPECT_EQ(*request.header("authorization"), "Bearer " + token);
    EXPECT_EQ(*issuedAt, "1767225600");  // the manual clock's 2026-01-01T00:00:00Z
    EXPECT_TRUE(VantrelLocalPairingRequestProof::isCanonicalNonce(*nonce));
    nonces.push_back(*nonce);

    // The host's check over the request line and body as they arrived.
    const std::string target = request.query.empty() ? request.path : request.path + "?" + request.query;
    EXPECT_TRUE(VantrelLocalPairingRequestProof::verify(request.method, target, token, request.body, *nonce, *issuedAt,
                                                        *proof, identity.rawPublicKey()));
    // The proof binds each part: another body, target or key fails.
    EXPECT_FALSE(VantrelLocalPairingRequestProof::verify(request.method, target, token, request.body + " ", *nonce,
                                                         *issuedAt, *proof, identity.rawPublicKey()));
    EXPECT_FALSE(VantrelLocalPairingRequestProof::verify(request.method, target + "x", token, request.body, *nonce,
                                                         *issuedAt, *proof, identity.rawPublicKey()));
    EXPECT_FALSE(VantrelLocalPairingRequestProof::verify(request.method, target, token, request.body, *nonce, *issuedAt,
                                                         *proof, DeviceIdentity::generate().rawPublicKey()));
  }
  std::sort(nonces.begin(), nonces.end());
  EXPECT_EQ(std::unique(nonces.begin(), nonces.end()), nonces.end()) << "a nonce was reused";

  // Without an identity nothing reaches the server.
  VantrelAPIClient withoutIdentity(fake.baseURL(), std::make_shared<CurlTransport>(test::httpRuntime()));
  fake.clearRequests();
  auto refused = runAsync(withoutIdentity.controllerSession("direct.v2.KEY.CHALLENGE.SEALED", session.id));
  ASSERT_FALSE(refused.ok());
  ASSERT_TRUE(refused.error().apiError());
  EXPECT_EQ(refused.error().apiError()->kind(), VantrelAPIError::Kind::missingControllerRequestIdentity);
  EXPECT_TRUE(fake.requests().empty());
}

// ---- one client used from several threads at once ----

asio::awaitable<void> postSignals(VantrelAPIClient client, std::string sessionId, int count,
                                  std::vector<std::int64_t>* sequences) {
  for (int i = 0; i < count; ++i) {
    auto signal = co_await client.sendAgentSignal(kToken, sessionId, "ice", {});
    sequences->push_back(signal.ok() ? signal->sequence : -1);
  }
}

TEST(APIClientLive, CopiesOfOneClientPostConcurrentlyFromSeveralThreads) {
  FakeControlPlane fake;
  const RemoteSession session = fake.addPendingSession();
  VantrelAPIClient client(fake.baseURL(), std::make_shared<CurlTransport>(test::httpRuntime()));

  constexpr int kThreads = 3, kTasks = 4, kEach = 5;
  std::vector<std::vector<std::int64_t>> sequences(kThreads * kTasks);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      asio::io_context context;
      for (int k = 0; k < kTasks; ++k)
        asio::co_spawn(context, postSignals(client, session.id, kEach, &sequences[t * kTasks + k]), asio::detached);
      context.run();
    });
  }
  for (auto& thread : threads) thread.join();

  std::vector<std::int64_t> all;
  for (const auto& list : sequences) {
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
    all.insert(all.end(), list.begin(), list.end());
  }
  std::sort(all.begin(), all.end());
  std::vector<std::int64_t> expected(kThreads * kTasks * kEach);
  for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<std::int64_t>(i) + 1;
  EXPECT_EQ(all, expected);
  EXPECT_EQ(fake.signals(session.id).size(), expected.size());
}

// ---- status families ----

enum class Expect { decoded, decodingError, httpStatus };

struct StatusRow {
  int status;
  std::vector<HttpHeader> headers;
  std::string body;
  Expect expect;
  const char* description;                   // errorDescription for httpStatus rows
  std::optional<std::string> serverMessage;  // httpStatus rows
  const char* reason;
};

std::string sessionBody() {
  RemoteSession s{"ses_s",  "owner_1", "controller_1",         "device_1", "active",
                  "hybrid", {},        "2026-01-01T00:00:00Z", {},         {}};
  return *json::encode(SessionResponse{s});
}

const StatusRow kStatusRows[] = {
    {200, {}, sessionBody(), Expect::decoded, nullptr, std::nullopt, "success decodes"},
    {299, {}, sessionBody(), Expect::decoded, nullptr, std::nullopt, "the top of the 2xx family decodes"},
    {204, {}, "", Expect::decodingError, nullptr, std::nullopt, "an empty 2xx body is the decoder's error"},
    {301,
     {{"Location", "/v1/controllers/sessions/elsewhere"}},
     "",
     Expect::httpStatus,
     "HTTP 301. The route request failed.",
     std::nullopt,
     "a redirect is an error, never followed"},
    {400,
     {},
     R"({"error":"invalid_request"})",
     Expect::httpStatus,
     "HTTP 400. The request was not accepted.",
     "invalid_request",
     "client error with a server message"},
    {401,
     {},
     R"({"error":"unauthorized"})",
     Expect::httpStatus,
     "HTTP 401. Sign in or pair this device again.",
     "unauthorized",
     "401 has its own text"},
    {403,
     {},
     R"({"error":""})",
     Expect::httpStatus,
     "HTTP 403. This controller is not allowed to use that route.",
     std::nullopt,
     "an empty error text is no server message"},
    {404,
     {{"Content-Type", "text/html"}},
     "<html><body>Not here</body></html>",
     Expect::httpStatus,
     "HTTP 404. The route endpoint was not found.",
     std::nullopt,
     "an HTML body is kept but is no server message"},
    {408, {}, "", Expect::httpStatus, "HTTP 408. The route service timed out.", std::nullopt, "408"},
    {409,
     {},
     R"({"error":"session_conflict","detail":1})",
     Expect::httpStatus,
     "HTTP 409. The route state changed; refresh and try again.",
     "session_conflict",
     "409 with extra keys"},
    {426,
     {},
     R"({"error":"upgrade_required"})",
     Expect::httpStatus,
     "HTTP 426. Update Vantrel before using this Host.",
     "upgrade_required",
     "426 is not folded into the 4xx text"},
    {429,
     {},
     R"({"error":"rate_limited"})",
     Expect::httpStatus,
     "HTTP 429. Too many requests; wait a moment and try again.",
     "rate_limited",
     "429"},
    {450,
     {},
     "plain words",
     Expect::httpStatus,
     "HTTP 450. The route request failed.",
     std::nullopt,
     "an unlisted 4xx"},
    {500,
     {},
     std::string("{\"error\":\"\xff\xfe\"}"),
     Expect::httpStatus,
     "HTTP 500. The route service returned an error.",
     std::nullopt,
     "a body that is not UTF-8 becomes an empty message"},
    {503,
     {},
     R"({"error":"maintenance"})",
     Expect::httpStatus,
     "HTTP 503. The route service returned an error.",
     "maintenance",
     "any 5xx"},
};

TEST(APIClientLive, StatusFamiliesComeBackWithTheirTextsAndServerMessages) {
  FakeControlPlane fake;
  VantrelAPIClient client(fake.baseURL(), std::make_shared<CurlTransport>(test::httpRuntime()));
  const std::string path = "/v1/controllers/sessions/ses_s";
  for (const auto& row : kStatusRows) {
    SCOPED_TRACE(std::to_string(row.status) + ": " + row.reason);
    CannedReply reply = CannedReply::json(row.status, row.body);
    if (!row.headers.empty()) reply.headers = row.headers;
    fake.enqueue("GET", path, reply);
    fake.clearRequests();
    auto result = runAsync(client.controllerSession(kToken, "ses_s"));
    switch (row.expect) {
      case Expect::decoded:
        ASSERT_TRUE(result.ok()) << result.error().description();
        EXPECT_EQ(result->id, "ses_s");
        break;
      case Expect::decodingError:
        ASSERT_FALSE(result.ok());
        EXPECT_TRUE(result.error().decodingError()) << result.error().description();
        break;
      case Expect::httpStatus: {
        ASSERT_FALSE(result.ok());
        const VantrelAPIError* api = result.error().apiError();
        ASSERT_TRUE(api) << result.error().description();
        ASSERT_EQ(api->kind(), VantrelAPIError::Kind::httpStatus);
        EXPECT_EQ(api->statusCode(), row.status);
        EXPECT_EQ(api->message(), isValidUTF8(row.body) ? row.body : "");
        EXPECT_EQ(api->errorDescription(), row.description);
        EXPECT_EQ(api->serverMessage(), row.serverMessage);
        break;
      }
    }
    EXPECT_EQ(fake.requests().size(), 1u) << "retried or redirected";
  }
  EXPECT_TRUE(fake.requestsTo("GET", "/v1/controllers/sessions/elsewhere").empty());
  EXPECT_EQ(fake.pendingReplies(), 0u);
}

TEST(APIClientLive, TheFakesOwnRefusalsReadAsTheirStatus) {
  FakeControlPlane fake;
  VantrelAPIClient client(fake.baseURL(), std::make_shared<CurlTransport>(test::httpRuntime()));
  // An empty token sends a bare "Bearer ", which the fake does not accept.
  auto refused = runAsync(client.pendingAgentSessions(""));
  ASSERT_FALSE(refused.ok());
  ASSERT_TRUE(refused.error().apiError());
  EXPECT_EQ(refused.error().apiError()->errorDescription(), "HTTP 401. Sign in or pair this device again.");
  EXPECT_EQ(refused.error().apiError()->serverMessage(), "unauthorized");

  // A dropped connection is the transport's failure, passed on unwrapped.
  fake.enqueue("GET", "/v1/agent/sessions/active", CannedReply::dropped());
  VantrelAPIClient fresh(fake.baseURL(), std::make_shared<CurlTransport>(test::httpRuntime()));
  auto lost = runAsync(fresh.activeAgentSessions(kToken));
  ASSERT_FALSE(lost.ok());
  ASSERT_TRUE(lost.error().transferError()) << lost.error().description();
  EXPECT_EQ(lost.error().transferError()->kind, TransferError::Kind::connectionLost);
}

// ---- the 1 MiB page bound over a real transfer ----

struct BoundRow {
  std::size_t bytes;
  bool chunked;  // no Content-Length: only the delivered count can refuse it
  bool accepted;
  const char* reason;
};

const BoundRow kBoundRows[] = {
    {kPageBound, false, true, "exactly the bound, announced"},
    {kPageBound + 1, false, false, "one byte over, announced"},
    {kPageBound, true, true, "exactly the bound, chunked"},
    {kPageBound + 1, true, false, "one byte over, chunked"},
};

TEST(APIClientLive, BoundedDataTakesExactlyOneMebibyteAndRefusesOneByteMore) {
  FakeControlPlane fake;
  VantrelAPIClient client(fake.baseURL(), std::make_shared<CurlTransport>(test::httpRuntime()));
  const std::string path = "/v1/agent/sessions/ses_big/signals";
  for (const auto& row : kBoundRows) {
    SCOPED_TRACE(row.reason);
    const std::string body(row.bytes, 'x');
    if (row.chunked) {
      CannedReply reply = CannedReply::eventStream({{0ms, body.substr(0, 300'000)}, {0ms, body.substr(300'000)}});
      fake.enqueue("GET", path, reply);
    } else {
      fake.enqueue("GET", path, CannedReply::json(200, body));
    }
    auto request = client.makeRequest("GET", path, kToken, {}, {}, std::nullopt, kAcceptJSON);
    ASSERT_TRUE(request.ok());
    auto reply = runAsync(client.boundedData(*request, kPageBound));
    if (row.accepted) {
      ASSERT_TRUE(reply.ok()) << reply.error().description();
      EXPECT_EQ(reply->status, 200);
      EXPECT_EQ(reply->body.size(), row.bytes);
      EXPECT_EQ(reply->body, body);
    } else {
      ASSERT_FALSE(reply.ok());
      ASSERT_TRUE(reply.error().apiError()) << reply.error().description();
      EXPECT_EQ(reply.error().apiError()->kind(), VantrelAPIError::Kind::responseTooLarge);
      EXPECT_EQ(reply.error().apiError()->errorDescription(),
                "The API response exceeded the 1048576-byte safety limit.");
    }
  }
}

// ---- page-size halving against the fake ----

std::vector<std::string> requestedLimits(const FakeControlPlane& fake, const std::string& path) {
  std::vector<std::string> limits;
  for (const auto& request : fake.requestsTo("GET", path)) limits.push_back(request.queryItem("limit").value_or("-"));
  return limits;
}

TEST(APIClientLive, OversizedPagesHalveTheLimitFromAHundredToOne) {
  FakeControlPlane fake;
  const RemoteSession session = fake.addPendingSession();
  fake.addSignal(session.id, "controller", "offer", {});
  fake.addSignal(session.id, "controller", "ice", {});
  VantrelAPIClient client(fake.baseURL(), std::make_shared<CurlTransport>(test::httpRuntime()));
  const std::string path = "/v1/agent/sessions/" + session.id + "/signals";
  const std::string oversized(kPageBound + 1, ' ');

  // Six oversized pages, then the fake's own page of one signal.
  for (int i = 0; i < 6; ++i) fake.enqueue("GET", path, CannedReply::json(200, oversized));
  EXPECT_EQ(run(client.agentSignals(kToken, session.id, 0)), "signals [1]");
  EXPECT_EQ(requestedLimits(fake, path), (std::vector<std::string>{"100", "50", "25", "12", "6", "3", "1"}));
  for (const auto& request : fake.requestsTo("GET", path)) EXPECT_EQ(request.queryItem("after"), "0");
  // A full page keeps the small limit; a short one returns it to 100.
  EXPECT_EQ(client.signalPageSize().currentLimit(), 1);
  EXPECT_EQ(run(client.agentSignals(kToken, session.id, 1)), "signals [2]");
  EXPECT_EQ(client.signalPageSize().currentLimit(), 1);
  EXPECT_EQ(run(client.controllerSignals(kToken, session.id, 2)), "signals []");
  EXPECT_EQ(client.signalPageSize().currentLimit(), 100);

  // Still oversized at one signal: the read fails with the bound.
  fake.clearRequests();
  for (int i = 0; i < 7; ++i) fake.enqueue("GET", path, CannedReply::json(200, oversized));
  EXPECT_EQ(run(client.agentSignals(kToken, session.id, 0)),
            "The API response exceeded the 1048576-byte safety limit.");
  EXPECT_EQ(requestedLimits(fake, path), (std::vector<std::string>{"100", "50", "25", "12", "6", "3", "1"}));
  EXPECT_EQ(fake.pendingReplies(), 0u);
}

}  // namespace
}  // namespace vantrel

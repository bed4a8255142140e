#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/api/APIClient.h"
#include "core/api/ReceivedBounds.h"
#include "core/concurrency/ManualClock.h"
#include "core/encoding/Base64.h"
#include "core/identity/LocalPairingRequestProof.h"
#include "tests/core/api/ScriptedHttpTransport.h"

namespace vantrel {
namespace {

using testing::encoded;
using testing::headerValue;
using testing::kBase;
using testing::outcome;
using testing::runAwaitable;
using testing::ScriptedHttpTransport;

constexpr const char* kToken = "agent-token";

RemoteSession sampleSession() {
  return RemoteSession{"ses_1", "own_1", "ctl_1", "dev_1", "active", "hybrid", {}, "2026-01-01T00:00:00Z", {}, {}};
}

RemoteCommand sampleCommand() {
  RemoteCommand command;
  command.id = "cmd_1";
  command.sessionId = "ses_1";
  command.controllerId = "ctl_1";
  command.deviceId = "dev_1";
  command.type = "encrypted_command";
  command.status = "queued";
  command.createdAt = "2026-01-01T00:00:00Z";
  return command;
}

ScreenFrame sampleFrame() {
  ScreenFrame frame;
  frame.id = "frm_1";
  frame.sessionId = "ses_1";
  frame.deviceId = "dev_1";
  frame.format = "jpeg+a256gcm";
  frame.imageBase64 = "AAAA";
  frame.capturedAt = "2026-01-01T00:00:00Z";
  frame.receivedAt = "2026-01-01T00:00:01Z";
  return frame;
}

VantrelSignal sampleSignal(std::int64_t sequence, std::string type = "offer") {
  return VantrelSignal{sequence,     "sig_" + std::to_string(sequence),
                       "ses_1",      "own_1",
                       "ctl_1",      "dev_1",
                       "controller", std::move(type),
                       {},           "2026-01-01T00:00:00Z"};
}

std::string sessionReply() { return encoded(SessionResponse{sampleSession()}); }
std::string commandReply() { return encoded(CommandResponse{sampleCommand()}); }
std::string transportReply() { return R"({"mode":"webrtc","fallbackMode":"jpeg","iceServers":[],"relays":[]})"; }

// Runs an operation and keeps only whether it failed, so rows of different
// reply types fit one table.
using Invoke = std::function<std::optional<ControlPlaneError>(VantrelAPIClient&, const std::string& token)>;

struct OperationRow {
  const char* name;
  Invoke invoke;
  const char* method;
  const char* url;
  std::optional<std::string> body;  // exact JSON text; none: no body, no content-type
  std::string reply;
};

// Every operation the client sends through the exchange: the recorded request
// must carry exactly the method, URL and body of its row.
const std::vector<OperationRow>& operationRows() {
  static const std::vector<OperationRow> rows = {
      {"createSession",
       [](VantrelAPIClient& c, const std::string& t) {
         return outcome(c.createSession(t, CreateSessionPayload{"dev_1", "hybrid", {}}));
       },
       "POST", "https://api.test/v1/controllers/sessions",
       R"({"deviceId":"dev_1","transportMode":"hybrid","metadata":{}})", sessionReply()},
      {"controllerSession",
       [](VantrelAPIClient& c, const std::string& t) { return outcome(c.controllerSession(t, "ses_1")); }, "GET",
       "https://api.test/v1/controllers/sessions/ses_1", std::nullopt, sessionReply()},
      {"endControllerSessionWithReason",
       [](VantrelAPIClient& c, const std::string& t) {
         return outcome(c.endControllerSession(t, "ses_1", "controller_reset"));
       },
       "POST", "https://api.test/v1/controllers/sessions/ses_1/end", R"({"reason":"controller_reset"})",
       sessionReply()},
      {"endControllerSessionWithoutReasonSendsEmptyObject",
       [](VantrelAPIClient& c, const std::string& t) {
         return outcome(c.endControllerSession(t, "ses_1", std::nullopt));
       },
       "POST", "https://api.test/v1/controllers/sessions/ses_1/end", "{}", sessionReply()},
      {"controllerSessionTransport",
       [](VantrelAPIClient& c, const std::string& t) { return outcome(c.controllerSessionTransport(t, "ses_1")); },
       "GET", "https://api.test/v1/controllers/sessions/ses_1/transport", std::nullopt, transportReply()},
      {"controllerCommand",
       [](VantrelAPIClient& c, const std::string& t) { return outcome(c.controllerCommand(t, "cmd_1")); }, "GET",
       "https://api.test/v1/controllers/commands/cmd_1", std::nullopt, commandReply()},
      {"latestScreenFrame",
       [](VantrelAPIClient& c, const std::string& t) { return outcome(c.latestScreenFrame(t, "ses_1")); }, "GET",
       "https://api.test/v1/controllers/sessions/ses_1/screen/latest", std::nullopt,
       encoded(ScreenFrameResponse{sampleFrame()})},
      {"enqueueCommand",
       [](VantrelAPIClient& c, const std::string& t) {
         return outcome(c.enqueueCommand(t, "ses_1", EnqueueCommandPayload{"encrypted_command", {}, "key-1"}));
       },
       "POST", "https://api.test/v1/controllers/sessions/ses_1/commands",
       R"({"type":"encrypted_command","payload":{},"idempotencyKey":"key-1"})", commandReply()},
      {"pendingAgentSessions",
       [](VantrelAPIClient& c, const std::string& t) { return outcome(c.pendingAgentSessions(t)); }, "GET",
       "https://api.test/v1/agent/sessions/pending", std::nullopt, R"({"sessions":[]})"},
      {"activeAgentSessions",
       [](VantrelAPIClient& c, const std::string& t) { return outcome(c.activeAgentSessions(t)); }, "GET",
       "https://api.test/v1/agent/sessions/active", std::nullopt, R"({"sessions":[]})"},
      {"agentSessionTransport",
       [](VantrelAPIClient& c, const std::string& t) { return outcome(c.agentSessionTransport(t, "ses_1")); }, "GET",
       "https://api.test/v1/agent/sessions/ses_1/transport", std::nullopt, transportReply()},
      {"acceptAgentSession",
       [](VantrelAPIClient& c, const std::string& t) {
         return outcome(c.acceptAgentSession(t, "ses_1", JSONObject{{"transport", JSONValue::string("webrtc")}}));
       },
       "POST", "https://api.test/v1/agent/sessions/ses_1/accept", R"({"metadata":{"transport":"webrtc"}})",
       sessionReply()},
      {"endAgentSessionWithoutReason",
       [](VantrelAPIClient& c, const std::string& t) { return outcome(c.endAgentSession(t, "ses_1", std::nullopt)); },
       "POST", "https://api.test/v1/agent/sessions/ses_1/end", "{}", sessionReply()},
      {"agentCommands", [](VantrelAPIClient& c, const std::string& t) { return outcome(c.agentCommands(t, 25)); },
       "GET", "https://api.test/v1/agent/commands?limit=25", std::nullopt, R"({"commands":[]})"},
      {"completeCommand",
       [](VantrelAPIClient& c, const std::string& t) {
         return outcome(c.completeCommand(t, "cmd_1", "succeeded", {}));
       },
       "POST", "https://api.test/v1/agent/commands/cmd_1/complete", R"({"status":"succeeded","result":{}})",
       commandReply()},
      {"uploadScreenFrame",
       [](VantrelAPIClient& c, const std::string& t) {
         ScreenFramePayload payload;
         payload.format = "jpeg";
         payload.imageBase64 = "AAAA";
         payload.capturedAt = "2026-01-01T00:00:00Z";
         return outcome(c.uploadScreenFrame(t, "ses_1", payload));
       },
       "POST", "https://api.test/v1/agent/sessions/ses_1/screen-frames",
       R"({"format":"jpeg","imageBase64":"AAAA","width":0,"height":0,"displayWidth":0,"displayHeight":0,"byteLength":0,"capturedAt":"2026-01-01T00:00:00Z"})",
       encoded(ScreenFrameResponse{sampleFrame()})},
      {"agentSignals", [](VantrelAPIClient& c, const std::string& t) { return outcome(c.agentSignals(t, "ses_1", 0)); },
       "GET", "https://api.test/v1/agent/sessions/ses_1/signals?after=0&limit=100", std::nullopt, R"({"signals":[]})"},
      {"controllerSignalsNegativeAfterSentAsGiven",
       [](VantrelAPIClient& c, const std::string& t) { return outcome(c.controllerSignals(t, "ses_1", -1)); }, "GET",
       "https://api.test/v1/controllers/sessions/ses_1/signals?after=-1&limit=100", std::nullopt, R"({"signals":[]})"},
      {"sendAgentSignal",
       [](VantrelAPIClient& c, const std::string& t) {
         return outcome(c.sendAgentSignal(t, "ses_1", "answer", JSONObject{{"sdp", JSONValue::string("v=0")}}));
       },
       "POST", "https://api.test/v1/agent/sessions/ses_1/signals", R"({"type":"answer","payload":{"sdp":"v=0"}})",
       encoded(SignalResponse{sampleSignal(3, "answer")})},
      {"sendControllerSignal",
       [](VantrelAPIClient& c, const std::string& t) {
         return outcome(c.sendControllerSignal(t, "ses_1", "offer", {}));
       },
       "POST", "https://api.test/v1/controllers/sessions/ses_1/signals", R"({"type":"offer","payload":{}})",
       encoded(SignalResponse{sampleSignal(4)})},
  };
  return rows;
}

TEST(APIClientRequestTable, EveryOperationSendsItsRequestAndDecodesItsReply) {
  for (const auto& row : operationRows()) {
    SCOPED_TRACE(row.name);
    auto transport = std::make_shared<ScriptedHttpTransport>();
    transport->reply(200, row.reply);
    VantrelAPIClient client(kBase, transport);
    auto failure = row.invoke(client, kToken);
    EXPECT_FALSE(failure) << (failure ? failure->description() : "");
    ASSERT_EQ(transport->requests.size(), 1u);
    const HttpRequest& request = transport->requests.front();
    EXPECT_EQ(request.method, row.method);
    EXPECT_EQ(request.url, row.url);
    EXPECT_EQ(request.body, row.body);
    EXPECT_EQ(request.idleTimeout, std::chrono::seconds(60));
    EXPECT_EQ(headerValue(request, "accept"), "application/json");
    EXPECT_EQ(headerValue(request, "authorization"), std::string("Bearer ") + kToken);
    EXPECT_EQ(headerValue(request, "content-type"),
              row.body ? std::optional<std::string>("application/json") : std::nullopt);
    // An ordinary token is never signed.
    EXPECT_FALSE(headerValue(request, "x-vantrel-controller-proof"));
    EXPECT_EQ(request.headers.size(), row.body ? 3u : 2u);
  }
}

TEST(APIClientRequestTable, SealedLocalTokenWithoutIdentityFailsEveryOperationBeforeSending) {
  for (const auto& row : operationRows()) {
    SCOPED_TRACE(row.name);
    auto transport = std::make_shared<ScriptedHttpTransport>();
    transport->reply(200, row.reply);
    VantrelAPIClient client(kBase, transport);
    auto failure = row.invoke(client, "direct.v2.KEY.CHALLENGE.SEALED");
    ASSERT_TRUE(failure && failure->apiError());
    EXPECT_EQ(failure->apiError()->kind(), VantrelAPIError::Kind::missingControllerRequestIdentity);
    EXPECT_TRUE(transport->requests.empty());
  }
}

TEST(APIClientRequestTable, RepliesUnwrapTheirRecord) {
  auto transport = std::make_shared<ScriptedHttpTransport>();
  transport->reply(200, sessionReply());
  transport->reply(200, commandReply());
  transport->reply(200, encoded(ScreenFrameResponse{sampleFrame()}));
  VantrelAPIClient client(kBase, transport);
  auto session = runAwaitable(client.controllerSession(kToken, "ses_1"));
  ASSERT_TRUE(session.ok());
  EXPECT_EQ(*session, sampleSession());
  auto command = runAwaitable(client.controllerCommand(kToken, "cmd_1"));
  ASSERT_TRUE(command.ok());
  EXPECT_EQ(*command, sampleCommand());
  auto frame = runAwaitable(client.latestScreenFrame(kToken, "ses_1"));
  ASSERT_TRUE(frame.ok());
  EXPECT_EQ(*frame, sampleFrame());
}

TEST(APIClientRequestTable, EventStreamRequestsAreBuiltNotSent) {
  auto transport = std::make_shared<ScriptedHttpTransport>();
  VantrelAPIClient client(kBase, transport);
  auto agent = client.agentSignalEventsRequest(kToken, "ses_1", 12);
  auto controller = client.controllerSignalEventsRequest(kToken, "ses_1", 0);
  ASSERT_TRUE(agent.ok());
  ASSERT_TRUE(controller.ok());
  EXPECT_EQ(agent->url, "https://api.test/v1/agent/sessions/ses_1/signals/events?after=12");
  EXPECT_EQ(controller->url, "https://api.test/v1/controllers/sessions/ses_1/signals/events?after=0");
  EXPECT_EQ(headerValue(*agent, "accept"), "text/event-stream");
  EXPECT_EQ(agent->method, "GET");
  EXPECT_FALSE(agent->body);
  EXPECT_TRUE(transport->requests.empty());
}

// ---- identifiers in paths ----

struct SegmentRow {
  const char* id;
  const char* segment;
  const char* reason;
};

const SegmentRow kSegmentRows[] = {
    {"ses_01HZX-abc.def~9", "ses_01HZX-abc.def~9", "already safe: unchanged"},
    {"5F3A9C2E-1B7D-4E0A-9C1F-2D3E4F5A6B7C", "5F3A9C2E-1B7D-4E0A-9C1F-2D3E4F5A6B7C", "upper-case UUID: unchanged"},
    {"a:b@c!$&'()*+,;=", "a:b@c!$&'()*+,;=", "pchar punctuation stays"},
    {"a/b", "a%2Fb", "slash would add a segment"},
    {"../admin", "..%2Fadmin", "dot-dot with slash would climb"},
    {"..", "%2E%2E", "a bare dot-dot segment climbs"},
    {".", "%2E", "a bare dot segment collapses"},
    {"a?b", "a%3Fb", "question mark would start a query"},
    {"a#b", "a%23b", "hash would start a fragment"},
    {"50%", "50%25", "percent must not read as an escape"},
    {"%2F", "%252F", "an escape in an id is data, not an escape"},
    {"a b", "a%20b", "space"},
    {"\xC3\xA9", "%C3%A9", "non-ASCII bytes"},
    {"", "", "empty id: the path ends in a slash"},
};

TEST(APIClientPathSafety, EachIdIsExactlyOneSegment) {
  for (const auto& row : kSegmentRows) {
    SCOPED_TRACE(row.reason);
    EXPECT_EQ(VantrelAPIClient::pathSegment(row.id), row.segment);
  }
}

TEST(APIClientPathSafety, HostileIdsStayInsideTheirEndpoint) {
  struct Row {
    const char* id;
    const char* url;
  };
  const Row rows[] = {
      {"../../owner/controllers", "https://api.test/v1/controllers/sessions/..%2F..%2Fowner%2Fcontrollers/end"},
      {"x?limit=1000#", "https://api.test/v1/controllers/sessions/x%3Flimit=1000%23/end"},
      {"..", "https://api.test/v1/controllers/sessions/%2E%2E/end"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id);
    auto transport = std::make_shared<ScriptedHttpTransport>();
    transport->reply(200, sessionReply());
    VantrelAPIClient client(kBase, transport);
    EXPECT_TRUE(runAwaitable(client.endControllerSession(kToken, row.id, std::nullopt)).ok());
    ASSERT_EQ(transport->requests.size(), 1u);
    EXPECT_EQ(transport->requests[0].url, row.url);
  }
}

TEST(APIClientPathSafety, EmptyIdAsksForTheCollectionPath) {
  auto transport = std::make_shared<ScriptedHttpTransport>();
  transport->reply(200, sessionReply());
  VantrelAPIClient client(kBase, transport);
  // Only the path asked for matters here, not how the reply decodes.
  (void)runAwaitable(client.controllerSession(kToken, ""));
  ASSERT_EQ(transport->requests.size(), 1u);
  EXPECT_EQ(transport->requests[0].url, "https://api.test/v1/controllers/sessions/");
}

// ---- request builder ----

TEST(APIClientRequestBuilder, JoinsBasePathQueryAndHeaders) {
  auto transport = std::make_shared<ScriptedHttpTransport>();
  VantrelAPIClient client("http://127.0.0.1:57852/route/", transport);
  auto request = client.makeRequest(
      "GET", "/v1/x y", std::nullopt, {HttpHeader{"Accept", "text/plain"}, HttpHeader{"x-bootstrap-token", "b"}},
      {URLQueryItem{"code", "a b&c=d+e/é"}, URLQueryItem{"flag", std::nullopt}}, std::nullopt, kAcceptJSON);
  ASSERT_TRUE(request.ok());
  EXPECT_EQ(request->url, "http://127.0.0.1:57852/route/v1/x%20y?code=a%20b%26c%3Dd%2Be%2F%C3%A9&flag");
  // An extra "accept" replaces the builder's; no token, no authorization.
  EXPECT_EQ(request->headers, (std::vector<HttpHeader>{{"accept", "text/plain"}, {"x-bootstrap-token", "b"}}));
}

TEST(APIClientRequestBuilder, RefusesWhatIsNotAnHttpURL) {
  const char* bases[] = {"ftp://api.test", "api.test", "https://", "https://api.test/a b", "https://api.test?x=1", ""};
  for (const char* base : bases) {
    SCOPED_TRACE(base);
    auto transport = std::make_shared<ScriptedHttpTransport>();
    VantrelAPIClient client(base, transport);
    auto result = runAwaitable(client.controllerSession(kToken, "ses_1"));
    ASSERT_FALSE(result.ok());
    ASSERT_TRUE(result.error().apiError());
    EXPECT_EQ(result.error().apiError()->kind(), VantrelAPIError::Kind::invalidURL);
    EXPECT_EQ(result.error().description(), "Invalid API URL.");
    EXPECT_TRUE(transport->requests.empty());
  }
}

// ---- reply checks ----

struct StatusRow {
  int status;
  const char* description;  // null: accepted
};

const StatusRow kStatusRows[] = {
    {199, "HTTP 199. The route request failed."},
    {200, nullptr},
    {299, nullptr},
    {300, "HTTP 300. The route request failed."},
    {400, "HTTP 400. The request was not accepted."},
    {401, "HTTP 401. Sign in or pair this device again."},
    {403, "HTTP 403. This controller is not allowed to use that route."},
    {404, "HTTP 404. The route endpoint was not found."},
    {408, "HTTP 408. The route service timed out."},
    {409, "HTTP 409. The route state changed; refresh and try again."},
    {426, "HTTP 426. Update Vantrel before using this Host."},
    {429, "HTTP 429. Too many requests; wait a moment and try again."},
    {450, "HTTP 450. The route request failed."},
    {500, "HTTP 500. The route service returned an error."},
    {503, "HTTP 503. The route service returned an error."},
    {599, "HTTP 599. The route service returned an error."},
    {600, "HTTP 600. The route request failed."},
};

TEST(APIClientReplies, StatusFamiliesGiveTheirTexts) {
  for (const auto& row : kStatusRows) {
    SCOPED_TRACE(row.status);
    auto transport = std::make_shared<ScriptedHttpTransport>();
    const std::string body = row.description ? R"({"error":"session_not_found"})" : sessionReply();
    transport->reply(row.status, body);
    VantrelAPIClient client(kBase, transport);
    auto result = runAwaitable(client.controllerSession(kToken, "ses_1"));
    if (!row.description) {
      EXPECT_TRUE(result.ok());
      continue;
    }
    ASSERT_FALSE(result.ok());
    const VantrelAPIError* error = result.error().apiError();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), VantrelAPIError::Kind::httpStatus);
    EXPECT_EQ(error->statusCode(), row.status);
    EXPECT_EQ(error->message(), body);
    EXPECT_EQ(error->errorDescription(), row.description);
    EXPECT_EQ(error->serverMessage(), "session_not_found");
  }
}

TEST(APIClientReplies, ErrorBodiesKeepTheirTextAndNonUTF8BecomesEmpty) {
  struct Row {
    int status;
    std::string body;
    std::string message;
    std::optional<std::string> serverMessage;
    const char* reason;
  };
  const Row rows[] = {
      {404, "<html>Not Found</html>", "<html>Not Found</html>", std::nullopt, "HTML kept whole, no server message"},
      {500, std::string("\xFF\xFE\x80", 3), "", std::nullopt, "invalid UTF-8 gives empty text"},
      {500, std::string("\xED\xA0\x80", 3), "", std::nullopt, "an encoded surrogate is not UTF-8"},
      {400, R"({"error":""})", R"({"error":""})", std::nullopt, "empty error text is no message"},
      {400, R"({"message":"x"})", R"({"message":"x"})", std::nullopt, "object without error"},
      {400, R"({"error":7})", R"({"error":7})", std::nullopt, "error that is not text"},
      {409, R"({"error":"stale"})", R"({"error":"stale"})", "stale", "server's own words"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reason);
    auto transport = std::make_shared<ScriptedHttpTransport>();
    transport->reply(row.status, row.body);
    VantrelAPIClient client(kBase, transport);
    auto result = runAwaitable(client.controllerCommand(kToken, "cmd_1"));
    ASSERT_FALSE(result.ok());
    ASSERT_TRUE(result.error().apiError());
    EXPECT_EQ(result.error().apiError()->message(), row.message);
    EXPECT_EQ(result.error().apiError()->serverMessage(), row.serverMessage);
  }
}

TEST(APIClientReplies, TransferDecodingAndShapeFailuresPassThrough) {
  auto transport = std::make_shared<ScriptedHttpTransport>();
  const TransferError lost{"connection reset by peer", TransferError::Kind::connectionLost};
  transport->fail(lost);
  transport->reply(204, "");
  transport->reply(200, R"({"session":{"id":"x"}})");
  transport->reply(0, "");
  VantrelAPIClient client(kBase, transport);

  auto failed = runAwaitable(client.controllerSession(kToken, "ses_1"));
  ASSERT_TRUE(!failed.ok() && failed.error().transferError());
  EXPECT_EQ(*failed.error().transferError(), lost);

  auto empty = runAwaitable(client.controllerSession(kToken, "ses_1"));
  ASSERT_FALSE(empty.ok());
  EXPECT_TRUE(empty.error().decodingError()) << "204 with no body is the decoder's error";

  auto partial = runAwaitable(client.controllerSession(kToken, "ses_1"));
  ASSERT_FALSE(partial.ok());
  ASSERT_TRUE(partial.error().decodingError());
  EXPECT_EQ(partial.error().decodingError()->kind(), json::DecodingError::Kind::keyNotFound);

  auto notHTTP = runAwaitable(client.controllerSession(kToken, "ses_1"));
  ASSERT_TRUE(!notHTTP.ok() && notHTTP.error().apiError());
  EXPECT_EQ(notHTTP.error().apiError()->errorDescription(), "The server returned an invalid response.");
}

// ---- size-bounded send ----

struct BoundRow {
  std::size_t deliveredBytes;
  std::optional<std::int64_t> announcedLength;
  bool accepted;
  const char* reason;
};

const BoundRow kBoundRows[] = {
    {1'048'576, 1'048'576, true, "exactly the limit passes"},
    {1'048'577, 1'048'577, false, "one byte over is refused"},
    {10, 1'048'577, false, "an announced length over the limit is refused whatever arrives"},
    {1'048'576, std::nullopt, true, "unknown length, body at the limit"},
    {1'048'577, std::nullopt, false, "unknown length, body over the limit"},
};

TEST(APIClientBoundedData, OneMebibyteEdge) {
  for (const auto& row : kBoundRows) {
    SCOPED_TRACE(row.reason);
    auto transport = std::make_shared<ScriptedHttpTransport>();
    HttpResponse response;
    response.status = 200;
    response.body.assign(row.deliveredBytes, 'x');
    response.contentLength = row.announcedLength;
    transport->replies.emplace_back(response);
    VantrelAPIClient client(kBase, transport);
    auto request = client.makeRequest("GET", "/v1/x", std::nullopt, {}, {}, std::nullopt, kAcceptJSON);
    ASSERT_TRUE(request.ok());
    auto reply = runAwaitable(client.boundedData(*request, 1'048'576));
    ASSERT_EQ(transport->requests.size(), 1u);
    EXPECT_EQ(transport->requests[0].maxBodyBytes, std::optional<std::size_t>(1'048'576));
    if (row.accepted) {
      ASSERT_TRUE(reply.ok());
      EXPECT_EQ(reply->body.size(), row.deliveredBytes);
      continue;
    }
    ASSERT_FALSE(reply.ok());
    ASSERT_TRUE(reply.error().apiError());
    EXPECT_EQ(reply.error().apiError()->kind(), VantrelAPIError::Kind::responseTooLarge);
    EXPECT_EQ(reply.error().apiError()->limitBytes(), 1'048'576);
    EXPECT_EQ(reply.error().description(), "The API response exceeded the 1048576-byte safety limit.");
  }
}

// Every other operation reads up to a bound of its own and gives up after a
// total time, so a host's endless or trickling reply holds neither memory nor
// the request for ever.
TEST(APIClientBoundedData, OtherOperationsReadUpToTheExchangeBoundWithinATotalTime) {
  auto transport = std::make_shared<ScriptedHttpTransport>();
  VantrelSignal big = sampleSignal(9);
  big.payload["sdp"] = JSONValue::string(std::string(2'000'000, 'a'));
  transport->reply(200, encoded(SignalResponse{big}));
  VantrelAPIClient client(kBase, transport);
  auto posted = runAwaitable(client.sendControllerSignal(kToken, "ses_1", "offer", {}));
  ASSERT_TRUE(posted.ok());
  EXPECT_EQ(*posted, big);
  EXPECT_EQ(transport->requests[0].maxBodyBytes, std::optional<std::size_t>(64 * 1024 * 1024));
  ASSERT_TRUE(transport->requests[0].totalTimeout);
  EXPECT_EQ(*transport->requests[0].totalTimeout, std::chrono::seconds(120));

  // A reply that announces more is refused whatever arrives.
  transport->reply(200, "{}", 64 * 1024 * 1024 + 1);
  auto frame = runAwaitable(client.latestScreenFrame(kToken, "ses_1"));
  ASSERT_FALSE(frame.ok());
  ASSERT_TRUE(frame.error().apiError());
  EXPECT_EQ(frame.error().apiError()->kind(), VantrelAPIError::Kind::responseTooLarge);
}

// A screen frame is read up to the frame's own bound: a host that never ends
// its frame reply is cut there on every poll, not tens of megabytes later.
TEST(APIClientBoundedData, AScreenFrameIsCutAtTheFramesBound) {
  constexpr std::size_t bound = ReceivedBounds::screenFrameReplyBytes;
  EXPECT_LE(bound, 16u * 1024 * 1024);
  auto transport = std::make_shared<ScriptedHttpTransport>();
  VantrelAPIClient client(kBase, transport);
  // Delivered without a length, as a chunked reply arrives.
  transport->reply(200, std::string(bound + 1, ' '));
  auto endless = runAwaitable(client.latestScreenFrame(kToken, "ses_1"));
  ASSERT_EQ(transport->requests.size(), 1u);
  EXPECT_EQ(transport->requests[0].maxBodyBytes, std::optional<std::size_t>(bound));
  ASSERT_FALSE(endless.ok());
  ASSERT_TRUE(endless.error().apiError());
  EXPECT_EQ(endless.error().apiError()->kind(), VantrelAPIError::Kind::responseTooLarge);
  EXPECT_EQ(endless.error().apiError()->limitBytes(), static_cast<std::int64_t>(bound));
}

// ---- signing with sealed local credentials ----

struct TokenRow {
  const char* token;
  bool local;
  bool direct;
  const char* reason;
};

const TokenRow kTokenRows[] = {
    {"local.v2.KEY.CHALLENGE.SEALED", true, false, "pairing credential"},
    {"direct.v2.KEY.CHALLENGE.SEALED", false, true, "direct credential"},
    {"local.v2.KEY..", true, false, "last two parts empty still has five parts"},
    {"local.v1.KEY.CHALLENGE.SEALED", false, false, "wrong version"},
    {"local.v2.KEY.CHALLENGE", false, false, "four parts"},
    {"local.v2.KEY.CHALLENGE.SEALED.X", false, false, "six parts"},
    {"v2.local.KEY.CHALLENGE.SEALED", false, false, "tag and version swapped"},
    {"LOCAL.v2.KEY.CHALLENGE.SEALED", false, false, "tag compared exactly"},
    {"eyJhbGciOi.eyJzdWIiOi.sig", false, false, "an ordinary bearer token"},
    {"", false, false, "empty"},
};

TEST(LocalRequestProof, TokenClassification) {
  for (const auto& row : kTokenRows) {
    SCOPED_TRACE(row.reason);
    EXPECT_EQ(VantrelLocalPairingRequestProof::isLocalPairingToken(row.token), row.local);
    EXPECT_EQ(VantrelLocalPairingRequestProof::isDirectAccessToken(row.token), row.direct);
  }
}

TEST(LocalRequestProof, TranscriptIsLengthPrefixedItems) {
  Bytes transcript = VantrelLocalPairingRequestProof::transcript("get", "/a?b=1", "T", "", "N", "7");
  // SHA-256 of no bytes, unpadded base64url.
  const std::string emptyDigest = "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU";
  std::string expected;
  for (std::string item : {std::string("vantrel-local-pairing-request-v2"), std::string("GET"), std::string("/a?b=1"),
                           std::string("T"), emptyDigest, std::string("N"), std::string("7")}) {
    expected += std::string{'\0', '\0', static_cast<char>(item.size() >> 8), static_cast<char>(item.size() & 0xFF)};
    expected += item;
  }
  EXPECT_EQ(stringFromBytes(transcript), expected);
}

TEST(LocalRequestProof, NonceMustBeCanonical) {
  const std::string good = randomBase64URLNonce();
  ASSERT_EQ(good.size(), 43u);
  EXPECT_TRUE(VantrelLocalPairingRequestProof::isCanonicalNonce(good));
  const std::string bad[] = {
      good + "A",                  // 44 characters
      std::string(42, 'A') + "B",  // spare bits set in the last character
      "+" + good.substr(1),        // standard alphabet
      good.substr(0, 42) + "=",    // padding
  };
  for (const auto& nonce : bad) {
    SCOPED_TRACE(nonce);
    EXPECT_FALSE(VantrelLocalPairingRequestProof::isCanonicalNonce(nonce));
    auto headers = VantrelLocalPairingRequestProof::signedHeaders("GET", "/", "local.v2.a.b.c", "",
                                                                  DeviceIdentity::generate(), nonce, Clock::WallTime{});
    ASSERT_FALSE(headers.ok());
    EXPECT_EQ(std::get<VantrelLocalSealedCredentialAuthenticationError>(headers.error()).kind(),
              VantrelLocalSealedCredentialAuthenticationError::Kind::invalidRequestProof);
  }
}

TEST(LocalRequestProof, IssuedAtTruncatesTowardZero) {
  using namespace std::chrono;
  EXPECT_EQ(VantrelLocalPairingRequestProof::issuedAtText(Clock::WallTime(milliseconds(1'767'225'600'999))),
            "1767225600");
  EXPECT_EQ(VantrelLocalPairingRequestProof::issuedAtText(Clock::WallTime(milliseconds(-1'500))), "-1");
}

class SignedRequestTest : public ::testing::Test {
 protected:
  // Each signed request must verify with the controller's key over the
  // target as sent, the token, the body and the three headers.
  void expectVerifies(const HttpRequest& request, const std::string& target, const std::string& token) {
    auto nonce = headerValue(request, "x-vantrel-controller-nonce");
    auto issuedAt = headerValue(request, "x-vantrel-controller-issued-at");
    auto proof = headerValue(request, "x-vantrel-controller-proof");
    ASSERT_TRUE(nonce && issuedAt && proof);
    EXPECT_TRUE(VantrelLocalPairingRequestProof::isCanonicalNonce(*nonce));
    EXPECT_EQ(*issuedAt, "1767225600");
    const std::string body = request.body.value_or("");
    EXPECT_TRUE(VantrelLocalPairingRequestProof::verify(request.method, target, token, body, *nonce, *issuedAt, *proof,
                                                        identity.rawPublicKey()));
    // Any other target, body or key fails.
    EXPECT_FALSE(VantrelLocalPairingRequestProof::verify(request.method, target + "x", token, body, *nonce, *issuedAt,
                                                         *proof, identity.rawPublicKey()));
    EXPECT_FALSE(VantrelLocalPairingRequestProof::verify(request.method, target, token, body + " ", *nonce, *issuedAt,
                                                         *proof, identity.rawPublicKey()));
    EXPECT_FALSE(VantrelLocalPairingRequestProof::verify(request.method, target, token, body, *nonce, *issuedAt, *proof,
                                                         DeviceIdentity::generate().rawPublicKey()));
    // The proof headers come last.
    ASSERT_GE(request.headers.size(), 3u);
    EXPECT_EQ(request.headers.back().name, "x-vantrel-controller-proof");
  }

  ManualClock clock{Clock::WallTime(std::chrono::milliseconds(1'767'225'600'750)), Clock::Instant{}};
  DeviceIdentity identity = DeviceIdentity::generate();
  std::shared_ptr<ScriptedHttpTransport> transport = std::make_shared<ScriptedHttpTransport>();
  VantrelAPIClient client{"http://192.168.1.20:57852", transport, identity, clock};
  VantrelAPIClient anonymous{"http://192.168.1.20:57852", transport, std::nullopt, clock};
};

TEST_F(SignedRequestTest, LocalAndDirectTokensAreSignedOverTargetAndBody) {
  const std::string local = "local.v2.KEY.CHALLENGE.SEALED";
  const std::string direct = "direct.v2.KEY.CHALLENGE.SEALED";
  transport->reply(200, R"({"signals":[]})");
  transport->reply(200, commandReply());
  transport->reply(200, sessionReply());
  ASSERT_TRUE(runAwaitable(client.controllerSignals(local, "ses_1", 7)).ok());
  ASSERT_TRUE(
      runAwaitable(client.enqueueCommand(direct, "ses_1", EnqueueCommandPayload{"encrypted_command", {}, {}})).ok());
  ASSERT_TRUE(runAwaitable(client.controllerSession(local, "a/b")).ok());
  ASSERT_EQ(transport->requests.size(), 3u);
  // With a query: path, "?" and the query.
  expectVerifies(transport->requests[0], "/v1/controllers/sessions/ses_1/signals?after=7&limit=100", local);
  // With a body: over its bytes, after content-type.
  EXPECT_EQ(transport->requests[1].headers[2].name, "content-type");
  expectVerifies(transport->requests[1], "/v1/controllers/sessions/ses_1/commands", direct);
  // Without query or body: the path alone, over zero body bytes; an escaped
  // id is signed as the request line carries it.
  expectVerifies(transport->requests[2], "/v1/controllers/sessions/a%2Fb", local);
}

TEST_F(SignedRequestTest, FreshNonceForEachRequest) {
  const std::string local = "local.v2.KEY.CHALLENGE.SEALED";
  auto first = client.makeRequest("GET", "/v1/controllers/devices", local, {}, {}, std::nullopt, kAcceptJSON);
  auto second = client.makeRequest("GET", "/v1/controllers/devices", local, {}, {}, std::nullopt, kAcceptJSON);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_NE(headerValue(*first, "x-vantrel-controller-nonce"), headerValue(*second, "x-vantrel-controller-nonce"));
}

TEST_F(SignedRequestTest, NoIdentityFailsBeforeSending) {
  transport->reply(200, sessionReply());
  for (const std::string token : {"local.v2.K.C.S", "direct.v2.K.C.S"}) {
    auto result = runAwaitable(anonymous.endControllerSession(token, "ses_1", std::nullopt));
    ASSERT_FALSE(result.ok());
    ASSERT_TRUE(result.error().apiError());
    EXPECT_EQ(result.error().apiError()->kind(), VantrelAPIError::Kind::missingControllerRequestIdentity);
    EXPECT_EQ(result.error().description(), "The sealed local pairing request is missing its Controller identity.");
  }
  EXPECT_TRUE(transport->requests.empty());
  // An ordinary token needs no identity.
  EXPECT_TRUE(runAwaitable(anonymous.controllerSession("plain", "ses_1")).ok());
  EXPECT_FALSE(headerValue(transport->requests.at(0), "x-vantrel-controller-proof"));
}

TEST(APIClientCopies, ShareThePageSizePolicyButNotTheBaseURL) {
  auto transport = std::make_shared<ScriptedHttpTransport>();
  VantrelAPIClient original(kBase, transport);
  VantrelAPIClient copy = original;
  copy.setBaseURL("https://other.test");
  EXPECT_EQ(original.baseURL(), kBase);
  original.signalPageSize().halveAfterOversizedPage();
  EXPECT_EQ(copy.signalPageSize().currentLimit(), 50);
}

}  // namespace
}  // namespace vantrel

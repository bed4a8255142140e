// The fake hosted control plane that later tests lean on, driven through the
// real curl transport: scripted replies first, then its stateful routes.
#include "tests/support/FakeControlPlane.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/json/Json.h"
#include "platform/http/CurlTransport.h"
#include "tests/support/AsyncTest.h"
#include "tests/support/HttpRuntime.h"
#include "tests/support/JsonBody.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using test::CannedReply;
using test::FakeControlPlane;
using test::jsonDump;
using test::jsonHas;
using test::jsonMember;
using test::jsonString;
using test::runAsync;

class FakeControlPlaneTest : public ::testing::Test {
 protected:
  HttpResponse call(std::string method, const std::string& pathAndQuery, std::optional<std::string> body = {},
                    std::optional<std::string> token = "token-1") {
    HttpRequest request;
    request.method = std::move(method);
    request.url = fake.baseURL() + pathAndQuery;
    request.body = std::move(body);
    request.idleTimeout = 2s;
    if (token) request.headers.push_back({"Authorization", "Bearer " + *token});
    if (request.body) request.headers.push_back({"Content-Type", "application/json"});
    auto result = runAsync(transport.send(request));
    if (!result.ok()) {
      ADD_FAILURE() << method << " " << pathAndQuery << ": " << result.error().description;
      return {};
    }
    return std::move(result).value();
  }

  static JSONValue parsed(const HttpResponse& response) {
    auto decoded = json::decode<JSONValue>(response.body);
    EXPECT_TRUE(decoded.ok()) << response.body;
    return decoded ? std::move(*decoded) : JSONValue();
  }

  FakeControlPlane fake;
  CurlTransport transport{test::httpRuntime()};
};

TEST_F(FakeControlPlaneTest, PlaysScriptedRepliesInOrderThenFallsBackAndRecordsRequests) {
  fake.enqueue("GET", "/v1/agent/sessions/pending", CannedReply::json(503, "{\"error\":\"busy\"}"));
  fake.enqueue("GET", "/v1/agent/sessions/pending", CannedReply::dropped());
  EXPECT_EQ(fake.pendingReplies(), 2u);

  auto first = call("GET", "/v1/agent/sessions/pending?x=1");
  EXPECT_EQ(first.status, 503);
  EXPECT_EQ(first.body, "{\"error\":\"busy\"}");

  // A fresh connection: curl silently retries a request whose reused
  // keep-alive connection closes before any reply.
  CurlTransport freshTransport(test::httpRuntime());
  HttpRequest request;
  request.url = fake.baseURL() + "/v1/agent/sessions/pending";
  auto dropped = runAsync(freshTransport.send(request));
  ASSERT_FALSE(dropped.ok());
  EXPECT_EQ(dropped.error().kind, TransferError::Kind::connectionLost);

  auto third = call("GET", "/v1/agent/sessions/pending");
  EXPECT_EQ(third.status, 200);
  EXPECT_EQ(third.body, "{\"sessions\":[]}");
  EXPECT_EQ(fake.pendingReplies(), 0u);

  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/v1/agent/sessions/pending");
  EXPECT_EQ(requests[0].query, "x=1");
  ASSERT_NE(requests[0].header("authorization"), nullptr);
  EXPECT_EQ(*requests[0].header("Authorization"), "Bearer token-1");
  EXPECT_EQ(requests[1].header("authorization"), nullptr);
}

TEST_F(FakeControlPlaneTest, ScriptedDelayAndEventStreamWithPauses) {
  CannedReply slow = CannedReply::json(200, "{}");
  slow.delay = 400ms;
  fake.enqueue("GET", "/slow", slow);
  HttpRequest request;
  request.url = fake.baseURL() + "/slow";
  request.idleTimeout = 150ms;
  auto result = runAsync(transport.send(request));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, TransferError::Kind::timedOut);

  fake.enqueue("GET", "/events", CannedReply::eventStream({{0ms, "event: ready\n"}, {100ms, "data: {}\n\n"}}));
  request.url = fake.baseURL() + "/events";
  request.idleTimeout = 1s;
  std::vector<std::string> chunks;
  const auto started = std::chrono::steady_clock::now();
  auto status = runAsync(transport.stream(request, {}, [&](std::string_view chunk) {
    chunks.emplace_back(chunk);
    return true;
  }));
  ASSERT_TRUE(status.ok()) << status.error().description;
  EXPECT_EQ(chunks, (std::vector<std::string>{"event: ready\n", "data: {}\n\n"}));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);
}

TEST_F(FakeControlPlaneTest, RefusesProtectedRoutesWithoutABearerToken) {
  auto reply = call("GET", "/v1/agent/sessions/active", std::nullopt, std::nullopt);
  EXPECT_EQ(reply.status, 401);
  EXPECT_EQ(reply.body, "{\"error\":\"unauthorized\"}");
}

TEST_F(FakeControlPlaneTest, EnrollmentIsCreatedClaimedApprovedAndDelivered) {
  auto created = call("POST", "/v1/agents/enrollment-requests",
                      R"({"deviceName":"Desk","platform":"macos","publicKey":"k","capabilities":{}})", std::nullopt);
  ASSERT_EQ(created.status, 200);
  const JSONValue body = parsed(created);
  const JSONValue& request = jsonMember(body, "request");
  const std::string id = jsonString(jsonMember(request, "id"));
  const std::string code = jsonString(jsonMember(body, "code"));
  EXPECT_EQ(jsonString(jsonMember(request, "status")), "pending");
  EXPECT_EQ(jsonString(jsonMember(request, "deviceName")), "Desk");
  EXPECT_TRUE(jsonHas(request, "expiresAt"));

  const std::string claimPath = "/v1/agents/enrollment-requests/" + id + "?code=" + code;
  auto waiting = parsed(call("GET", claimPath, std::nullopt, std::nullopt));
  EXPECT_FALSE(jsonHas(waiting, "agentToken"));
  EXPECT_EQ(call("GET", "/v1/agents/enrollment-requests/" + id + "?code=wrong", std::nullopt, std::nullopt).status,
            403);

  EXPECT_EQ(call("POST", "/v1/controllers/enrollment-requests/approve", R"({"code":"nope"})").status, 404);
  auto approved = call("POST", "/v1/controllers/enrollment-requests/approve",
                       jsonDump(JSONValue::object({{"code", jsonText(code)}})));
  ASSERT_EQ(approved.status, 200);
  EXPECT_EQ(jsonString(jsonMember(jsonMember(parsed(approved), "device"), "id")), FakeControlPlane::kDeviceId);

  auto claimed = parsed(call("GET", claimPath, std::nullopt, std::nullopt));
  EXPECT_EQ(jsonString(jsonMember(jsonMember(claimed, "request"), "status")), "approved");
  EXPECT_TRUE(jsonMember(claimed, "agentToken").asString());
  EXPECT_EQ(jsonString(jsonMember(jsonMember(claimed, "device"), "id")), FakeControlPlane::kDeviceId);
}

TEST_F(FakeControlPlaneTest, SessionGoesFromOfferToActiveToEnded) {
  auto created = call("POST", "/v1/controllers/sessions",
                      R"({"deviceId":"device_1","transportMode":"hybrid","metadata":{"a":1}})");
  ASSERT_EQ(created.status, 200);
  auto session = json::decode<SessionResponse>(created.body);
  ASSERT_TRUE(session.ok());
  const std::string id = session->session.id;

  auto pending = json::decode<SessionsResponse>(call("GET", "/v1/agent/sessions/pending").body);
  ASSERT_TRUE(pending.ok());
  ASSERT_EQ(pending->sessions.size(), 1u);
  EXPECT_EQ(pending->sessions[0].id, id);

  auto accepted = call("POST", "/v1/agent/sessions/" + id + "/accept", R"({"metadata":{"transport":"webrtc"}})");
  ASSERT_EQ(accepted.status, 200);
  auto active = json::decode<SessionsResponse>(call("GET", "/v1/agent/sessions/active").body);
  ASSERT_TRUE(active.ok());
  ASSERT_EQ(active->sessions.size(), 1u);
  EXPECT_EQ(active->sessions[0].status, "active");
  EXPECT_TRUE(active->sessions[0].acceptedAt.has_value());

  auto transportConfig = call("GET", "/v1/agent/sessions/" + id + "/transport");
  EXPECT_TRUE(json::decode<TransportConfigResponse>(transportConfig.body).ok());

  auto ended = json::decode<SessionResponse>(call("POST", "/v1/controllers/sessions/" + id + "/end", "{}").body);
  ASSERT_TRUE(ended.ok());
  EXPECT_EQ(ended->session.status, "ended");
  EXPECT_EQ(fake.session(id)->status, "ended");
  auto endRequests = fake.requestsTo("POST", "/v1/controllers/sessions/" + id + "/end");
  ASSERT_EQ(endRequests.size(), 1u);
  EXPECT_EQ(endRequests[0].body, "{}");
  EXPECT_EQ(call("GET", "/v1/controllers/sessions/unknown").status, 404);
}

TEST_F(FakeControlPlaneTest, SignalsGetSequencesAndPageByAfterAndLimit) {
  const RemoteSession s = fake.addPendingSession();
  for (int i = 0; i < 3; ++i) {
    auto posted = call("POST", "/v1/controllers/sessions/" + s.id + "/signals", R"({"type":"ice","payload":{"n":1}})");
    auto signal = json::decode<SignalResponse>(posted.body);
    ASSERT_TRUE(signal.ok()) << posted.body;
    EXPECT_EQ(signal->signal.sequence, i + 1);
    EXPECT_EQ(signal->signal.sender, "controller");
  }
  fake.addSignal(s.id, "agent", "answer", {});

  auto page =
      json::decode<SignalsResponse>(call("GET", "/v1/agent/sessions/" + s.id + "/signals?after=1&limit=2").body);
  ASSERT_TRUE(page.ok());
  ASSERT_EQ(page->signals.size(), 2u);
  EXPECT_EQ(page->signals[0].sequence, 2);
  EXPECT_EQ(page->signals[1].sequence, 3);
  auto rest =
      json::decode<SignalsResponse>(call("GET", "/v1/agent/sessions/" + s.id + "/signals?after=3&limit=100").body);
  ASSERT_TRUE(rest.ok());
  ASSERT_EQ(rest->signals.size(), 1u);
  EXPECT_EQ(rest->signals[0].sender, "agent");
  EXPECT_EQ(call("GET", "/v1/agent/sessions/" + s.id + "/signals?after=-1").status, 400);
  EXPECT_EQ(call("GET", "/v1/agent/sessions/" + s.id + "/signals?after=01").status, 400);
}

TEST_F(FakeControlPlaneTest, SignalEventStreamSendsReadyBacklogLiveSignalsAndClose) {
  const RemoteSession s = fake.addPendingSession();
  fake.addSignal(s.id, "controller", "offer", {});
  fake.addSignal(s.id, "controller", "ice", {});
  HttpRequest request;
  request.url = fake.baseURL() + "/v1/agent/sessions/" + s.id + "/signals/events?after=1";
  request.headers = {{"Authorization", "Bearer t"}, {"Accept", "text/event-stream"}};
  request.idleTimeout = 2s;
  std::string text;
  bool liveSent = false;
  auto status = runAsync(transport.stream(request, {}, [&](std::string_view chunk) {
    text += chunk;
    if (!liveSent && text.find("\"sequence\":2") != std::string::npos) {
      liveSent = true;
      fake.addSignal(s.id, "controller", "ice", {});
    } else if (liveSent && text.find("\"sequence\":3") != std::string::npos) {
      fake.closeEventStreams("session_ended");
    }
    return true;
  }));
  ASSERT_TRUE(status.ok()) << status.error().description;
  EXPECT_TRUE(text.starts_with("event: ready\ndata: {\"afterSequence\":1,")) << text;
  EXPECT_EQ(text.find("\"sequence\":1,"), std::string::npos) << "a signal at or before the cursor was sent";
  EXPECT_NE(text.find("event: signal\ndata: {\"signal\":{\"sequence\":2,"), std::string::npos) << text;
  EXPECT_NE(text.find("event: signal\ndata: {\"signal\":{\"sequence\":3,"), std::string::npos) << text;
  EXPECT_NE(text.find("event: close\ndata: {\"afterSequence\":3,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"reason\":\"session_ended\""), std::string::npos) << text;
  EXPECT_TRUE(fake.waitForOpenEventStreams(0, 1s));
}

TEST_F(FakeControlPlaneTest, CommandsAreQueuedFetchedOnceCompletedAndRead) {
  const RemoteSession s = fake.addPendingSession();
  const std::string enqueue = R"({"type":"encrypted_command","payload":{"x":1},"idempotencyKey":"k1"})";
  auto first =
      json::decode<CommandResponse>(call("POST", "/v1/controllers/sessions/" + s.id + "/commands", enqueue).body);
  auto again =
      json::decode<CommandResponse>(call("POST", "/v1/controllers/sessions/" + s.id + "/commands", enqueue).body);
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(first->command.id, again->command.id);
  call("POST", "/v1/controllers/sessions/" + s.id + "/commands", R"({"type":"encrypted_command","payload":{}})");
  EXPECT_EQ(fake.commands().size(), 2u);

  auto fetched = json::decode<CommandsResponse>(call("GET", "/v1/agent/commands?limit=1").body);
  ASSERT_TRUE(fetched.ok());
  ASSERT_EQ(fetched->commands.size(), 1u);
  EXPECT_EQ(fetched->commands[0].id, first->command.id);
  auto next = json::decode<CommandsResponse>(call("GET", "/v1/agent/commands?limit=25").body);
  ASSERT_TRUE(next.ok());
  ASSERT_EQ(next->commands.size(), 1u);
  EXPECT_NE(next->commands[0].id, first->command.id);

  auto completed = call("POST", "/v1/agent/commands/" + first->command.id + "/complete",
                        R"({"status":"succeeded","result":{"ok":true}})");
  ASSERT_EQ(completed.status, 200);
  auto read = json::decode<CommandResponse>(call("GET", "/v1/controllers/commands/" + first->command.id).body);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->command.status, "succeeded");
  EXPECT_TRUE(read->command.completedAt.has_value());
  EXPECT_EQ(call("GET", "/v1/controllers/commands/nope").status, 404);
}

TEST_F(FakeControlPlaneTest, LatestFrameIsTheLastUpload) {
  const RemoteSession s = fake.addPendingSession();
  EXPECT_EQ(call("GET", "/v1/controllers/sessions/" + s.id + "/screen/latest").status, 404);
  for (const char* image : {"AAAA", "BBBB"}) {
    const JSONValue frame = JSONValue::object({{"format", jsonText("jpeg+a256gcm")},
                                               {"imageBase64", jsonText(image)},
                                               {"width", JSONValue::number(4)},
                                               {"height", JSONValue::number(3)},
                                               {"displayWidth", JSONValue::number(8)},
                                               {"displayHeight", JSONValue::number(6)},
                                               {"byteLength", JSONValue::number(3)},
                                               {"capturedAt", jsonText("2026-01-01T00:00:00.000Z")}});
    ASSERT_EQ(call("POST", "/v1/agent/sessions/" + s.id + "/screen-frames", jsonDump(frame)).status, 200);
  }
  auto latest =
      json::decode<ScreenFrameResponse>(call("GET", "/v1/controllers/sessions/" + s.id + "/screen/latest").body);
  ASSERT_TRUE(latest.ok());
  EXPECT_EQ(latest->frame.imageBase64, "BBBB");
  EXPECT_EQ(latest->frame.sessionId, s.id);
  EXPECT_EQ(fake.latestFrame(s.id)->imageBase64, "BBBB");
}

}  // namespace
}  // namespace vantrel

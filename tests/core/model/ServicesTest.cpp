#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <string>

#include "core/services/APIError.h"
#include "core/services/ControlPlaneAPI.h"
#include "core/services/HostAgent.h"

namespace vantrel {
namespace {

// ---- VantrelAPIError ----

struct StatusText {
  int code;
  const char* text;
};

const StatusText kStatusTexts[] = {
    {400, "HTTP 400. The request was not accepted."},
    {401, "HTTP 401. Sign in or pair this device again."},
    {403, "HTTP 403. This controller is not allowed to use that route."},
    {404, "HTTP 404. The route endpoint was not found."},
    {408, "HTTP 408. The route service timed out."},
    {409, "HTTP 409. The route state changed; refresh and try again."},
    {426, "HTTP 426. Update Vantrel before using this Host."},
    {429, "HTTP 429. Too many requests; wait a moment and try again."},
    {500, "HTTP 500. The route service returned an error."},
    {503, "HTTP 503. The route service returned an error."},
    {599, "HTTP 599. The route service returned an error."},
    {450, "HTTP 450. The route request failed."},
    {600, "HTTP 600. The route request failed."},
    {302, "HTTP 302. The route request failed."},
};

TEST(APIErrorTest, DescriptionsAreTheUserFacingTexts) {
  for (const auto& c : kStatusTexts) {
    EXPECT_EQ(VantrelAPIError::statusMessage(c.code), c.text);
    // The body text never shows in the description.
    EXPECT_EQ(VantrelAPIError::httpStatus(c.code, "<html>boom</html>").errorDescription(), c.text);
  }
  EXPECT_EQ(VantrelAPIError::responseTooLarge(1048576).errorDescription(),
            "The API response exceeded the 1048576-byte safety limit.");
  EXPECT_EQ(VantrelAPIError::invalidURL().errorDescription(), "Invalid API URL.");
  EXPECT_EQ(VantrelAPIError::invalidResponse().errorDescription(), "The server returned an invalid response.");
  EXPECT_EQ(VantrelAPIError::missingControllerRequestIdentity().errorDescription(),
            "The sealed local pairing request is missing its Controller identity.");
}

struct ServerMessageCase {
  const char* body;
  std::optional<std::string> expected;
  const char* reason;
};

const ServerMessageCase kServerMessages[] = {
    {R"({"error":"replacement_confirmation_required"})", "replacement_confirmation_required", "error text"},
    {R"({"error":"x","detail":1})", "x", "extra members"},
    {R"({"error":""})", std::nullopt, "empty text"},
    {R"({"message":"x"})", std::nullopt, "no error member"},
    {R"({"error":5})", std::nullopt, "error not text"},
    {R"(["error"])", std::nullopt, "not an object"},
    {"Not Found", std::nullopt, "plain text"},
    {"", std::nullopt, "empty body"},
};

TEST(APIErrorTest, ServerMessageComesOnlyFromAnErrorMember) {
  for (const auto& c : kServerMessages)
    EXPECT_EQ(VantrelAPIError::httpStatus(409, c.body).serverMessage(), c.expected) << c.reason;
  EXPECT_FALSE(VantrelAPIError::invalidResponse().serverMessage());
}

TEST(APIErrorTest, ControlPlaneErrorKeepsTheOriginalError) {
  ControlPlaneError api = VantrelAPIError::httpStatus(401, "");
  ASSERT_TRUE(api.apiError());
  EXPECT_EQ(api.apiError()->statusCode(), 401);
  EXPECT_EQ(api.description(), "HTTP 401. Sign in or pair this device again.");

  auto decoding = json::decode<SessionResponse>("{}");
  ControlPlaneError decode = decoding.error();
  ASSERT_TRUE(decode.decodingError());
  EXPECT_EQ(decode.decodingError()->path(), "session");
  EXPECT_FALSE(decode.apiError());

  ControlPlaneError transfer = TransferError{"connection refused"};
  EXPECT_EQ(transfer.description(), "connection refused");
}

// ---- host agent texts ----

TEST(HostAgentTest, AcceptanceMetadataHasExactlyEightKeys) {
  JSONObject metadata = hostAgent::acceptanceMetadata("native_videotoolbox", "native_videotoolbox", "1.4.2");
  EXPECT_EQ(metadata.size(), 8u);
  EXPECT_EQ(*json::encode(SessionMetadataPayload{metadata}),
            R"({"metadata":{"agentVersion":"1.4.2","nativeVideoCodecs":["hevc","h264"],)"
            R"("nativeVideoToolboxAvailable":true,"requestedVideoTransport":"native_videotoolbox",)"
            R"("screenFrameIntervalSeconds":1,"selectedTransport":"hybrid","videoTransport":"native_videotoolbox",)"
            R"("videoTransportFallback":"webrtc"}})");
}

struct RequestedTransportCase {
  const char* requested;
  const char* written;
};

const RequestedTransportCase kRequestedTransports[] = {
    {"webrtc", "webrtc"},
    {"AUTO", "auto"},
    {"Native_VideoToolbox", "native_videotoolbox"},
    {"encrypted_jpeg", "webrtc"},  // the web console's own transport
    {" auto", "webrtc"},           // not trimmed
    {"", "webrtc"},                // absent
};

TEST(HostAgentTest, RequestedTransportIsLowerCasedWithWebRTCFallback) {
  for (const auto& c : kRequestedTransports) {
    JSONObject metadata = hostAgent::acceptanceMetadata(c.requested, "webrtc", "0.0.0");
    EXPECT_EQ(metadata.at("requestedVideoTransport"), JSONValue::string(c.written)) << c.requested;
  }
}

TEST(HostAgentTest, EndReasonAndEnrollmentTexts) {
  EXPECT_EQ(hostAgent::missingPermissionsEndReason({"screen_recording", "accessibility"}),
            "mac_permissions_required_screen_recording_accessibility");
  EXPECT_EQ(hostAgent::missingPermissionsEndReason({"accessibility"}), "mac_permissions_required_accessibility");
  EXPECT_EQ(hostAgent::enrollmentFailureText("denied"), "Enrollment is denied. Start pairing again.");
  EXPECT_EQ(hostAgent::enrollmentFailureText("expired"), "Enrollment is expired. Start pairing again.");
}

// ---- the control-plane interface ----

// An agent-side fake: one session, one recorded completion.
class FakeAgentControlPlane final : public AgentControlPlaneAPI {
 public:
  std::vector<CompleteCommandPayload> completions;

  ControlPlaneResult<SessionsResponse> pendingAgentSessions(std::string token) override {
    if (token.empty()) co_return Unexpected{ControlPlaneError(VantrelAPIError::httpStatus(401, ""))};
    co_return SessionsResponse{{RemoteSession{"s", "o", "c", "d", "active", "hybrid", {}, "t", {}, {}}}};
  }
  ControlPlaneResult<SessionsResponse> activeAgentSessions(std::string) override { co_return SessionsResponse{}; }
  ControlPlaneResult<TransportConfigResponse> agentSessionTransport(std::string, std::string) override {
    co_return TransportConfigResponse{"direct-local", "direct-local", {}, {}};
  }
  ControlPlaneResult<SessionResponse> acceptAgentSession(std::string, std::string, JSONObject) override {
    co_return Unexpected{ControlPlaneError(VantrelAPIError::invalidResponse())};
  }
  ControlPlaneResult<SessionResponse> endAgentSession(std::string, std::string, std::optional<std::string>) override {
    co_return Unexpected{ControlPlaneError(VantrelAPIError::invalidResponse())};
  }
  ControlPlaneResult<std::vector<VantrelSignal>> agentSignals(std::string, std::string, std::int64_t) override {
    co_return std::vector<VantrelSignal>{};
  }
  ControlPlaneResult<VantrelSignal> sendAgentSignal(std::string, std::string, std::string, JSONObject) override {
    co_return Unexpected{ControlPlaneError(VantrelAPIError::invalidResponse())};
  }
  ControlPlaneResult<CommandsResponse> agentCommands(std::string, std::int64_t) override {
    co_return CommandsResponse{};
  }
  ControlPlaneResult<CommandResponse> completeCommand(std::string, std::string id, std::string status,
                                                      JSONObject result) override {
    completions.push_back({status, result});
    co_return CommandResponse{RemoteCommand{id, "s", "c", "d", "tap", {}, status, {}, result, "t", "t", "t"}};
  }
  ControlPlaneResult<ScreenFrameResponse> uploadScreenFrame(std::string, std::string, ScreenFramePayload) override {
    co_return Unexpected{ControlPlaneError(VantrelAPIError::invalidResponse())};
  }
};

TEST(ControlPlaneAPITest, FakeRunsOnAnIOContext) {
  asio::io_context context;
  FakeAgentControlPlane fake;
  AgentControlPlaneAPI& api = fake;
  bool unauthorized = false;
  std::optional<RemoteCommand> completed;
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        auto pending = co_await api.pendingAgentSessions("");
        unauthorized = !pending.ok() && pending.error().apiError()->statusCode() == 401;
        auto done = co_await api.completeCommand("token", "cmd", "succeeded", {});
        if (done.ok()) completed = done->command;
      },
      asio::detached);
  context.run();
  EXPECT_TRUE(unauthorized);
  ASSERT_TRUE(completed);
  EXPECT_EQ(completed->status, "succeeded");
  ASSERT_EQ(fake.completions.size(), 1u);
  EXPECT_EQ(*json::encode(fake.completions[0]), R"({"status":"succeeded","result":{}})");
}

}  // namespace
}  // namespace vantrel

#include <gtest/gtest.h>

#include "agent/coordinator/AgentCoordinator.h"
#include "agent/host/AgentRuntimeStatus.h"

namespace vantrel {
namespace {

constexpr const char* kRouteNotFound =
    "Configured API route not found (HTTP 404). Local Network and Private Mesh are checked separately; verify "
    "control-plane deployment or DNS.";
constexpr const char* kUnreachable =
    "Configured API is unreachable. Local Network and Private Mesh are checked separately; verify the "
    "control-plane host or edge node.";

struct MessageCase {
  const char* message;
  bool cloudAgentEnabled;
  const char* expected;  // null: the message unchanged
};

const MessageCase kMessageCases[] = {
    {"HTTP 404. The route endpoint was not found.", true, kRouteNotFound},
    {"HTTP 404. The route endpoint was not found.", false, nullptr},  // the flag off shows it as it is
    {"HTTP 404. Nothing here.", true, nullptr},                       // 404 without the route phrase
    {"The request timed out.", true, kUnreachable},
    {"Could not connect to the server.", true, kUnreachable},
    {"CANNOT CONNECT to host", true, kUnreachable},  // any case
    {"Failed to connect to 127.0.0.1 port 9", true, kUnreachable},
    {"http 404 at the route endpoint; the request timed out", true, kRouteNotFound},  // 404 rule first
    {"Unauthorized. Sign In Again.", true, nullptr},                                  // case kept
};

TEST(UserFacingAPIErrorMessage, MapsRouteAndConnectionFailures) {
  for (const auto& c : kMessageCases) {
    EXPECT_EQ(userFacingAPIErrorMessage(c.message, c.cloudAgentEnabled), c.expected ? c.expected : c.message)
        << c.message;
  }
}

TEST(AgentRuntimeStatus, EqualityComparesCaseAndEveryPayloadAndField) {
  EXPECT_NE(AgentConnectionState::starting(), AgentConnectionState::stopped());
  EXPECT_NE(AgentConnectionState::degraded("a"), AgentConnectionState::degraded("b"));
  EXPECT_NE(AgentConnectionState::pairing("123", "2026-01-01T00:00:00Z"),
            AgentConnectionState::pairing("123", "2026-01-01T00:10:00Z"));
  EXPECT_EQ(AgentConnectionState::online("Mac"), AgentConnectionState::online("Mac"));

  AgentRuntimeStatus a = AgentRuntimeStatus::initial();
  EXPECT_TRUE(a.connection.isStarting());
  AgentRuntimeStatus b = a;
  b.lastScreenFrameUploadedAt = std::chrono::system_clock::time_point{};
  EXPECT_NE(a, b);
}

TEST(AgentError, DescribesTheClosedEnrollment) {
  EXPECT_EQ(AgentError{"expired"}.description(), "Enrollment is expired. Start pairing again.");
  EXPECT_EQ(AccountSignInError{}.description(), "Account sign-in did not return an access token.");
}

struct SwitchCase {
  std::optional<std::string> value;
  bool enabled;
};

const SwitchCase kSwitchCases[] = {
    {std::nullopt, false}, {"", false},       {"0", false},      {"off", false}, {"y", false},
    {"1", true},           {" YES \n", true}, {"EnAbLeD", true}, {"true", true}, {"on", true},
};

TEST(CloudAgentSwitch, AcceptsOnlyAffirmativeWords) {
  for (const auto& c : kSwitchCases) {
    std::map<std::string, std::string, std::less<>> values;
    if (c.value) values.emplace("VANTREL_ENABLE_CLOUD_AGENT", *c.value);
    EXPECT_EQ(isCloudAgentEnabled(environmentFrom(values)), c.enabled) << c.value.value_or("<unset>");
  }
}

TEST(AgentVersion, FallsBackForMissingOrBlankValues) {
  EXPECT_EQ(agentVersion({}), "0.0.0");
  EXPECT_EQ(agentVersion({{"CFBundleShortVersionString", JSONValue::string("  ")}}), "0.0.0");
  EXPECT_EQ(agentVersion({{"CFBundleShortVersionString", JSONValue::number(2)}}), "0.0.0");
  EXPECT_EQ(agentVersion({{"CFBundleShortVersionString", JSONValue::string(" 1.4.2\n")}}), "1.4.2");
  EXPECT_EQ(agentBuild({}), "0");
  EXPECT_EQ(agentVersionLabel().front(), 'v');
}

}  // namespace
}  // namespace vantrel

// A host's enrollment and first heartbeat, driven through the API client and
// the curl transport against the fake control plane.
#include <gtest/gtest.h>

#include <memory>

#include "core/api/APIClient.h"
#include "core/model/Enrollment.h"
#include "core/model/Snapshot.h"
#include "platform/http/CurlTransport.h"
#include "tests/support/AsyncTest.h"
#include "tests/support/FakeControlPlane.h"
#include "tests/support/HttpRuntime.h"

namespace vantrel {
namespace {

using test::FakeControlPlane;
using test::runAsync;

TEST(APIClientOperationsLiveTest, EnrollClaimApproveAndHeartbeat) {
  FakeControlPlane fake;
  VantrelAPIClient client(fake.baseURL(), std::make_shared<CurlTransport>(test::httpRuntime()));

  EnrollmentRequestPayload request{"Studio Mac", "studio.local", "macos", std::nullopt, JSONObject{}};
  auto created = runAsync(client.createEnrollmentRequest(request));
  ASSERT_TRUE(created.ok()) << created.error().description();
  EXPECT_EQ(created->request.status, "pending");

  auto waiting = runAsync(client.claimEnrollmentRequest(created->request.id, created->code));
  ASSERT_TRUE(waiting.ok()) << waiting.error().description();
  EXPECT_FALSE(waiting->agentToken);

  auto wrongCode = runAsync(client.claimEnrollmentRequest(created->request.id, created->code + "x"));
  ASSERT_FALSE(wrongCode.ok());
  EXPECT_EQ(wrongCode.error().apiError()->serverMessage(), "invalid_enrollment_code");

  auto approved = runAsync(
      client.approveControllerEnrollment("controller-token", ApproveEnrollmentPayload{created->code, std::nullopt}));
  ASSERT_TRUE(approved.ok()) << approved.error().description();
  EXPECT_EQ(approved->device.id, FakeControlPlane::kDeviceId);

  auto claimed = runAsync(client.claimEnrollmentRequest(created->request.id, created->code));
  ASSERT_TRUE(claimed.ok());
  ASSERT_TRUE(claimed->agentToken);
  ASSERT_TRUE(claimed->device);

  HeartbeatPayload heartbeat;
  heartbeat.hostname = "studio.local";
  auto beat = runAsync(client.heartbeat(*claimed->agentToken, heartbeat));
  ASSERT_TRUE(beat.ok()) << beat.error().description();
  EXPECT_EQ(beat->device.id, FakeControlPlane::kDeviceId);

  // The claims went out without a token, the code as a query item.
  auto claims = fake.requestsTo("GET", "/v1/agents/enrollment-requests/" + created->request.id);
  ASSERT_EQ(claims.size(), 3u);
  EXPECT_EQ(claims[0].header("authorization"), nullptr);
  EXPECT_EQ(claims[0].queryItem("code"), created->code);
  auto beats = fake.requestsTo("POST", "/v1/agent/heartbeat");
  ASSERT_EQ(beats.size(), 1u);
  EXPECT_EQ(*beats[0].header("authorization"), "Bearer " + *claimed->agentToken);
}

}  // namespace
}  // namespace vantrel

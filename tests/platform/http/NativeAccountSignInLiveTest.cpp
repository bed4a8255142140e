// A whole native account sign-in over the curl transport against the fake
// control plane: the sign-in URL, the page's redirect to the callback (the
// transport never follows redirects, so the test plays the browser), the
// callback check, and the redemption with its S256 check.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "core/api/APIClient.h"
#include "core/api/NativeAccountSignIn.h"
#include "platform/http/CurlTransport.h"
#include "tests/support/AsyncTest.h"
#include "tests/support/FakeControlPlane.h"
#include "tests/support/HttpRuntime.h"
#include "tests/support/JsonBody.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using test::FakeControlPlane;
using test::runAsync;

class NativeAccountSignInLiveTest : public ::testing::Test {
 protected:
  // What the browser does with the sign-in URL: one GET, whose redirect
  // target is the callback the installation receives.
  std::string followSignInPage(const std::string& url) {
    HttpRequest request;
    request.url = url;
    request.idleTimeout = 5s;
    auto reply = runAsync(transport->send(request));
    if (!reply.ok()) {
      ADD_FAILURE() << reply.error().description;
      return {};
    }
    EXPECT_EQ(reply->status, 302);
    const std::string* location = reply->header("location");
    if (!location) {
      ADD_FAILURE() << "no redirect";
      return {};
    }
    return *location;
  }

  FakeControlPlane fake;
  std::shared_ptr<CurlTransport> transport = std::make_shared<CurlTransport>(test::httpRuntime());
  VantrelAPIClient client{fake.baseURL(), transport};
  MemoryTokenStore store;
  VantrelNativeAccountLogin login{store, VantrelNativeAccountPlatform::macOS, SystemClock::shared(), fake.baseURL()};
};

TEST_F(NativeAccountSignInLiveTest, SignInRedirectRedeemActivateAndRevoke) {
  auto url = login.beginSignIn();
  ASSERT_TRUE(url.ok()) << url.error().description();
  const std::string callback = followSignInPage(*url);
  ASSERT_TRUE(callback.starts_with("vantrel-mac://account?")) << callback;

  auto payload = login.completeSignIn(callback);
  ASSERT_TRUE(payload.ok()) << payload.error().description();
  EXPECT_TRUE(VantrelNativeAccountLogin::isAuthorizationCode(payload->code));

  // A verifier that does not hash to the challenge is refused, and the
  // code is still there for the right one.
  VantrelNativeAccountRedemptionPayload forged = *payload;
  forged.codeVerifier = *VantrelNativeAccountLogin::randomSecret();
  auto refused = runAsync(client.redeemNativeAuthorization(forged));
  ASSERT_FALSE(refused.ok());
  ASSERT_TRUE(refused.error().apiError());
  EXPECT_EQ(refused.error().apiError()->statusCode(), 400);
  EXPECT_EQ(refused.error().apiError()->serverMessage(), "invalid_code_verifier");

  auto redeemed = runAsync(client.redeemNativeAuthorization(*payload));
  ASSERT_TRUE(redeemed.ok()) << redeemed.error().description();
  EXPECT_TRUE(redeemed->accessToken.starts_with("vn_native_"));
  EXPECT_EQ(redeemed->user.id, FakeControlPlane::kAccountUserId);

  auto sent = fake.requestsTo("POST", "/v1/account/native-authorizations/redeem");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].header("authorization"), nullptr);
  const JSONObject body = test::jsonBody(sent[1].body);
  EXPECT_EQ(body.size(), 7u);
  EXPECT_EQ(test::jsonText(body, "codeVerifier"), payload->codeVerifier);
  EXPECT_EQ(test::jsonText(body, "platform"), "macos");

  auto replayed = runAsync(client.redeemNativeAuthorization(*payload));
  ASSERT_FALSE(replayed.ok());
  EXPECT_EQ(replayed.error().apiError()->serverMessage(), "invalid_authorization_code") << "a code redeems once";

  const VantrelNativeAccountSessionBinding binding{payload->installationId, payload->platform};
  auto wrongInstallation = runAsync(client.activateNativeSession(
      redeemed->accessToken, VantrelNativeAccountSessionBinding{"other", binding.platform}, false));
  ASSERT_FALSE(wrongInstallation.ok());
  EXPECT_EQ(wrongInstallation.error().apiError()->statusCode(), 401);

  auto activated = runAsync(client.activateNativeSession(redeemed->accessToken, binding, false));
  ASSERT_TRUE(activated.ok()) << activated.error().description();
  EXPECT_EQ(activated->status, "activated");
  EXPECT_TRUE(fake.isNativeSession(activated->accessToken));
  EXPECT_FALSE(fake.isNativeSession(redeemed->accessToken));
  auto activateSent = fake.requestsTo("POST", "/v1/account/native-sessions/activate");
  ASSERT_EQ(activateSent.size(), 2u);
  ASSERT_NE(activateSent[1].header("x-vantrel-platform"), nullptr);
  EXPECT_EQ(*activateSent[1].header("x-vantrel-platform"), "macos");
  EXPECT_EQ(activateSent[1].body, R"({"confirmedAccountReplacement":false})");

  auto revoked = runAsync(client.revokeNativeSession(activated->accessToken, binding, "cancelled"));
  ASSERT_TRUE(revoked.ok());
  EXPECT_TRUE(revoked->revoked);
  EXPECT_FALSE(fake.isNativeSession(activated->accessToken));
}

TEST_F(NativeAccountSignInLiveTest, AnInterceptedCodeIsUselessWithoutThisInstallationsVerifier) {
  // Another installation signs in; its callback reaches this one.
  MemoryTokenStore otherStore;
  VantrelNativeAccountLogin other{otherStore, VantrelNativeAccountPlatform::macOS, SystemClock::shared(),
                                  fake.baseURL()};
  auto otherURL = other.beginSignIn();
  ASSERT_TRUE(otherURL.ok());
  const std::string foreignCallback = followSignInPage(*otherURL);

  ASSERT_TRUE(login.beginSignIn().ok());
  auto completed = login.completeSignIn(foreignCallback);
  ASSERT_FALSE(completed.ok());
  ASSERT_TRUE(completed.error().loginError());
  EXPECT_EQ(completed.error().loginError()->kind(), VantrelNativeAccountLoginError::Kind::callbackBindingMismatch);

  // Even redeemed with this installation's own attempt, the code is refused.
  auto callback = followSignInPage(*login.beginSignIn());
  auto mine = login.completeSignIn(callback);
  ASSERT_TRUE(mine.ok());
  auto foreignCode = other.completeSignIn(foreignCallback);
  ASSERT_TRUE(foreignCode.ok());
  VantrelNativeAccountRedemptionPayload swapped = *mine;
  swapped.code = foreignCode->code;
  auto refused = runAsync(client.redeemNativeAuthorization(swapped));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().apiError()->serverMessage(), "authorization_binding_mismatch");
}

}  // namespace
}  // namespace vantrel

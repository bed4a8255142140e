#include "agent/status/DeepLinks.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

using Link = VantrelMacAppDeepLink::Kind;
using Callback = VantrelMacAccountCallback::Kind;

TEST(DeepLinksTest, LinksAreClassifiedBySchemeAndHost) {
  struct Case {
    const char* url;
    Link expected;
  };
  const Case cases[] = {
      {"VANTREL-MAC://ACCOUNT/native-callback?code=1", Link::account},
      {"vantrel://account", Link::ignored},
      {"vantrel://controller", Link::showController},
      {"vantrel-mac://open-controller/x?y#z", Link::showController},
      {"vantrel://open", Link::showController},
      {"vantrel://host-diagnostics", Link::showDiagnostics},
      {"vantrel-mac://status", Link::showDiagnostics},
      {"vantrel-mac://Diagnostics", Link::showDiagnostics},
      {"https://controller", Link::ignored},
      {"vantrel:controller", Link::ignored},  // no host
      {"not a url", Link::ignored},
      {"", Link::ignored},
  };
  for (const Case& c : cases) EXPECT_EQ(VantrelMacAppDeepLink(c.url).kind, c.expected) << c.url;
  VantrelMacAppDeepLink account("Vantrel-Mac://account?x=1");
  EXPECT_EQ(account.url, "Vantrel-Mac://account?x=1");
  EXPECT_STREQ(account.logWord(), "account");
  EXPECT_STREQ(VantrelMacAppDeepLink("ftp://x").logWord(), "ignored");
}

// Setup links stay ignored as deep links; the agent hands them on.
TEST(DeepLinksTest, SetupLinksAreTheVantrelSchemesLinksWithAQuery) {
  struct Case {
    const char* url;
    bool setup;
  };
  const Case cases[] = {
      {"vantrel://route?kind=private-mesh&url=https%3A%2F%2Fmac.example.ts.net", true},
      {"VANTREL://ROUTE?PAIRING=12345678", true},
      {"vantrel://anything/at/all?x", true},
      {"vantrel://route", false},
      {"vantrel://route?", false},
      {"vantrel-mac://route?pairing=12345678", false},
      {"https://vantrel.app/route?pairing=12345678", false},
      {"not a url", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isSetupLink(c.url), c.setup) << c.url;
    if (c.setup) EXPECT_EQ(VantrelMacAppDeepLink(c.url).kind, Link::ignored) << c.url;
  }
}

TEST(DeepLinksTest, AccountCallbacksCarryingTokensNeedAnUpdate) {
  struct Case {
    const char* url;
    Callback expected;
  };
  const Case cases[] = {
      {"vantrel-mac://account/native-callback?code=abc&state=s", Callback::authorization},
      {"vantrel-mac://account", Callback::authorization},
      {"vantrel-mac://account?Access_Token=x", Callback::updateRequired},
      {"vantrel-mac://account?a=1&token=", Callback::updateRequired},
      {"vantrel-mac://account?workos_access_token", Callback::updateRequired},
      {"vantrel-mac://account?tokens=x", Callback::authorization},
      {"vantrel-mac://account?%74oken=x", Callback::updateRequired},  // names compare decoded
      {"vantrel://account?code=1", Callback::ignored},
      {"vantrel-mac://status?code=1", Callback::ignored},
  };
  for (const Case& c : cases) EXPECT_EQ(VantrelMacAccountCallback(c.url).kind, c.expected) << c.url;
  EXPECT_EQ(VantrelMacAccountCallback("vantrel-mac://account?code=1").url, "vantrel-mac://account?code=1");
  EXPECT_EQ(accountPageURL(), "https://vantrel.app/account");
}

}  // namespace
}  // namespace vantrel

// The route address drafts: following the chosen Mac, the filled-in mesh
// address, the save state and the serve notice.
#include <gtest/gtest.h>

#include "tests/controller/ControllerHarness.h"

namespace vantrel::test {
namespace {

struct SyncCase {
  const char* name;
  PrivateMeshRouteDraft before;
  std::optional<std::string> saved;
  PrivateMeshRouteDraft after;
};

TEST(RouteDraftTest, FollowsTheChosenMac) {
  const SyncCase cases[] = {
      {"no owner keeps its text", {"typed", std::nullopt, std::nullopt}, std::nullopt, {"typed", "A", std::nullopt}},
      {"no owner takes the saved address",
       {"typed", std::nullopt, std::nullopt},
       "https://s",
       {"https://s", "A", std::nullopt}},
      {"another Mac without address empties", {"typed", "B", std::nullopt}, std::nullopt, {"", "A", std::nullopt}},
      {"same Mac keeps typed text over a saved address",
       {"typed", "A", "typed"},
       "https://s",
       {"typed", "A", std::nullopt}},
      {"same Mac keeps its filled-in mark",
       {"https://f", "A", "https://f"},
       std::nullopt,
       {"https://f", "A", "https://f"}},
      {"same Mac with empty text takes the address",
       {"", "A", std::nullopt},
       "https://s",
       {"https://s", "A", std::nullopt}},
  };
  for (const auto& c : cases) {
    PrivateMeshRouteDraft draft = c.before;
    draft.syncOwner("A", c.saved);
    EXPECT_EQ(draft, c.after) << c.name;
  }
  EXPECT_EQ(privateMeshSaveState(false, true, "x"), PrivateMeshSaveState::needsLocalConnection);
  EXPECT_EQ(privateMeshSaveState(true, true, "  "), PrivateMeshSaveState::needsAddress);
  EXPECT_EQ(privateMeshSaveState(true, true, "https://x"), PrivateMeshSaveState::ready);
}

TEST(RouteDraftTest, TheMeshAddressFillsInOnceAndTheServeNoticeFollowsTheReadiness) {
  ControllerHarness h;
  auto& m = h.make();
  PrivateMeshReadiness up(true, {"100.64.0.1"}, {}, " tailscale serve --bg 57852 ", "", "studio.tail1.ts.net", false);
  EXPECT_TRUE(m.autofillPrivateMeshAddress(up, "A", true));
  EXPECT_EQ(m.privateMeshURLString(), "https://studio.tail1.ts.net");
  EXPECT_TRUE(m.isPrivateMeshURLAutofilled());
  EXPECT_FALSE(m.autofillPrivateMeshAddress(up, "A", true));  // the draft holds text now
  PrivateMeshReadiness noName(true, {}, {}, "", "", std::nullopt, false);
  m.setPrivateMeshURLString("");
  EXPECT_FALSE(m.autofillPrivateMeshAddress(noName, "A", true));

  m.routeChoice().latestPrivateMeshReadiness.set(up);
  m.routeChoice().latestPrivateMeshReadinessDeviceId.set("A");
  auto notice = m.privateMeshReadinessNotice("A");
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->command, " tailscale serve --bg 57852 ");  // as the Mac gave it
  EXPECT_FALSE(m.privateMeshReadinessNotice("B"));
  PrivateMeshReadiness unknown(true, {}, {}, "cmd", "", std::nullopt, std::nullopt);
  m.routeChoice().latestPrivateMeshReadiness.set(unknown);
  EXPECT_FALSE(m.privateMeshReadinessNotice("A"));  // cannot tell whether it is published
}

}  // namespace
}  // namespace vantrel::test

namespace vantrel::test {
namespace {

TEST(SetupCodeTest, LinksCodesAndBareAddresses) {
  struct Case {
    const char* text;
    bool result;
    const char* message;
    const char* meshDraft;
    const char* tunnelDraft;
    std::optional<std::string> code;
  } cases[] = {
      {"  ", false, "Setup code is empty.", "", "", std::nullopt},
      {"vantrel://route?kind=private-mesh&url=https%3A%2F%2Fm.ts.net%2F", true,
       "Private Mesh setup code loaded. Save the route while on the same Wi-Fi as the Mac.", "https://m.ts.net", "",
       std::nullopt},
      {"Vantrel://x?ROUTE=integrated-wireguard&URL=https://a&url=https://t.example", true,
       "Built-in Secure Tunnel setup code loaded. Save the route while on the same Wi-Fi as the Mac.", "",
       "https://t.example", std::nullopt},
      {"vantrel://route?kind=direct-internet&url=https://d", false,
       "Direct Internet setup codes are retired. Use Private Mesh setup instead.", "", "", std::nullopt},
      {"vantrel://pair?pairing=%2012345678%20&url=http://plain", true,
       "Local pairing code loaded. Open the local Mac and save a route from the Mac detail screen.", "", "",
       "12345678"},
      {"vantrel://route?kind=unknown&baseURL=https://k", true,
       "Private Mesh setup code loaded. Save the route while on the same Wi-Fi as the Mac.", "https://k", "",
       std::nullopt},
      {"vantrel://route?other=1", false,
       "Setup code not recognized. Use a Vantrel setup QR or an HTTPS Private Mesh URL.", "", "", std::nullopt},
      {"https://bare.ts.net", true, "Private Mesh URL loaded. Save the route while on the same Wi-Fi as the Mac.",
       "https://bare.ts.net", "", std::nullopt},
  };
  for (const auto& c : cases) {
    ControllerHarness h;
    auto& m = h.make();
    EXPECT_EQ(m.importSetupCode(c.text), c.result) << c.text;
    EXPECT_EQ(m.lastMessage(), std::optional<std::string>(c.message)) << c.text;
    EXPECT_EQ(m.privateMeshURLString(), c.meshDraft) << c.text;
    EXPECT_EQ(m.integratedWireGuardURLString(), c.tunnelDraft) << c.text;
    EXPECT_EQ(m.importedLocalPairingCode(), c.code) << c.text;
  }
}

}  // namespace
}  // namespace vantrel::test

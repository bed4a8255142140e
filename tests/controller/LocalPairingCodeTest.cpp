// The Local Pairing Codes a controller keeps for its Macs: what the entry
// field stands for, where a code is stored (by host id and by the physical
// Mac, older keys still read), the one code shared by all Macs, the submit
// action's refusals and success, and the retirement of every legacy
// credential once a Mac requires local authorization version 2.
#include <gtest/gtest.h>

#include "controller/model/LocalPairingCodes.h"
#include "core/identity/DeviceIdentity.h"
#include "core/localauth/LegacyDeviceProof.h"
#include "tests/controller/ControllerHarness.h"
#include "tests/support/FaultyTokenStore.h"

namespace vantrel::test {
namespace {

using Lookup = LocalPairingCodeLookup;
using LookupKind = LocalPairingCodeLookup::Kind;

std::string hostKey(const std::string& id) { return std::string(VantrelAppModel::kLocalPairingCodePrefix) + id; }

LocalNetworkMac pairedMac(const std::string& id, const std::string& name = "Studio") {
  LocalNetworkMac m;
  m.device.id = id;
  m.device.name = name;
  m.device.platform = "macos";
  m.device.hostname = name + "-Mac.local";
  m.device.publicKey = DeviceIdentity::generate().publicKeyBase64URL();
  m.baseURL = "http://127.0.0.1:9";
  m.hostName = "bonjour.local.";
  return m;
}

// ---- decisions ----

TEST(LocalPairingCodeLookupTest, ReadsTheDraftOfThisHostThenTheSavedThenTheImportedCode) {
  struct Case {
    const char* name;
    std::optional<LocalPairingCodeEntry> draft;
    std::optional<std::string> saved;
    std::optional<std::string> imported;
    Lookup expected;
  };
  const Case cases[] = {
      {"typed code, trimmed",
       LocalPairingCodeEntry{"mac-1", " 12345678\n"},
       "87654321",
       "11112222",
       {LookupKind::entered, "12345678"}},
      {"space in the middle",
       LocalPairingCodeEntry{"mac-1", "1234 5678"},
       "87654321",
       std::nullopt,
       {LookupKind::invalidEntry, ""}},
      {"draft of another host",
       LocalPairingCodeEntry{"mac-2", "12345678"},
       "87654321",
       std::nullopt,
       {LookupKind::saved, ""}},
      {"blank draft falls through",
       LocalPairingCodeEntry{"mac-1", "  "},
       std::nullopt,
       " 11112222 ",
       {LookupKind::imported, "11112222"}},
      {"saved code wins over the imported", std::nullopt, "87654321", "11112222", {LookupKind::saved, ""}},
      {"invalid saved and imported", std::nullopt, "8765", "abc", {LookupKind::missing, ""}},
      {"nothing", std::nullopt, std::nullopt, std::nullopt, {LookupKind::missing, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Lookup lookup = lookUpLocalPairingCode(c.draft, "mac-1", c.saved, c.imported);
    EXPECT_EQ(lookup, c.expected);
    EXPECT_EQ(lookup.isSubmittable(),
              c.expected.kind == LookupKind::entered || c.expected.kind == LookupKind::imported);
  }
}

TEST(LocalPairingCodeLookupTest, PhysicalIdentityIsThePlatformAndTheFoldedHostName) {
  struct Case {
    std::optional<std::string> deviceHostname;
    std::string bonjourHostName;
    std::string name;
    std::string expected;
  };
  const Case cases[] = {
      {"Studio-Mac.local", "other.local.", "Studio", "macos|studiomaclocal"},
      {"Café MAC", "other.local.", "Studio", "macos|cafemac"},
      {std::nullopt, "Desk-2.local.", "Studio", "macos|desk2local"},
      {"--", "other.local.", "Studio Mac", "macos|Studio Mac"},
  };
  for (const auto& c : cases) {
    LocalNetworkMac m = pairedMac("mac-1", c.name);
    m.device.hostname = c.deviceHostname;
    m.hostName = c.bonjourHostName;
    EXPECT_EQ(physicalLocalPairingIdentity(m), c.expected);
  }
}

TEST(LocalPairingCodeLookupTest, ASoleCodeIsOneEveryValidEntryAgreesOn) {
  EXPECT_EQ(soleLocalPairingCode({{"a", "12345678"}, {"b", " 12345678\n"}, {"c", "junk"}}), "12345678");
  EXPECT_EQ(soleLocalPairingCode({{"a", "12345678"}, {"b", "87654321"}}), std::nullopt);
  EXPECT_EQ(soleLocalPairingCode({{"a", "1234"}}), std::nullopt);
}

// ---- storing and finding codes ----

TEST(LocalPairingCodeStoreTest, StoresUnderBothKeysAndVerifiesTheKeyAfreshOnlyForANewCode) {
  ControllerHarness h;
  auto& model = h.make();
  const LocalNetworkMac studio = pairedMac("mac-1");
  const std::string physicalKey = model.physicalLocalPairingCodeKey(studio);
  EXPECT_EQ(physicalKey, std::string(VantrelAppModel::kLocalPairingPhysicalPrefix) + "macos|studiomaclocal");

  RemoteSession session;
  session.id = "session-1";
  session.deviceId = "mac-1";
  session.status = "active";
  model.sessions().activeSession.set(session);
  auto verifiedOnce = [&] {
    ASSERT_TRUE(model.checkTrustedDeviceKey(studio.device));
    ASSERT_EQ(model.trustedDeviceVerifier().verifiedKeyCount(), 1u);
  };

  model.storeLocalPairingCode("12345678", studio);
  EXPECT_EQ(model.localPairingCodes().value(hostKey("mac-1")), "12345678");
  EXPECT_EQ(model.localPairingCodes().value(physicalKey), "12345678");
  verifiedOnce();
  model.storeLocalPairingCode("12345678", studio);
  EXPECT_EQ(model.trustedDeviceVerifier().verifiedKeyCount(), 1u) << "the same code keeps what was verified";
  // The physical Mac holds another code: both keys take the new one and the key is checked again.
  ASSERT_TRUE(model.localPairingCodes().setValue(physicalKey, "87654321"));
  model.storeLocalPairingCode("12345678", studio);
  EXPECT_EQ(model.localPairingCodes().value(physicalKey), "12345678");
  EXPECT_EQ(model.trustedDeviceVerifier().verifiedKeyCount(), 0u);

  // A Mac that takes the version 2 path gets no code.
  LocalNetworkMac v2 = pairedMac("mac-2", "Office");
  v2.localAuthorizationV2Mode = VantrelLocalAuthorizationRolloutMode::preferV2;
  model.storeLocalPairingCode("12345678", v2);
  EXPECT_FALSE(model.localPairingCodes().value(hostKey("mac-2")));
  EXPECT_FALSE(model.localPairingCodes().value(model.physicalLocalPairingCodeKey(v2)));
}

TEST(LocalPairingCodeStoreTest, ACodeSavedUnderTheOlderPhysicalKeyIsStillFound) {
  ControllerHarness h;
  auto& model = h.make();
  const LocalNetworkMac studio = pairedMac("mac-1");
  // Older releases kept the physical code under the device id, and only a
  // code the Mac's key was enrolled under counts.
  ASSERT_TRUE(model.localPairingCodes().setValue(std::string(VantrelAppModel::kLocalPairingPhysicalPrefix) + "mac-1",
                                                 "12345678"));
  EXPECT_EQ(*model.storedLocalPairingCode(studio), "");
  ASSERT_TRUE(VantrelLocalDeviceEnrollment(model.tokenStore()).enrollDeviceKey("12345678", studio.device.publicKey));
  auto stored = model.storedLocalPairingCode(studio);
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, "12345678");
  // Found once, it is kept under the current keys.
  EXPECT_EQ(model.localPairingCodes().value(hostKey("mac-1")), "12345678");
  EXPECT_EQ(model.localPairingCodes().value(model.physicalLocalPairingCodeKey(studio)), "12345678");
}

TEST(LocalPairingCodeStoreTest, AMacWithoutACodeTakesTheOneCodeAllOthersHold) {
  ControllerHarness h;
  auto& model = h.make();
  LocalNetworkMac third = pairedMac("mac-3", "Office");
  // Known before (attended here once), so not a first contact.
  ASSERT_TRUE(h.pairing.setBool(std::string(VantrelAppModel::kAttendedLocalPairingPrefix) + "mac-3", true));
  LocalNetworkMac stranger = pairedMac("mac-4", "Lobby");

  EXPECT_EQ(*model.storedLocalPairingCode(third), "");
  ASSERT_TRUE(model.localPairingCodes().setValue(hostKey("mac-1"), "12345678"));
  ASSERT_TRUE(model.localPairingCodes().setValue(hostKey("mac-2"), "12345678"));
  EXPECT_EQ(*model.storedLocalPairingCode(stranger), "") << "a first contact gets no shared code";
  EXPECT_EQ(*model.storedLocalPairingCode(third), "12345678");
  EXPECT_EQ(model.localPairingCodes().value(hostKey("mac-3")), "12345678");

  ASSERT_TRUE(model.localPairingCodes().setValue(hostKey("mac-2"), "87654321"));
  LocalNetworkMac fifth = pairedMac("mac-5", "Den");
  fifth.directAccessTokenSecret = std::string(43, 'A');
  EXPECT_EQ(*model.storedLocalPairingCode(fifth), "") << "two codes: none is shared";
  // A code typed for the Mac itself comes first.
  model.setLocalPairingCodeEntryDraft("55556666", "mac-5");
  EXPECT_EQ(*model.storedLocalPairingCode(fifth), "55556666");
}

// ---- submitting ----

TEST(LocalPairingCodeSubmitTest, RefusesWithAMessageAndStoresNothing) {
  struct Case {
    const char* name;
    std::string deviceName;
    bool known;
    bool versionTwo;
    std::optional<std::string> draft;
    std::optional<std::string> saved;
    std::string message;
  };
  const Case cases[] = {
      {"not on this Wi-Fi", "Studio", false, false, "12345678", std::nullopt,
       "Studio is not answering on this Wi-Fi. Open it there, then enter its Local Pairing Code."},
      {"version 2 host", "Studio", true, true, "12345678", std::nullopt,
       "Studio no longer accepts a Local Pairing Code. Update Vantrel on both ends."},
      {"not eight digits", "Studio", true, false, "1234 5678", std::nullopt,
       "A Local Pairing Code is 8 digits. Check the code on Studio and enter it again."},
      {"only a saved code", "Studio", true, false, std::nullopt, "87654321",
       "Enter the 8 digits shown on Studio to replace its saved Local Pairing Code."},
      {"nothing typed", "Studio", true, false, std::nullopt, std::nullopt,
       "Enter the 8 digits shown on Studio to pair with it."},
      {"blank name", " \n", true, false, std::nullopt, std::nullopt,
       "Enter the 8 digits shown on that Mac to pair with it."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerHarness h;
    auto& model = h.make();
    LocalNetworkMac m = pairedMac("mac-1", c.deviceName);
    if (c.versionTwo) m.localAuthorizationV2Mode = VantrelLocalAuthorizationRolloutMode::preferV2;
    if (c.known) model.discovery().localNetworkHiddenMacs.set({m});
    if (c.draft) model.setLocalPairingCodeEntryDraft(*c.draft, "mac-1");
    if (c.saved) ASSERT_TRUE(model.localPairingCodes().setValue(hostKey("mac-1"), *c.saved));
    std::optional<bool> submitted;
    h.await([](VantrelAppModel& model, Device device, std::optional<bool>& out) -> asio::awaitable<void> {
      out = co_await model.submitLocalPairingCode(device);
    }(model, m.device, submitted));
    EXPECT_EQ(submitted, false);
    EXPECT_EQ(model.lastMessage(), c.message);
    EXPECT_EQ(model.localPairingCodes().value(hostKey("mac-1")), c.saved);
    EXPECT_FALSE(h.pairing.getBool(std::string(VantrelAppModel::kAttendedLocalPairingPrefix) + "mac-1"));
  }
}

TEST(LocalPairingCodeSubmitTest, ATypedOrImportedCodeIsStoredAndTheMacPreparedWithIt) {
  for (const bool imported : {false, true}) {
    SCOPED_TRACE(imported ? "imported" : "typed");
    ControllerHarness h;
    auto& model = h.make();
    const LocalNetworkMac studio = pairedMac("mac-1");
    model.selectedLocalMac.set(studio);
    model.attendedLocalPairingHostId.set("mac-1");
    if (imported) {
      model.importedLocalPairingCode.set(" 12345678 ");
    } else {
      model.setLocalPairingCodeEntryDraft("12345678\n", "mac-1");
    }
    EXPECT_TRUE(model.hasSubmittableLocalPairingCode("mac-1"));
    std::optional<bool> submitted;
    h.await([](VantrelAppModel& model, Device device, std::optional<bool>& out) -> asio::awaitable<void> {
      out = co_await model.submitLocalPairingCode(device);
    }(model, studio.device, submitted));
    EXPECT_EQ(submitted, true);
    EXPECT_EQ(model.localPairingCodes().value(hostKey("mac-1")), "12345678");
    EXPECT_EQ(model.localPairingCodes().value(model.physicalLocalPairingCodeKey(studio)), "12345678");
    EXPECT_EQ(h.pairing.getBool(std::string(VantrelAppModel::kAttendedLocalPairingPrefix) + "mac-1"), true);
    EXPECT_FALSE(model.localPairingCodeEntryDraft());
    EXPECT_FALSE(model.importedLocalPairingCode());
    EXPECT_FALSE(model.attendedLocalPairingHostId());
    // The Mac's key is enrolled under the code it was paired with.
    auto enrolled =
        VantrelLocalDeviceEnrollment(model.tokenStore()).isDeviceKeyEnrolled("12345678", studio.device.publicKey);
    EXPECT_TRUE(enrolled && *enrolled);
    EXPECT_EQ(model.selectedDevice()->id, "mac-1");
    // Saved now, the field asks for a replacement rather than a first code.
    EXPECT_EQ(model.localPairingCode("mac-1").kind, LookupKind::saved);
  }
}

TEST(LocalPairingCodeSubmitTest, ACodeThatCannotBeKeptStaysInTheField) {
  ControllerHarness h;
  auto faulty = std::make_shared<testing::FaultyTokenStore>();
  faulty->failWrites(VantrelTokenKey::localPairingCodes);
  h.tokenStore = faulty;
  auto& model = h.make();
  const LocalNetworkMac studio = pairedMac("mac-1");
  model.selectedLocalMac.set(studio);
  model.setLocalPairingCodeEntryDraft("12345678", "mac-1");
  std::optional<bool> submitted;
  h.await([](VantrelAppModel& model, Device device, std::optional<bool>& out) -> asio::awaitable<void> {
    out = co_await model.submitLocalPairingCode(device);
  }(model, studio.device, submitted));
  EXPECT_EQ(submitted, false);
  EXPECT_EQ(model.lastMessage(), "Could not save the Local Pairing Code of Studio.");
  EXPECT_EQ(model.localPairingCode("mac-1"), (Lookup{LookupKind::entered, "12345678"}));
  EXPECT_FALSE(h.pairing.getBool(std::string(VantrelAppModel::kAttendedLocalPairingPrefix) + "mac-1"));
}

TEST(LocalPairingCodeSubmitTest, KnownMacsAreTheSelectedThenTheVisibleThenTheHiddenOnes) {
  ControllerHarness h;
  auto& model = h.make();
  LocalNetworkMac selected = pairedMac("mac-1", "Selected");
  LocalNetworkMac visible = pairedMac("mac-1", "Visible");
  LocalNetworkMac hidden = pairedMac("mac-1", "Hidden");
  model.discovery().localNetworkHiddenMacs.set({hidden});
  EXPECT_EQ(model.knownLocalNetworkMac("mac-1")->device.name, "Hidden");
  model.discovery().localNetworkMacs.set({visible});
  EXPECT_EQ(model.knownLocalNetworkMac("mac-1")->device.name, "Visible");
  model.selectedLocalMac.set(selected);
  EXPECT_EQ(model.knownLocalNetworkMac("mac-1")->device.name, "Selected");
  EXPECT_FALSE(model.knownLocalNetworkMac("MAC-1"));
}

// ---- retirement ----

VantrelAuthorizedSession sessionFor(const LocalNetworkMac& m) {
  VantrelAuthorizedSession session;
  session.hostId = m.device.id;
  session.hostIdentityKey = *m.device.publicKey;
  session.id = "v2-session";
  session.rolloutMode = VantrelLocalAuthorizationRolloutMode::requireV2;
  session.protocolFloor = 2;
  return session;
}

DirectInternetMac routeOf(const LocalNetworkMac& m, DirectAccessRouteKind kind) {
  return DirectInternetMac{m.device,
                           "https://" + m.device.id + ".example.ts.net",
                           std::string(43, 'R'),
                           "2026-01-01T00:00:00.000Z",
                           "2026-01-01T00:00:00.000Z",
                           kind,
                           DirectAccessHostProtocol::localV2};
}

TEST(LegacyCredentialRetirementTest, OnlyASessionThatRequiresVersionTwoOfThisHostAndKeyRetires) {
  struct Case {
    const char* name;
    std::function<void(VantrelAuthorizedSession&, LocalNetworkMac&)> change;
  };
  const Case cases[] = {
      {"floor 1", [](auto& s, auto&) { s.protocolFloor = 1; }},
      {"prefers version 2 only",
       [](auto& s, auto&) { s.rolloutMode = VantrelLocalAuthorizationRolloutMode::preferV2; }},
      {"another host", [](auto& s, auto&) { s.hostId = "mac-2"; }},
      {"another key", [](auto& s, auto&) { s.hostIdentityKey = DeviceIdentity::generate().publicKeyBase64URL(); }},
      {"Mac without a key", [](auto&, auto& m) { m.device.publicKey.reset(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerHarness h;
    auto& model = h.make();
    LocalNetworkMac studio = pairedMac("mac-1");
    studio.directAccessTokenSecret = std::string(43, 'T');
    VantrelAuthorizedSession session = sessionFor(studio);
    c.change(session, studio);
    ASSERT_TRUE(model.localPairingCodes().setValue(hostKey("mac-1"), "12345678"));
    model.storeSavedRoute(routeOf(studio, DirectAccessRouteKind::privateMesh));
    model.setLocalPairingCodeEntryDraft("11112222", "mac-1");

    auto retired = model.retireLegacyLocalCredentials(studio, session);
    ASSERT_FALSE(retired);
    EXPECT_EQ(retired.error().localizedDescription(), "Pair this Controller with the Host again.");
    EXPECT_EQ(model.localPairingCodes().value(hostKey("mac-1")), "12345678");
    EXPECT_EQ(model.routes().directInternetMacs().size(), 1u);
    EXPECT_TRUE(model.localPairingCodeEntryDraft());
  }
}

TEST(LegacyCredentialRetirementTest, DropsTheCodesDraftRoutesAndTokenOfThatMacOnly) {
  ControllerHarness h;
  auto& model = h.make();
  LocalNetworkMac studio = pairedMac("mac-1");
  studio.directAccessTokenSecret = std::string(43, 'T');
  const LocalNetworkMac office = pairedMac("mac-2", "Office");
  // The host reports its key with a trailing newline; the session holds it trimmed.
  const VantrelAuthorizedSession session = sessionFor(studio);
  studio.device.publicKey = *studio.device.publicKey + "\n";

  model.storeLocalPairingCode("12345678", studio);
  ASSERT_TRUE(model.localPairingCodes().setValue(std::string(VantrelAppModel::kLocalPairingPhysicalPrefix) + "mac-1",
                                                 "12345678"));
  model.storeLocalPairingCode("87654321", office);
  model.setLocalPairingCodeEntryDraft("11112222", "mac-1");
  model.storeSavedRoute(routeOf(studio, DirectAccessRouteKind::privateMesh));
  model.storeSavedRoute(routeOf(studio, DirectAccessRouteKind::integratedWireGuard));
  model.storeSavedRoute(routeOf(office, DirectAccessRouteKind::privateMesh));
  model.adoptProbedLocalMac(studio);
  ASSERT_TRUE(model.selectedLocalMac());

  auto retired = model.retireLegacyLocalCredentials(studio, session);
  ASSERT_TRUE(retired) << retired.error().localizedDescription();
  EXPECT_FALSE(retired->directAccessTokenSecret);
  for (const auto& key : {hostKey("mac-1"), model.physicalLocalPairingCodeKey(studio),
                          std::string(VantrelAppModel::kLocalPairingPhysicalPrefix) + "mac-1"}) {
    EXPECT_FALSE(model.localPairingCodes().value(key)) << key;
  }
  EXPECT_FALSE(model.localPairingCodeEntryDraft());
  ASSERT_EQ(model.routes().directInternetMacs().size(), 1u);
  EXPECT_EQ(model.routes().directInternetMacs()[0].device.id, "mac-2");
  EXPECT_EQ(model.localPairingCodes().value(hostKey("mac-2")), "87654321");
  // The found list and the selection hold the Mac once, without its token.
  int listed = 0;
  for (const auto& found : model.discoveredLocalNetworkMacs()) {
    if (found.device.id != "mac-1") continue;
    ++listed;
    EXPECT_FALSE(found.directAccessTokenSecret);
  }
  EXPECT_EQ(listed, 1);
  EXPECT_FALSE(model.selectedLocalMac()->directAccessTokenSecret);
}

}  // namespace
}  // namespace vantrel::test

// The saved routes across launches: tokens kept out of the clear, the route
// file created 0600, entries of unknown kinds and fenced hosts kept.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "controller/routes/SavedRouteStore.h"
#include "core/encoding/Base64.h"
#include "core/util/PrivateFile.h"
#include "core/util/Text.h"
#include "tests/controller/ControllerHarness.h"
#include "tests/support/TemporaryFolder.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

const std::string kToken(43, 'T');

DirectInternetMac meshRoute(std::string id, std::string name, std::string token = kToken) {
  Device device;
  device.id = std::move(id);
  device.name = std::move(name);
  device.ownerId = "owner_1";
  device.platform = "macos";
  device.publicKey = "key-" + device.id;
  device.status = "online";
  device.createdAt = device.updatedAt = "2026-01-01T00:00:00.000Z";
  return DirectInternetMac{device,
                           "https://" + device.id + ".example.ts.net",
                           std::move(token),
                           "2026-01-01T00:00:00.000Z",
                           "2026-01-01T00:00:00.000Z",
                           DirectAccessRouteKind::privateMesh,
                           DirectAccessHostProtocol::localV2};
}

class SavedRoutesTest : public ::testing::Test {
 protected:
  test::TemporaryFolder temporary_;
  fs::path dir_ = temporary_.path();
};

TEST_F(SavedRoutesTest, TokensLiveInTheTokenStoreNeverInTheDefaultsOrTheRouteFile) {
  ControllerHarness h;
  const fs::path file = dir_ / "missing-folder" / "routes.b64";
  h.env["VANTREL_MAC_CONTROLLER_ROUTE_FILE"] = "  " + file.string() + "\n";
  auto& m = h.make();
  m.storeSavedRoute(meshRoute("local-mac-1", "Studio"));

  const std::string stored = h.defaults.getString(kDirectInternetMacsDefaultsKey).value_or("");
  EXPECT_EQ(stored.find(kToken), std::string::npos) << stored;
  EXPECT_NE(stored.find(R"("tokenSecret":"")"), std::string::npos);
  auto secrets = h.tokens->read(VantrelTokenKey::directRouteTokenSecrets);
  ASSERT_TRUE(secrets && *secrets);
  EXPECT_NE((*secrets)->find("local-mac-1:private-mesh"), std::string::npos);

  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  FileRead read = readWholeFile(file);
  EXPECT_EQ(read.bytes.find(kToken), std::string::npos);
  for (std::string_view line : splitKeepingEmpty(read.bytes, '\n')) EXPECT_LE(line.size(), 64u);
  EXPECT_TRUE(read.bytes.ends_with('\n'));

  // A new model reads the route back with its token.
  h.reset();
  auto& again = h.make();
  ASSERT_EQ(again.routes().directInternetMacs().size(), 1u);
  EXPECT_EQ(again.routes().directInternetMacs()[0].tokenSecret, kToken);
}

TEST_F(SavedRoutesTest, ClearTokensOfAnOlderReleaseMoveIntoTheTokenStoreOnLoad) {
  ControllerHarness h;
  (void)h.defaults.setString(kDirectInternetMacsDefaultsKey, encodeStoredRoutes({meshRoute("local-mac-1", "Studio")}));
  auto& m = h.make();
  ASSERT_EQ(m.routes().directInternetMacs().size(), 1u);
  EXPECT_EQ(m.routes().directInternetMacs()[0].tokenSecret, kToken);
  EXPECT_EQ(h.defaults.getString(kDirectInternetMacsDefaultsKey)->find(kToken), std::string::npos);
}

TEST_F(SavedRoutesTest, RoutesOfUnknownKindsAndFencedHostsSurviveASave) {
  ControllerHarness h;
  auto unknown = meshRoute("local-mac-9", "Future");
  std::string text =
      encodeStoredRoutes({meshRoute("local-mac-1", "Studio"), meshRoute("local-mac-2", "Fenced"), unknown});
  const std::string future = R"("routeKind":"quantum-link")";
  auto at = text.rfind(R"("routeKind":"private-mesh")");
  text.replace(at, std::string(R"("routeKind":"private-mesh")").size(), future);
  (void)h.defaults.setString(kDirectInternetMacsDefaultsKey, text);
  ASSERT_TRUE(VantrelLocalAuthorizationV2LegacyFenceStore(*h.tokens).recordFence("local-mac-2", "key-local-mac-2"));

  auto& m = h.make();
  ASSERT_EQ(m.routes().directInternetMacs().size(), 1u);  // neither the fenced nor the unknown one is used
  m.storeSavedRoute(meshRoute("local-mac-3", "Office"));

  const std::string stored = *h.defaults.getString(kDirectInternetMacsDefaultsKey);
  EXPECT_NE(stored.find("local-mac-2"), std::string::npos);
  EXPECT_NE(stored.find("quantum-link"), std::string::npos);
  EXPECT_NE(stored.find("local-mac-3"), std::string::npos);
  EXPECT_EQ(stored.find(kToken), std::string::npos);
  // The fenced route's token is still there for the day its fence is lifted.
  auto secrets = h.tokens->read(VantrelTokenKey::directRouteTokenSecrets);
  EXPECT_NE((*secrets)->find("local-mac-2:private-mesh"), std::string::npos);
}

// The stored list as an earlier release wrote it, tokens still in the clear
// and an entry of a kind this release does not know, with members of its own.
const char* const kEarlierRouteList =
    R"([{"device":{"id":"local-mac-1","ownerId":"owner_1","name":"Studio","platform":"macos","publicKey":"key-1",)"
    R"("capabilities":{"screen":true},)"
    R"("status":"online","createdAt":"2026-01-01T00:00:00.000Z","updatedAt":"2026-01-01T00:00:00.000Z"},)"
    R"("baseURLString":"https://local-mac-1.example.ts.net","tokenSecret":"clear-1",)"
    R"("createdAt":"2026-01-01T00:00:00.000Z","updatedAt":"2026-01-01T00:00:00.000Z",)"
    R"("routeKind":"private-mesh","hostProtocol":"localV2"},)"
    R"({"device":{"id":"local-mac-9","extra":[1.5,null,{"z":true}]},"tokenSecret":"clear-9",)"
    R"("routeKind":"quantum-link","zeta":"\u00e9"}])";

TEST_F(SavedRoutesTest, AListOfAnEarlierReleaseLoadsAndIsRewrittenOnlyWhereTokensLeave) {
  ControllerHarness h;
  (void)h.defaults.setString(kDirectInternetMacsDefaultsKey, kEarlierRouteList);
  auto& m = h.make();
  ASSERT_EQ(m.routes().directInternetMacs().size(), 1u);
  EXPECT_EQ(m.routes().directInternetMacs()[0].tokenSecret, "clear-1");

  std::string expected = kEarlierRouteList;
  expected.replace(expected.find(R"("clear-1")"), 9, R"("")");
  expected.replace(expected.find(R"("clear-9")"), 9, R"("")");
  expected.replace(expected.find(R"("\u00e9")"), 8, "\"\xC3\xA9\"");  // written as UTF-8
  EXPECT_EQ(h.defaults.getString(kDirectInternetMacsDefaultsKey), expected);
  auto secrets = h.tokens->read(VantrelTokenKey::directRouteTokenSecrets);
  ASSERT_TRUE(secrets && *secrets);
  EXPECT_EQ(**secrets, R"({"local-mac-1:private-mesh":"clear-1","local-mac-9:quantum-link":"clear-9"})");
}

TEST_F(SavedRoutesTest, TheRouteFileSeedsTheDefaultsOnceInEitherForm) {
  const std::string json = encodeStoredRoutes({meshRoute("local-mac-1", "Studio")});
  const std::string base64 = base64EncodedString(Bytes(json.begin(), json.end()));
  std::string wrapped;
  for (std::size_t i = 0; i < base64.size(); i += 20) wrapped += base64.substr(i, 20) + " \n";
  for (const std::string& content : {json, wrapped}) {
    ControllerHarness h;
    const fs::path file = dir_ / "seed.txt";
    ASSERT_TRUE(writePrivateFileAtomically(file, content));
    h.env["VANTREL_MAC_CONTROLLER_ROUTE_FILE"] = file.string();
    auto& m = h.make();
    ASSERT_EQ(m.routes().directInternetMacs().size(), 1u);
    EXPECT_EQ(m.routes().directInternetMacs()[0].tokenSecret, kToken);
    EXPECT_TRUE(h.defaults.getString(kDirectInternetMacsDefaultsKey));
  }
  ControllerHarness blank;
  blank.env["VANTREL_MAC_CONTROLLER_ROUTE_FILE"] = "   ";
  EXPECT_FALSE(routeFileURL(environmentFrom(blank.env)));
}

TEST(SavedRouteRecordTest, OlderRecordsAndIdentities) {
  auto decoded = json::decode<DirectInternetMac>(
      R"({"device":{"id":"d","ownerId":"o","name":"n","platform":"macos","capabilities":{},"status":"online",
          "createdAt":"a","updatedAt":"b"},"baseURLString":"not a url","tokenSecret":"t","createdAt":"a","updatedAt":"b"})");
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->routeKind, DirectAccessRouteKind::directInternet);
  EXPECT_EQ(decoded->hostProtocol, DirectAccessHostProtocol::prooflessLegacy);
  EXPECT_FALSE(decoded->baseURL());
  EXPECT_EQ(decoded->id(), "d:direct-internet");
  EXPECT_EQ(combined(DirectAccessHostProtocol::prooflessLegacy, DirectAccessHostProtocol::localV2),
            DirectAccessHostProtocol::localV2);
}

}  // namespace
}  // namespace vantrel::test

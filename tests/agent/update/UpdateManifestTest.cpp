#include "agent/update/UpdateManifest.h"

#include <gtest/gtest.h>

#include <string>

namespace vantrel {
namespace {

using DecodingError = MacAgentUpdateManifestDecodingError;

const std::string kFullManifest =
    R"({"version":"1.5","build":"21","releaseDate":"2024-05-01T10:00:00Z",)"
    R"("downloadURL":"https://vantrel.app/downloads/Vantrel-1.5.dmg","sha256":")" +
    std::string(64, 'a') +
    R"(","size":1024,"minimumSystemVersion":"6.1","notarized":true,"releaseNotes":["Faster start."]})";

TEST(UpdateManifestDecodingTest, ReadsEveryFieldOfAWholeManifest) {
  const MacAgentUpdateManifest manifest = MacAgentUpdateManifest::decodeStrictly(kFullManifest);
  EXPECT_EQ(manifest.version, "1.5");
  EXPECT_EQ(manifest.build, "21");
  EXPECT_EQ(manifest.releaseDate, "2024-05-01T10:00:00Z");
  EXPECT_EQ(manifest.downloadURL, "https://vantrel.app/downloads/Vantrel-1.5.dmg");
  EXPECT_EQ(manifest.sha256, std::string(64, 'a'));
  EXPECT_EQ(manifest.size, 1024);
  EXPECT_EQ(manifest.minimumSystemVersion, "6.1");
  EXPECT_EQ(manifest.notarized, true);
  EXPECT_EQ(manifest.releaseNotes, std::vector<std::string>{"Faster start."});
}

TEST(UpdateManifestDecodingTest, OptionalKeysMayBeMissingOrNullAndSizeMayBeWrittenWithAZeroFraction) {
  const MacAgentUpdateManifest manifest = MacAgentUpdateManifest::decodeStrictly(
      R"({"version":"1.5","build":"21","downloadURL":"https://h/x","size":12.0,"sha256":null})");
  EXPECT_EQ(manifest.size, 12);
  EXPECT_FALSE(manifest.sha256);
  EXPECT_FALSE(manifest.releaseDate);
  EXPECT_FALSE(manifest.notarized);
  EXPECT_FALSE(manifest.releaseNotes);
}

struct RefusedBody {
  const char* reason;
  std::string body;
  DecodingError expected;
  const char* description;
};

TEST(UpdateManifestDecodingTest, RefusesWhatIsNotExactlyAManifest) {
  const std::string base = R"("version":"1.5","build":"21","downloadURL":"https://h/x","size":1)";
  const RefusedBody cases[] = {
      {"a repeated key a plain parse would drop", "{" + base + R"(,"build":"22"})",
       DecodingError::duplicateField("build"), "The update manifest contains a duplicate field: build."},
      {"a repeated optional key", "{" + base + R"(,"notarized":true,"notarized":false})",
       DecodingError::duplicateField("notarized"), "The update manifest contains a duplicate field: notarized."},
      {"an unknown key", "{" + base + R"(,"channel":"beta"})", DecodingError::unknownField("channel"),
       "The update manifest contains an unknown field: channel."},
      {"a key of another case", "{" + base + R"(,"Size":1})", DecodingError::unknownField("Size"),
       "The update manifest contains an unknown field: Size."},
      {"a missing required key", R"({"version":"1.5","build":"21","size":1})",
       DecodingError::missingField("downloadURL"), "The update manifest is missing a required field: downloadURL."},
      {"an array at the top", "[" + base.substr(0, 0) + "]", DecodingError::malformed(),
       "The update manifest is malformed."},
      {"a bare string", R"("manifest")", DecodingError::malformed(), "The update manifest is malformed."},
      {"bad syntax", "{" + base, DecodingError::malformed(), "The update manifest is malformed."},
      {"trailing text", "{" + base + "} x", DecodingError::malformed(), "The update manifest is malformed."},
      {"a size with a fraction", R"({"version":"1.5","build":"21","downloadURL":"https://h/x","size":1.5})",
       DecodingError::malformed(), "The update manifest is malformed."},
      {"a size as text", R"({"version":"1.5","build":"21","downloadURL":"https://h/x","size":"1"})",
       DecodingError::malformed(), "The update manifest is malformed."},
      {"a required null", R"({"version":null,"build":"21","downloadURL":"https://h/x","size":1})",
       DecodingError::malformed(), "The update manifest is malformed."},
      {"a note that is not text", "{" + base + R"(,"releaseNotes":["a",2]})", DecodingError::malformed(),
       "The update manifest is malformed."},
      {"notarized as text", "{" + base + R"(,"notarized":"yes"})", DecodingError::malformed(),
       "The update manifest is malformed."},
      {"invalid UTF-8", "{" + base + ",\"sha256\":\"\xff\"}", DecodingError::malformed(),
       "The update manifest is malformed."},
      {"nesting past the limit",
       "{" + base + R"(,"releaseNotes":)" + std::string(600, '[') + std::string(600, ']') + "}",
       DecodingError::malformed(), "The update manifest is malformed."},
      {"one byte past 64 KiB", "{" + base + R"(,"releaseNotes":[")" + std::string(65'536, 'a') + R"("]})",
       DecodingError::tooLarge(), "The update manifest exceeds the 64 KiB limit."},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.reason);
    try {
      (void)MacAgentUpdateManifest::decodeStrictly(row.body);
      ADD_FAILURE() << "decoded";
    } catch (const DecodingError& error) {
      EXPECT_EQ(error, row.expected);
      EXPECT_EQ(error.description(), row.description);
    }
  }
}

TEST(UpdateManifestDecodingTest, AcceptsABodyOfExactly64KiB) {
  const std::string head = R"({"version":"1.5","build":"21","downloadURL":"https://h/x","size":1,"releaseNotes":[")";
  const std::string tail = R"("]})";
  const std::string body =
      head + std::string(MacAgentUpdateManifest::kMaxBytes - head.size() - tail.size(), 'n') + tail;
  ASSERT_EQ(body.size(), 65'536u);
  EXPECT_EQ(MacAgentUpdateManifest::decodeStrictly(body).releaseNotes->front().size(), 65'536u - head.size() - 3);
}

// ---- URL policy ----

template <class F>
std::string refusal(F&& check) {
  try {
    check();
    return "";
  } catch (const MacAgentUpdateInstallError& error) {
    return error.description() + " [" + error.text() + "|" + error.secondText() + "]";
  }
}

TEST(UpdateURLPolicyTest, SecureURLsAreHttpsOnPort443WithoutCredentialsOrFragment) {
  struct Row {
    const char* url;
    bool secure;
  };
  const Row rows[] = {
      {"https://vantrel.app/downloads/mac-agent/latest.json", true},
      {"HTTPS://Vantrel.App/x", true},
      {"https://vantrel.app:443/x", true},
      {"http://vantrel.app/x", false},
      {"https://vantrel.app:8443/x", false},
      {"https://user@vantrel.app/x", false},
      {"https://user:secret@vantrel.app/x", false},
      {"https://vantrel.app/x#top", false},
      {"https:///x", false},
      {"https:x", false},
      {"not a url", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    const std::string refused = refusal([&] { MacAgentUpdateURLPolicy::requireSecureURL(row.url); });
    if (row.secure) {
      EXPECT_EQ(refused, "");
    } else {
      EXPECT_EQ(refused, std::string("The update download must use HTTPS. [") + row.url + "|]");
    }
  }
}

TEST(UpdateURLPolicyTest, OriginsCompareSchemeHostAndEffectivePort) {
  struct Row {
    const char* a;
    const char* b;
    bool same;
  };
  const Row rows[] = {
      {"https://vantrel.app/a", "https://VANTREL.app:443/b?q", true},
      {"https://vantrel.app/a", "http://vantrel.app/a", false},
      {"https://vantrel.app/a", "https://cdn.vantrel.app/a", false},
      {"https://vantrel.app/a", "https://vantrel.app:8443/a", false},
      {"http://vantrel.app/a", "http://vantrel.app:80/a", false},  // only https has a default here
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.a) + " " + row.b);
    EXPECT_EQ(MacAgentUpdateURLPolicy::isSameOrigin(row.a, row.b), row.same);
  }
}

TEST(UpdateURLPolicyTest, RedirectsAndDownloadsStayOnTheManifestsOrigin) {
  const MacAgentUpdateURLPolicy policy{"https://vantrel.app/downloads/mac-agent/latest.json"};
  EXPECT_EQ(refusal([&] { policy.validateRedirect(policy.manifestURL, "https://vantrel.app:443/other.json"); }), "");
  EXPECT_EQ(refusal([&] { policy.validateRedirect(policy.manifestURL, "https://mirror.example/latest.json"); }),
            "The update request redirected to an unsafe URL. [https://vantrel.app/downloads/mac-agent/latest.json|"
            "https://mirror.example/latest.json]");
  EXPECT_EQ(refusal([&] { policy.validateRedirect(policy.manifestURL, "http://vantrel.app/latest.json"); }),
            "The update download must use HTTPS. [http://vantrel.app/latest.json|]");
  EXPECT_EQ(refusal([&] { policy.validateRedirect("https://elsewhere.example/a", policy.manifestURL); }),
            "The update request redirected to an unsafe URL. [https://vantrel.app/downloads/mac-agent/latest.json|"
            "https://elsewhere.example/a]");

  EXPECT_EQ(refusal([&] { policy.validateTrustedURL("https://VANTREL.APP/d/Vantrel.dmg"); }), "");
  EXPECT_EQ(refusal([&] { policy.validateTrustedURL("https://cdn.example/d/Vantrel.dmg"); }),
            "The update download host is not trusted. [cdn.example|]");

  MacAgentUpdateManifest manifest;
  manifest.downloadURL = "https://vantrel.app/d/Vantrel-1.5.dmg";
  EXPECT_EQ(policy.manualDownloadURL(manifest), manifest.downloadURL);
  manifest.downloadURL = "https://cdn.example/d/Vantrel-1.5.dmg";
  EXPECT_EQ(refusal([&] { (void)policy.manualDownloadURL(manifest); }),
            "The update download host is not trusted. [cdn.example|]");
  manifest.downloadURL = "http://vantrel.app/d/Vantrel-1.5.dmg";
  EXPECT_EQ(refusal([&] { (void)policy.manualDownloadURL(manifest); }),
            "The update download must use HTTPS. [http://vantrel.app/d/Vantrel-1.5.dmg|]");
}

TEST(UpdateURLPolicyTest, TheDefaultEndpointIsSecureAndServesTheManifestPath) {
  const std::string& url = MacAgentUpdateURLPolicy::defaultManifestURL();
  EXPECT_EQ(refusal([&] { MacAgentUpdateURLPolicy::requireSecureURL(url); }), "");
  EXPECT_TRUE(url.ends_with("/downloads/mac-agent/latest.json"));
}

// ---- release identities ----

TEST(ReleaseIdentityTest, ParsesTwoToFourPlainComponentsAndOneBuildNumber) {
  struct Row {
    const char* version;
    const char* build;
    std::vector<std::uint64_t> components;  // empty: refused
    std::uint64_t buildNumber;
  };
  const Row rows[] = {
      {"1.4", "20", {1, 4}, 20},
      {"0.0", "0", {0, 0}, 0},
      {"1.4.0.9", "7", {1, 4, 0, 9}, 7},
      {"18446744073709551615.1", "1", {18446744073709551615ull, 1}, 1},
      {"1", "1", {}, 0},
      {"1.2.3.4.5", "1", {}, 0},
      {"1.04", "1", {}, 0},
      {"1..4", "1", {}, 0},
      {"1.4.", "1", {}, 0},
      {"1.-4", "1", {}, 0},
      {"1.4", "020", {}, 0},
      {"1.4", "", {}, 0},
      {"1.4", "2a", {}, 0},
      {"1.4", "+2", {}, 0},
      {"18446744073709551616.1", "1", {}, 0},
      {"1.\xef\xbc\x94", "1", {}, 0},  // a fullwidth digit
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.version) + " (" + row.build + ")");
    if (row.components.empty()) {
      EXPECT_EQ(
          refusal([&] { (void)parseReleaseIdentity(row.version, row.build); }),
          std::string("The update manifest has an invalid version or build. [") + row.version + "|" + row.build + "]");
    } else {
      const ReleaseIdentity identity = parseReleaseIdentity(row.version, row.build);
      EXPECT_EQ(identity.components, row.components);
      EXPECT_EQ(identity.build, row.buildNumber);
    }
  }
}

TEST(ReleaseIdentityTest, LowerVersionPadsMissingComponentsWithZeros) {
  EXPECT_TRUE(isLowerVersion({1, 4}, {1, 5}));
  EXPECT_TRUE(isLowerVersion({1, 4}, {1, 4, 1}));
  EXPECT_TRUE(isLowerVersion({1, 9}, {2, 0}));
  EXPECT_FALSE(isLowerVersion({1, 4}, {1, 4, 0}));
  EXPECT_FALSE(isLowerVersion({1, 4, 0}, {1, 4}));
  EXPECT_FALSE(isLowerVersion({1, 10}, {1, 9}));
}

// ---- release dates ----

TEST(ManifestReleaseDateTest, AcceptsOnlyRealUTCInstantsInTheWrittenForm) {
  struct Row {
    const char* text;
    bool valid;
  };
  const Row rows[] = {
      {"2024-05-01T10:00:00Z", true},
      {"2024-05-01T10:00:00.500Z", true},
      {"2024-02-29T23:59:59Z", true},
      {"2024-05-01T10:00:00.5Z", false},
      {"2024-05-01T10:00:00+00:00", false},
      {"2024-02-30T00:00:00Z", false},
      {"2023-02-29T00:00:00Z", false},
      {"2024-13-01T00:00:00Z", false},
      {"2024-05-01T24:00:00Z", false},
      {"2024-05-01T10:60:00Z", false},
      {"2024-05-01 10:00:00Z", false},
      {"2024-05-01T10:00:00z", false},
      {" 2024-05-01T10:00:00Z", false},
      {"2024-05-01T10:00:00.5000Z", false},
      {"2024-05-01", false},
      {"", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(isValidManifestReleaseDate(row.text), row.valid);
  }
}

// ---- texts ----

TEST(ManualRecoveryContractTest, TheGuidanceIsTheInstructionsAndTheLogHint) {
  namespace Contract = VantrelMacAgentManualRecoveryContract;
  EXPECT_EQ(Contract::manualInstallInstructions(),
            "After the download finishes: Open the downloaded DMG, drag VantrelMacAgent.app to Applications, and "
            "reopen it. The installed app path is /Applications/VantrelMacAgent.app.");
  EXPECT_EQ(Contract::recoveryLogHint(),
            "If update recovery blocks the download or another retry, inspect "
            "~/.local/state/Vantrel/mac-agent-update.log before retrying.");
  EXPECT_EQ(Contract::manualUpdateGuidance(),
            Contract::manualInstallInstructions() + " " + Contract::recoveryLogHint());
}

}  // namespace
}  // namespace vantrel

#include "agent/update/UpdateCheck.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/concurrency/Clock.h"
#include "platform/http/CurlTransport.h"
#include "tests/support/AsyncTest.h"
#include "tests/support/FakeControlPlane.h"
#include "tests/support/HttpRuntime.h"

namespace vantrel {
namespace {

using test::CannedReply;
using test::FakeControlPlane;

constexpr const char* kManifestPath = "/downloads/mac-agent/latest.json";
const std::string kManifestURL = std::string("https://127.0.0.1") + kManifestPath;

// A manifest text: the valid default with keys replaced (raw JSON) or, with
// an absent value, removed.
std::string manifestJSON(const std::map<std::string, std::optional<std::string>>& changes = {}) {
  const std::vector<std::pair<std::string, std::string>> defaults{
      {"version", R"("1.5")"},
      {"build", R"("21")"},
      {"releaseDate", R"("2024-05-01T10:00:00Z")"},
      {"downloadURL", R"("https://127.0.0.1/downloads/Vantrel-1.5.dmg")"},
      {"sha256", "\"" + std::string(64, 'A') + "\""},
      {"size", "1024"},
      {"minimumSystemVersion", R"("14.6")"},
      {"notarized", "true"},
      {"releaseNotes", R"(["Faster start."])"},
  };
  std::string text = "{";
  for (const auto& [key, value] : defaults) {
    auto change = changes.find(key);
    if (change != changes.end() && !change->second) continue;
    if (text.size() > 1) text += ",";
    text += "\"" + key + "\":" + (change != changes.end() ? *change->second : value);
  }
  return text + "}";
}

std::string notes(std::size_t count, std::size_t length, char fill = 'n') {
  std::string text = "[";
  for (std::size_t i = 0; i < count; ++i) text += (i ? ",\"" : "\"") + std::string(length, fill) + "\"";
  return text + "]";
}

std::string jsonString(std::string_view text) { return "\"" + std::string(text) + "\""; }

// "127.0.0.1:<port>" of a server's https base URL.
std::string tlsAddress(const FakeControlPlane& server) {
  return server.baseURL().substr(std::string("https://").size());
}

std::string described(const MacAgentUpdateCheckResult& result) {
  switch (result.kind) {
    case MacAgentUpdateCheckResult::Kind::available:
      return "available " + result.manifest.version + " (" + result.manifest.build + ")";
    case MacAgentUpdateCheckResult::Kind::upToDate:
      return "up to date " + result.currentVersion + " (" + result.currentBuild + ")";
    case MacAgentUpdateCheckResult::Kind::failed: return result.text;
  }
  return "";
}

CannedReply manifestReply(std::string body, std::vector<HttpHeader> headers = {}) {
  CannedReply reply = CannedReply::json(200, std::move(body));
  for (auto& header : headers) reply.headers.push_back(std::move(header));
  return reply;
}

// The body without a declared length: a chunked reply.
CannedReply chunkedReply(std::string body, std::vector<HttpHeader> headers = {}) {
  CannedReply reply;
  reply.streamed = true;
  reply.headers = std::move(headers);
  reply.chunks = {{std::chrono::milliseconds(0), std::move(body)}};
  return reply;
}

CannedReply redirectReply(std::string location) {
  CannedReply reply;
  reply.status = 302;
  reply.headers = {{"Location", std::move(location)}};
  return reply;
}

std::string paddedTo(std::string text, std::size_t size) { return text + std::string(size - text.size(), ' '); }

struct CheckRow {
  const char* name;
  std::vector<std::pair<std::string, CannedReply>> replies;  // path, reply
  std::string expected;
  std::string manifestURL = kManifestURL;
  std::string version = "1.4";
  std::string build = "20";
  std::string system = "14.6.1";
  std::size_t expectedRequests = 1;
};

constexpr const char* kPrefix = "Could not check updates: ";

std::vector<CheckRow> checkRows() {
  const std::string unsafe = std::string(kPrefix) + "The update request redirected to an unsafe URL.";
  const std::string https = std::string(kPrefix) + "The update download must use HTTPS.";
  const std::string metadata = std::string(kPrefix) + "The update manifest contains invalid release metadata.";
  const std::string tooLarge = std::string(kPrefix) + "The update manifest exceeds the 64 KiB limit.";
  const std::string downgrade =
      std::string(kPrefix) + "The update manifest is older than the installed app or replays an earlier build.";
  const std::string invalidRelease = std::string(kPrefix) + "The update manifest has an invalid version or build.";
  auto one = [](std::string body) {
    return std::vector<std::pair<std::string, CannedReply>>{{kManifestPath, manifestReply(std::move(body))}};
  };
  auto with = [&](std::map<std::string, std::optional<std::string>> changes) { return one(manifestJSON(changes)); };

  std::vector<CheckRow> rows = {
      {"a newer release", one(manifestJSON()), "available 1.5 (21)"},
      {"the running release", with({{"version", R"("1.4")"}, {"build", R"("20")"}}), "up to date 1.4 (20)"},
      {"the running release with a zero appended", with({{"version", R"("1.4.0")"}, {"build", R"("20")"}}), downgrade},
      {"a newer version with an older build", with({{"build", R"("19")"}}), downgrade},
      {"an older version with a newer build", with({{"version", R"("1.3")"}, {"build", R"("30")"}}), downgrade},
      {"a release for a newer system", with({{"minimumSystemVersion", R"("15.0")"}}),
       "Vantrel Agent Version 1.5 (21) requires macOS 15.0 or newer."},
      {"a minimum equal to the running system", with({{"minimumSystemVersion", R"("14.6")"}}), "available 1.5 (21)",
       kManifestURL, "1.4", "20", "14.6.0"},
      {"status 304", {{kManifestPath, CannedReply::json(304, "")}}, "Update server returned HTTP 304."},
      {"status 500", {{kManifestPath, CannedReply::json(500, manifestJSON())}}, "Update server returned HTTP 500."},
      {"a body of exactly 64 KiB", one(paddedTo(manifestJSON(), 65'536)), "available 1.5 (21)"},
      {"a declared body one byte past 64 KiB", one(paddedTo(manifestJSON(), 65'537)), tooLarge},
      {"a chunked body one byte past 64 KiB",
       {{kManifestPath, chunkedReply(paddedTo(manifestJSON(), 65'537))}},
       tooLarge},
      {"gzip with a lying length",
       {{kManifestPath, chunkedReply(manifestJSON(), {{"Content-Encoding", " GZip "}, {"Content-Length", "9999"}})}},
       "available 1.5 (21)"},
      {"identity with a lying length",
       {{kManifestPath, chunkedReply(manifestJSON(), {{"Content-Encoding", "identity"}, {"Content-Length", "9999"}})}},
       std::string(kPrefix) + "The downloaded update size does not match the manifest."},
      {"a redirect on the same origin",
       {{kManifestPath, redirectReply("/downloads/mac-agent/moved.json")},
        {"/downloads/mac-agent/moved.json", redirectReply("https://127.0.0.1:443/downloads/final.json")},
        {"/downloads/final.json", manifestReply(manifestJSON())}},
       "available 1.5 (21)",
       kManifestURL,
       "1.4",
       "20",
       "14.6.1",
       3},
      {"a redirect to another host", {{kManifestPath, redirectReply("https://127.0.0.2/latest.json")}}, unsafe},
      {"a redirect to http", {{kManifestPath, redirectReply("http://127.0.0.1/latest.json")}}, https},
      {"a redirect to port 8443", {{kManifestPath, redirectReply("https://127.0.0.1:8443/latest.json")}}, https},
      {"redirects without end",
       {{kManifestPath, redirectReply(kManifestPath)},
        {kManifestPath, redirectReply(kManifestPath)},
        {kManifestPath, redirectReply(kManifestPath)},
        {kManifestPath, redirectReply(kManifestPath)},
        {kManifestPath, redirectReply(kManifestPath)},
        {kManifestPath, redirectReply(kManifestPath)}},
       std::string(kPrefix) + "The update server redirected the request too many times.",
       kManifestURL,
       "1.4",
       "20",
       "14.6.1",
       6},
      {"an http manifest URL", {}, https, std::string("http://127.0.0.1") + kManifestPath, "1.4", "20", "14.6.1", 0},
      {"a manifest URL on port 8443",
       {},
       https,
       std::string("https://127.0.0.1:8443") + kManifestPath,
       "1.4",
       "20",
       "14.6.1",
       0},
      {"a manifest URL with port 443 written out", one(manifestJSON()), "available 1.5 (21)",
       std::string("https://127.0.0.1:443") + kManifestPath},
      {"a repeated key", one(R"({"build":"21",)" + manifestJSON().substr(1)),
       std::string(kPrefix) + "The update manifest contains a duplicate field: build."},
      {"an unknown key", with({{"notarized", R"(true,"channel":"beta")"}}),
       std::string(kPrefix) + "The update manifest contains an unknown field: channel."},
      {"size 0", with({{"size", "0"}}), std::string(kPrefix) + "The update manifest has an invalid artifact size."},
      {"size 512 MiB and one byte", with({{"size", "536870913"}}),
       std::string(kPrefix) + "The update manifest has an invalid artifact size."},
      {"size 1", with({{"size", "1"}}), "available 1.5 (21)"},
      {"size 512 MiB", with({{"size", "536870912"}}), "available 1.5 (21)"},
      {"not notarized", with({{"notarized", "false"}}),
       std::string(kPrefix) + "The update is not marked as notarized."},
      {"notarization not stated", with({{"notarized", std::nullopt}}),
       std::string(kPrefix) + "The update is not marked as notarized."},
      {"no release notes", with({{"releaseNotes", "[]"}}), metadata},
      {"21 release notes", with({{"releaseNotes", notes(21, 10)}}), metadata},
      {"a release note of spaces", with({{"releaseNotes", R"(["Fixes.","  \n "])"}}), metadata},
      {"a release note of 2,001 characters", with({{"releaseNotes", notes(1, 2'001)}}), metadata},
      {"20 release notes of 2,000 characters", with({{"releaseNotes", notes(20, 2'000)}}), "available 1.5 (21)"},
      {"release notes missing", with({{"releaseNotes", std::nullopt}}), metadata},
      {"a release date with a millisecond fraction", with({{"releaseDate", jsonString("2024-05-01T10:00:00.500Z")}}),
       "available 1.5 (21)"},
      {"a release date with a short fraction", with({{"releaseDate", jsonString("2024-05-01T10:00:00.5Z")}}), metadata},
      {"a release date with an offset", with({{"releaseDate", jsonString("2024-05-01T10:00:00+00:00")}}), metadata},
      {"the 30th of February", with({{"releaseDate", jsonString("2024-02-30T00:00:00Z")}}), metadata},
      {"a minimum system missing", with({{"minimumSystemVersion", std::nullopt}}), metadata},
      {"a minimum system of one number", with({{"minimumSystemVersion", R"("15")"}}), invalidRelease},
      {"a version with a leading zero", with({{"version", R"("1.05")"}}), invalidRelease},
      {"a checksum missing", with({{"sha256", std::nullopt}}),
       std::string(kPrefix) + "The update manifest is missing a SHA-256 checksum."},
      {"a checksum too short", with({{"sha256", jsonString(std::string(63, 'a'))}}),
       std::string(kPrefix) + "The update manifest has an invalid SHA-256 checksum."},
      {"a download URL that is no URL", with({{"downloadURL", R"("Vantrel 1.5.dmg")"}}),
       std::string(kPrefix) + "The update manifest does not include a valid download URL."},
      {"a download on another host", with({{"downloadURL", R"("https://127.0.0.2/Vantrel-1.5.dmg")"}}),
       std::string(kPrefix) + "The update download host is not trusted."},
      {"a download over http", with({{"downloadURL", R"("http://127.0.0.1/Vantrel-1.5.dmg")"}}), https},
      {"a running app without a version", one(manifestJSON()), invalidRelease, kManifestURL, "", "20"},
  };
  return rows;
}

class UpdateCheckAgainstServerTest : public ::testing::Test {
 protected:
  UpdateCheckAgainstServerTest() {
    CurlTransportOptions options;
    options.caFile = server_.caFile();
    // URLs keep port 443 (and so their origin); the connections go to the test servers.
    options.connectTo = {"127.0.0.1:443:" + tlsAddress(server_), "127.0.0.2:443:" + tlsAddress(foreign_)};
    transport_ = std::make_shared<CurlTransport>(test::httpRuntime(), std::move(options));
  }

  MacAgentUpdateChecker checker(const CheckRow& row) const {
    MacAgentUpdateChecker checker;
    checker.manifestURL = row.manifestURL;
    checker.currentVersion = row.version;
    checker.currentBuild = row.build;
    checker.currentSystemVersion = row.system;
    checker.loadPayload = manifestPayloadLoader(transport_, SystemClock::shared());
    return checker;
  }

  FakeControlPlane server_{FakeControlPlane::Options{.tls = true}};
  FakeControlPlane foreign_{FakeControlPlane::Options{.tls = true}};
  std::shared_ptr<CurlTransport> transport_;
};

TEST_F(UpdateCheckAgainstServerTest, EachRowEndsInItsResult) {
  for (const CheckRow& row : checkRows()) {
    SCOPED_TRACE(row.name);
    server_.clearRequests();
    for (const auto& [path, reply] : row.replies) server_.enqueue("GET", path, reply);
    const MacAgentUpdateChecker subject = checker(row);
    EXPECT_EQ(described(test::runAsync(subject.check())), row.expected);
    EXPECT_EQ(server_.requests().size(), row.expectedRequests);
    for (const auto& request : server_.requests()) {
      EXPECT_EQ(request.header("Accept-Encoding"), nullptr);
      EXPECT_EQ(request.header("Cookie"), nullptr);
    }
    EXPECT_TRUE(foreign_.requests().empty());
    EXPECT_EQ(server_.pendingReplies(), 0u);
  }
}

TEST_F(UpdateCheckAgainstServerTest, TheTransportRecordsEachFollowedRedirectAndTheFinalURL) {
  server_.enqueue("GET", kManifestPath, redirectReply("moved.json"));
  server_.enqueue("GET", "/downloads/mac-agent/moved.json", redirectReply("https://127.0.0.1:443/final.json?v=2"));
  server_.enqueue("GET", "/final.json", manifestReply("{}"));
  const auto payload = test::runAsync(loadManifestPayload(*transport_, SystemClock::shared(), kManifestURL));
  EXPECT_EQ(payload.redirects, (std::vector<std::string>{"https://127.0.0.1/downloads/mac-agent/moved.json",
                                                         "https://127.0.0.1:443/final.json?v=2"}));
  EXPECT_EQ(payload.responseURL, "https://127.0.0.1:443/final.json?v=2");
  EXPECT_EQ(payload.statusCode, 200);
  EXPECT_EQ(payload.data, "{}");
  EXPECT_EQ(payload.expectedContentLength, 2);
}

TEST_F(UpdateCheckAgainstServerTest, TheWholeTimeLimitSpansTheRedirectChain) {
  // Each hop alone is well inside the per-request limit; together they are
  // not. The first hop (a TLS handshake and a quarter second) has seconds to
  // spare, which a sanitized build on a busy machine needs.
  CannedReply slowRedirect = redirectReply("/downloads/mac-agent/moved.json");
  slowRedirect.delay = std::chrono::milliseconds(250);
  CannedReply slowManifest = manifestReply(manifestJSON());
  slowManifest.delay = std::chrono::milliseconds(6'000);
  server_.enqueue("GET", kManifestPath, slowRedirect);
  server_.enqueue("GET", "/downloads/mac-agent/moved.json", slowManifest);
  CheckRow row{"", {}, ""};
  MacAgentUpdateChecker subject = checker(row);
  subject.loadPayload = manifestPayloadLoader(
      transport_, SystemClock::shared(),
      ManifestFetchLimits{std::chrono::milliseconds(10'000), std::chrono::milliseconds(3'000), 5});
  EXPECT_EQ(described(test::runAsync(subject.check())),
            std::string(kPrefix) + "The update server did not answer in time.");
  EXPECT_EQ(server_.requests().size(), 2u);
}

// ---- the check's own steps, on payloads no server sends ----

MacAgentUpdateChecker scriptedChecker(MacAgentUpdateChecker::HTTPPayload payload) {
  MacAgentUpdateChecker checker;
  checker.manifestURL = kManifestURL;
  checker.currentVersion = "1.4";
  checker.currentBuild = "20";
  checker.currentSystemVersion = "14.6.1";
  checker.loadPayload = [payload](std::string) -> asio::awaitable<MacAgentUpdateChecker::HTTPPayload> {
    co_return payload;
  };
  return checker;
}

TEST(UpdateCheckTest, AResponseWithoutStatusOrURLIsCheckedOnTheRest) {
  MacAgentUpdateChecker::HTTPPayload payload;
  payload.data = manifestJSON();
  EXPECT_EQ(described(test::runAsync(scriptedChecker(payload).check())), "available 1.5 (21)");

  payload.redirects = {kManifestURL, "https://127.0.0.2/latest.json"};
  EXPECT_EQ(described(test::runAsync(scriptedChecker(payload).check())),
            std::string(kPrefix) + "The update request redirected to an unsafe URL.");
  payload.redirects.clear();
  payload.responseURL = "https://127.0.0.1/x#part";
  EXPECT_EQ(described(test::runAsync(scriptedChecker(payload).check())),
            std::string(kPrefix) + "The update download must use HTTPS.");
}

TEST(UpdateCheckTest, ATransportFailureBecomesASentence) {
  MacAgentUpdateChecker checker = scriptedChecker({});
  checker.loadPayload = [](std::string) -> asio::awaitable<MacAgentUpdateChecker::HTTPPayload> {
    throw MacAgentUpdateRefusal("The update server could not be reached.");
    co_return MacAgentUpdateChecker::HTTPPayload{};
  };
  EXPECT_EQ(described(test::runAsync(checker.check())),
            std::string(kPrefix) + "The update server could not be reached.");
}

TEST(UpdateCheckTest, AClosedPortFailsWithOurOwnSentence) {
  FakeControlPlane closed{FakeControlPlane::Options{.tls = true}};
  CurlTransportOptions options;
  options.caFile = closed.caFile();
  options.connectTo = {"127.0.0.1:443:127.0.0.1:1"};
  MacAgentUpdateChecker checker = scriptedChecker({});
  checker.loadPayload = manifestPayloadLoader(std::make_shared<CurlTransport>(test::httpRuntime(), std::move(options)),
                                              SystemClock::shared());
  EXPECT_EQ(described(test::runAsync(checker.check())),
            std::string(kPrefix) + "The update server could not be reached.");
}

TEST(UpdateCheckTest, LiveCheckerReadsTheEnvironmentTheBundleAndTheSystem) {
  struct Row {
    std::optional<std::string> variable;
    std::string manifestURL;
  };
  const Row rows[] = {
      {std::nullopt, MacAgentUpdateURLPolicy::defaultManifestURL()},
      {"  https://staging.vantrel.test/downloads/mac-agent/latest.json\n",
       "https://staging.vantrel.test/downloads/mac-agent/latest.json"},
      {"", MacAgentUpdateURLPolicy::defaultManifestURL()},
      {"not a url", MacAgentUpdateURLPolicy::defaultManifestURL()},
      {"http://staging.vantrel.test/latest.json", "http://staging.vantrel.test/latest.json"},  // fails each check
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.variable.value_or("(unset)"));
    const auto checker = MacAgentUpdateChecker::live(
        {},
        [&](std::string_view name) { return name == "VANTREL_MAC_UPDATE_MANIFEST_URL" ? row.variable : std::nullopt; },
        {14, 6, 0}, {});
    EXPECT_EQ(checker.manifestURL, row.manifestURL);
    EXPECT_EQ(checker.currentVersion, "0.0.0");
    EXPECT_EQ(checker.currentBuild, "0");
    EXPECT_EQ(checker.currentSystemVersion, "14.6.0");
  }

  JSONObject bundle{{"CFBundleShortVersionString", JSONValue::string("1.4")},
                    {"CFBundleVersion", JSONValue::string("20")}};
  const auto checker =
      MacAgentUpdateChecker::live(bundle, [](std::string_view) { return std::nullopt; }, {6, 1, 0}, {});
  EXPECT_EQ(checker.currentVersion, "1.4");
  EXPECT_EQ(checker.currentBuild, "20");
}

TEST(UpdateCheckTest, AnAppWithoutVersionTakesAnyValidRelease) {
  MacAgentUpdateChecker::HTTPPayload payload;
  payload.data = manifestJSON({{"version", R"("0.1")"}, {"build", R"("1")"}});
  MacAgentUpdateChecker checker = scriptedChecker(payload);
  checker.currentVersion = "0.0.0";
  checker.currentBuild = "0";
  EXPECT_EQ(described(test::runAsync(checker.check())), "available 0.1 (1)");
}

TEST(UpdateCheckTest, TheSystemVersionIsTheKernelReleasesLeadingNumbers) {
  struct Row {
    const char* release;
    int major, minor, patch;
  };
  const Row rows[] = {{"6.1.0-18-amd64", 6, 1, 0},
                      {"6.8", 6, 8, 0},
                      {"5.15.146.1-microsoft", 5, 15, 146},
                      {"", 0, 0, 0},
                      {"x", 0, 0, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.release);
    const SystemVersion version = systemVersionOf(row.release);
    EXPECT_EQ(version.major, row.major);
    EXPECT_EQ(version.minor, row.minor);
    EXPECT_EQ(version.patch, row.patch);
  }
}

TEST(UpdateCheckTest, RedirectTargetsResolveAgainstTheCurrentURL) {
  struct Row {
    const char* location;
    std::optional<std::string> target;
  };
  const Row rows[] = {
      {"https://other.example/a", "https://other.example/a"},
      {"//other.example/a", "https://other.example/a"},
      {"/b/c.json", "https://127.0.0.1/b/c.json"},
      {"moved.json", "https://127.0.0.1/downloads/mac-agent/moved.json"},
      {"?v=2", "https://127.0.0.1/downloads/mac-agent/latest.json?v=2"},
      {"  ", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.location);
    EXPECT_EQ(resolvedRedirectTarget(kManifestURL, row.location), row.target);
  }
}

TEST(UpdateCheckTest, OnlyANamedNonIdentityEncodingCounts) {
  struct Row {
    std::optional<std::string> encoding;
    bool encoded;
  };
  const Row rows[] = {{std::nullopt, false}, {"", false},      {" \n", false}, {"identity", false},
                      {"IDENTITY", false},   {" gzip ", true}, {"br", true}};
  for (const auto& row : rows) {
    HttpResponse response;
    if (row.encoding) response.headers.push_back({"content-encoding", *row.encoding});
    EXPECT_EQ(hasNonIdentityContentEncoding(response), row.encoded) << row.encoding.value_or("(none)");
  }
}

}  // namespace
}  // namespace vantrel

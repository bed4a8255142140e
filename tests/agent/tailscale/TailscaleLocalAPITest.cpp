// The Tailscale LocalAPI client: credential files found and read as the
// Tailscale application writes them, the two requests, and the acceptance
// policy against a loopback server and against a scripted daemon socket.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "agent/tailscale/TailscaleLocalAPI.h"
#include "core/encoding/Base64.h"
#include "platform/http/CurlTransport.h"
#include "tests/support/AsyncTest.h"
#include "tests/support/HttpRuntime.h"
#include "tests/support/ScriptedUnixHttpServer.h"
#include "tests/support/ServerThread.h"
#include "tests/support/TemporaryFolder.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;
namespace API = TailscaleLocalAPI;

void writeFile(const fs::path& path, const std::string& contents) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << contents;
}

struct CredentialCase {
  const char* name;
  const char* fileName;
  std::string contents;
  std::optional<API::Credential> credential;
  std::optional<API::CredentialProblem> problem;
};

const std::string k256(256, 'a');

const CredentialCase kCredentialCases[] = {
    {"TokenInFileTrimmed", "sameuserproof-41112", "secret-token\n", API::Credential{41112, "secret-token"}, {}},
    {"TokenInName", "sameuserproof-41112-abc", "", API::Credential{41112, "abc"}, {}},
    {"TokenInNameAndFile", "sameuserproof-41112-abc", "more", {}, API::CredentialProblem::noPresentableToken},
    {"EmptyFile", "sameuserproof-41112", "", {}, API::CredentialProblem::noPresentableToken},
    {"PortZero", "sameuserproof-0", "t", {}, API::CredentialProblem::invalidPort},
    {"Port65536", "sameuserproof-65536", "t", {}, API::CredentialProblem::invalidPort},
    {"Port65535", "sameuserproof-65535", "t", API::Credential{65535, "t"}, {}},
    {"PortWithLetter", "sameuserproof-41a12", "t", {}, API::CredentialProblem::invalidPort},
    {"EmptyPort", "sameuserproof--abc", "", {}, API::CredentialProblem::invalidPort},
    {"TokenOf256", "sameuserproof-1", k256, API::Credential{1, k256}, {}},
    {"TokenOf257", "sameuserproof-1", k256 + "a", {}, API::CredentialProblem::noPresentableToken},
    {"TokenWithColon", "sameuserproof-1", "a:b", {}, API::CredentialProblem::noPresentableToken},
    {"TokenWithSpace", "sameuserproof-1", "a b", {}, API::CredentialProblem::noPresentableToken},
    {"TokenNotASCII", "sameuserproof-1", "caf\xc3\xa9", {}, API::CredentialProblem::noPresentableToken},
};

class CredentialParsing : public ::testing::TestWithParam<CredentialCase> {};

TEST_P(CredentialParsing, GivesTheCredentialOrItsProblem) {
  const CredentialCase& c = GetParam();
  auto parsed = API::parseCredential(c.fileName, c.contents);
  if (c.credential) {
    ASSERT_TRUE(std::holds_alternative<API::Credential>(parsed));
    EXPECT_EQ(std::get<API::Credential>(parsed), *c.credential);
  } else {
    ASSERT_TRUE(std::holds_alternative<API::CredentialProblem>(parsed));
    EXPECT_EQ(std::get<API::CredentialProblem>(parsed), *c.problem);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, CredentialParsing, ::testing::ValuesIn(kCredentialCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TailscaleCredentialDiscovery, SearchesTheFixedFolderThenGroupContainersInNameOrder) {
  TemporaryFolder home;
  TemporaryFolder fixed;
  const fs::path containers = home.path() / "Library" / "Group Containers";
  writeFile(fixed / "sameuserproof-100", "fixed\n");
  writeFile(containers / "b.io.tailscale.ipn.macos" / "sameuserproof-300", "second");
  writeFile(containers / "a.io.tailscale.ipn.macos" / "sameuserproof-200", "first");
  // The same credential again is listed once, at its first place.
  writeFile(containers / "b.io.tailscale.ipn.macos" / "sameuserproof-100-fixed", "");
  writeFile(containers / "other.group" / "sameuserproof-400", "ignored");
  writeFile(containers / "a.io.tailscale.ipn.macos" / "not-a-credential", "x");

  auto directories = API::candidateDirectories(home.path(), fixed.path());
  ASSERT_EQ(directories.size(), 3u);
  EXPECT_EQ(directories[1].filename(), "a.io.tailscale.ipn.macos");

  std::vector<std::string> reports;
  auto found = API::credentials(directories, [&](const std::string& r) { reports.push_back(r); });
  EXPECT_EQ(found, (std::vector<API::Credential>{{100, "fixed"}, {200, "first"}, {300, "second"}}));
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(API::credentialFilePaths(directories).size(), 4u);
}

TEST(TailscaleCredentialDiscovery, ReportsSkippedFilesWithoutTheirTokensAndReadsTheNext) {
  TemporaryFolder fixed;
  writeFile(fixed / "sameuserproof-1-a:b", "");
  writeFile(fixed / "sameuserproof-2", "token-two");
  writeFile(fixed / "sameuserproof-3", "\xff\xfe");
  writeFile(fixed / "sameuserproof-x", "leaked-secret");
  std::vector<std::string> reports;
  auto found = API::credentials({fixed.path()}, [&](const std::string& r) { reports.push_back(r); });
  EXPECT_EQ(found, (std::vector<API::Credential>{{2, "token-two"}}));
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[1], (fixed.path() / "sameuserproof-3").string() + " could not be read");
  EXPECT_EQ(reports[2], (fixed.path() / "sameuserproof-x").string() + " does not name a valid port");
  for (const auto& report : reports) EXPECT_EQ(report.find("leaked-secret"), std::string::npos);
}

TEST(TailscaleCredentialDiscovery, NothingAtAllGivesEmptyLists) {
  TemporaryFolder home;
  auto directories = API::candidateDirectories(home.path(), home.path() / "missing");
  int reports = 0;
  EXPECT_TRUE(API::credentials(directories, [&](const std::string&) { ++reports; }).empty());
  EXPECT_TRUE(API::credentialFilePaths(directories).empty());
  EXPECT_EQ(reports, 0);
}

TEST(TailscaleLocalAPIRequest, OnlyTheTwoPathsWithBasicCredentialsOfAnEmptyUser) {
  for (const char* path : {"/localapi/v0/status/", "/localapi/v0/prefs", "/localapi/v0/status?x=1", ""}) {
    EXPECT_FALSE(API::makeRequest(path, 41112, "t")) << path;
  }
  auto request = API::makeRequest("/localapi/v0/serve-config", 41112, "secret");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->method, "GET");
  EXPECT_EQ(request->url, "http://127.0.0.1:41112/localapi/v0/serve-config");
  ASSERT_EQ(request->headers.size(), 1u);
  EXPECT_EQ(request->headers[0].name, "Authorization");
  EXPECT_EQ(request->headers[0].value, "Basic " + base64EncodedString(bytesFromString(":secret")));
  EXPECT_EQ(request->idleTimeout, std::chrono::milliseconds(2000));
}

struct FetchCase {
  const char* name;
  int status;
  std::vector<HttpHeader> headers;
  std::size_t bodyBytes;
  bool accepted;
};

class TailscaleLocalAPIFetch : public ::testing::TestWithParam<FetchCase> {};

TEST_P(TailscaleLocalAPIFetch, AcceptsOnlyA200WithinTheLimit) {
  const FetchCase& c = GetParam();
  std::string seenAuthorization;
  ServerThread server([&](HttpServerRequest& request, HttpResponseWriter& writer) -> asio::awaitable<void> {
    if (auto* auth = request.header("Authorization")) seenAuthorization = *auth;
    HttpServerResponse response;
    response.status = c.status;
    response.headers = c.headers;
    response.body = std::string(c.bodyBytes, 'x');
    co_await writer.send(std::move(response));
  });
  CurlTransport transport(test::httpRuntime());
  auto request = API::makeRequest(API::kStatusPath, server.port(), "tok");
  auto body = runAsync(API::fetch(*request, transport));
  EXPECT_EQ(body.has_value(), c.accepted);
  if (c.accepted) {
    EXPECT_EQ(body->size(), c.bodyBytes);
  }
  EXPECT_EQ(seenAuthorization, "Basic " + base64EncodedString(bytesFromString(":tok")));
}

const FetchCase kFetchCases[] = {
    {"Ok", 200, {}, 10, true},
    {"ExactlyTheLimit", 200, {}, 1024 * 1024, true},
    {"OneByteOver", 200, {}, 1024 * 1024 + 1, false},
    {"AnnouncedTwoMegabytes", 200, {}, 2000000, false},
    {"NotFound", 404, {}, 10, false},
    {"Redirect", 302, {{"Location", "http://127.0.0.1:1/localapi/v0/status"}}, 0, false},
};

INSTANTIATE_TEST_SUITE_P(Replies, TailscaleLocalAPIFetch, ::testing::ValuesIn(kFetchCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TailscaleLocalAPIFetchStream, ABodyWithoutLengthThatGrowsPastTheLimitGivesNothing) {
  ServerThread server([](HttpServerRequest&, HttpResponseWriter& writer) -> asio::awaitable<void> {
    co_await writer.startStream(200, {});
    const std::string chunk(64 * 1024, 'y');
    for (int i = 0; i < 17; ++i) {
      if (!co_await writer.writeChunk(chunk)) co_return;
    }
    co_await writer.endStream();
  });
  CurlTransport transport(test::httpRuntime());
  auto request = API::makeRequest(API::kStatusPath, server.port(), "tok");
  EXPECT_FALSE(runAsync(API::fetch(*request, transport)));
}

// ---- tailscaled's Unix socket ----

TEST(TailscaleLocalAPISocketRequest, OnlyTheTwoPathsOnAnAbsoluteSocketWithoutCredentials) {
  EXPECT_FALSE(API::makeSocketRequest("/localapi/v0/prefs", "/run/ts.sock"));
  EXPECT_FALSE(API::makeSocketRequest(API::kStatusPath, "ts.sock"));
  EXPECT_FALSE(API::makeSocketRequest(API::kStatusPath, ""));
  auto request = API::makeSocketRequest(API::kServeConfigPath, "/run/ts.sock");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->url, "http://local-tailscaled.sock/localapi/v0/serve-config");
  EXPECT_EQ(request->unixSocketPath, std::optional<std::string>("/run/ts.sock"));
  EXPECT_TRUE(request->headers.empty());
  EXPECT_EQ(request->idleTimeout, std::chrono::milliseconds(2000));
}

struct SocketCase {
  const char* name;
  test::ScriptedUnixHttpServer::Reply reply;
  std::optional<std::size_t> acceptedBytes;
};

const std::size_t kLimit = 1024 * 1024;
using Scripted = test::ScriptedUnixHttpServer;

const SocketCase kSocketCases[] = {
    {"Ok", {Scripted::reply(200, R"({"BackendState":"Running"})")}, 26},
    {"ExactlyTheLimitUnannounced", {Scripted::reply(200, std::string(kLimit, 'x'), {}, false)}, kLimit},
    {"OneByteOverUnannounced", {Scripted::reply(200, std::string(kLimit + 1, 'x'), {}, false)}, std::nullopt},
    {"AnnouncedTwoMegabytes", {Scripted::reply(200, std::string(2000000, 'x'))}, std::nullopt},
    {"Forbidden", {Scripted::reply(403, "{}")}, std::nullopt},
    {"Redirect",
     {Scripted::reply(307, "", {"Location: http://local-tailscaled.sock/localapi/v0/status"})},
     std::nullopt},
    {"SilentForMoreThanTwoSeconds", {Scripted::reply(200, "{}"), std::chrono::milliseconds(2600)}, std::nullopt},
};

class TailscaleDaemonSocketFetch : public ::testing::TestWithParam<SocketCase> {};

TEST_P(TailscaleDaemonSocketFetch, AcceptsOnlyAPromptOkWithinTheLimit) {
  TemporaryFolder folder;
  Scripted daemon(folder / "tailscaled.sock", [](const std::string&) { return GetParam().reply; });
  ASSERT_TRUE(API::isSocket(daemon.path()));
  CurlTransport transport(test::httpRuntime());
  auto body = runAsync(API::fetch(*API::makeSocketRequest(API::kStatusPath, daemon.path()), transport));
  ASSERT_EQ(body.has_value(), GetParam().acceptedBytes.has_value());
  if (body) {
    EXPECT_EQ(body->size(), *GetParam().acceptedBytes);
  }
  // The request as tailscaled reads it: the path, its own host name, no token.
  auto heads = daemon.heads();
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_TRUE(heads[0].starts_with("GET /localapi/v0/status HTTP/1.1\r\n")) << heads[0];
  EXPECT_NE(heads[0].find("\r\nHost: local-tailscaled.sock"), std::string::npos) << heads[0];
  EXPECT_EQ(heads[0].find("Authorization"), std::string::npos) << heads[0];
}

INSTANTIATE_TEST_SUITE_P(Replies, TailscaleDaemonSocketFetch, ::testing::ValuesIn(kSocketCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TailscaleDaemonSocketFetchMissing, NoSocketGivesNothing) {
  TemporaryFolder folder;
  EXPECT_FALSE(API::isSocket(folder / "absent.sock"));
  // A plain file where the socket should be is no socket either.
  writeFile(folder / "file.sock", "");
  EXPECT_FALSE(API::isSocket(folder / "file.sock"));
  CurlTransport transport(test::httpRuntime());
  EXPECT_FALSE(runAsync(API::fetch(*API::makeSocketRequest(API::kStatusPath, folder / "absent.sock"), transport)));
}

}  // namespace
}  // namespace vantrel::test

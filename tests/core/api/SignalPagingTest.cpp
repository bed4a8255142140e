#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/api/APIClient.h"
#include "tests/core/api/ScriptedHttpTransport.h"

namespace vantrel {
namespace {

using testing::runAwaitable;
using testing::ScriptedHttpTransport;

std::string signalJSON(std::int64_t sequence) {
  return R"({"sequence":)" + std::to_string(sequence) + R"(,"id":"sig_)" + std::to_string(sequence) +
         R"(","sessionId":"ses_1","ownerId":"o","controllerId":"c","deviceId":"d","sender":"agent","type":"ice","payload":{},"createdAt":"2026-01-01T00:00:00Z"})";
}

std::string pageJSON(std::int64_t first, std::int64_t count) {
  std::string out = R"({"signals":[)";
  for (std::int64_t i = 0; i < count; ++i) {
    if (i) out += ',';
    out += signalJSON(first + i);
  }
  return out + "]}";
}

// A reply one byte over the page bound.
std::string oversizedBody() { return std::string(VantrelSignalTransportPolicy::maxPageResponseBytes + 1, ' '); }

class SignalPagingTest : public ::testing::Test {
 protected:
  std::vector<std::string> requestedURLs() const {
    std::vector<std::string> urls;
    for (const auto& request : transport->requests) urls.push_back(request.url);
    return urls;
  }

  Result<std::vector<VantrelSignal>, ControlPlaneError> readPage(std::int64_t after) {
    return runAwaitable(client.agentSignals("tok", "ses_1", after));
  }

  std::shared_ptr<ScriptedHttpTransport> transport = std::make_shared<ScriptedHttpTransport>();
  VantrelAPIClient client{"https://api.test", transport};
};

TEST_F(SignalPagingTest, OversizedPagesHalveTheLimitDownToOneThenFail) {
  for (int i = 0; i < 7; ++i) transport->reply(200, oversizedBody());
  auto result = readPage(40);
  ASSERT_FALSE(result.ok());
  ASSERT_TRUE(result.error().apiError());
  EXPECT_EQ(result.error().apiError()->kind(), VantrelAPIError::Kind::responseTooLarge);
  EXPECT_EQ(result.error().apiError()->limitBytes(), 1'048'576);
  const std::string prefix = "https://api.test/v1/agent/sessions/ses_1/signals?after=40&limit=";
  const std::vector<std::string> expected = {prefix + "100", prefix + "50", prefix + "25", prefix + "12",
                                             prefix + "6",   prefix + "3",  prefix + "1"};
  EXPECT_EQ(requestedURLs(), expected);
  EXPECT_EQ(client.signalPageSize().currentLimit(), 1);

  // Later reads ask for 1 while pages stay full; an empty page returns to 100.
  transport->requests.clear();
  transport->reply(200, pageJSON(41, 1));
  transport->reply(200, pageJSON(0, 0));
  transport->reply(200, pageJSON(0, 0));
  ASSERT_TRUE(readPage(40).ok());
  ASSERT_TRUE(readPage(41).ok());
  ASSERT_TRUE(readPage(41).ok());
  EXPECT_EQ(requestedURLs(), (std::vector<std::string>{
                                 "https://api.test/v1/agent/sessions/ses_1/signals?after=40&limit=1",
                                 "https://api.test/v1/agent/sessions/ses_1/signals?after=41&limit=1",
                                 "https://api.test/v1/agent/sessions/ses_1/signals?after=41&limit=100",
                             }));
}

TEST_F(SignalPagingTest, AnnouncedLengthAboveTheBoundHalvesToo) {
  transport->reply(200, pageJSON(1, 2), 1'048'577);
  transport->reply(200, pageJSON(1, 2));
  auto result = readPage(0);
  ASSERT_TRUE(result.ok());
  ASSERT_EQ(result->size(), 2u);
  EXPECT_EQ((*result)[0].sequence, 1);
  EXPECT_EQ((*result)[1].sequence, 2);
  EXPECT_EQ(transport->requests.back().url, "https://api.test/v1/agent/sessions/ses_1/signals?after=0&limit=50");
  // A short page goes back to 100.
  EXPECT_EQ(client.signalPageSize().currentLimit(), 100);
}

TEST_F(SignalPagingTest, PageOfExactlyTheBoundIsAccepted) {
  std::string body = pageJSON(1, 1);
  body.append(VantrelSignalTransportPolicy::maxPageResponseBytes - body.size(), ' ');
  ASSERT_EQ(body.size(), 1'048'576u);
  transport->reply(200, body);
  auto result = readPage(0);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->size(), 1u);
  EXPECT_EQ(transport->requests.size(), 1u);
}

TEST_F(SignalPagingTest, FullPageKeepsTheLimitShortPageResetsIt) {
  client.signalPageSize().halveAfterOversizedPage();
  client.signalPageSize().halveAfterOversizedPage();
  ASSERT_EQ(client.signalPageSize().currentLimit(), 25);
  transport->reply(200, pageJSON(1, 25));
  ASSERT_TRUE(readPage(0).ok());
  EXPECT_EQ(client.signalPageSize().currentLimit(), 25);
  transport->reply(200, pageJSON(26, 24));
  ASSERT_TRUE(readPage(25).ok());
  EXPECT_EQ(client.signalPageSize().currentLimit(), 100);
}

TEST_F(SignalPagingTest, OtherFailuresEndTheReadAndKeepTheLimit) {
  client.signalPageSize().halveAfterOversizedPage();
  transport->reply(404, std::string("\xC0\xAF", 2));
  transport->reply(200, R"({"signals":[{"sequence":0}]})");
  transport->reply(200, R"({"signals":[)" + signalJSON(9007199254740992) + "]}");

  auto notFound = readPage(0);
  ASSERT_FALSE(notFound.ok());
  ASSERT_TRUE(notFound.error().apiError());
  EXPECT_EQ(notFound.error().apiError()->statusCode(), 404);
  EXPECT_EQ(notFound.error().apiError()->message(), "");

  auto undecodable = readPage(0);
  ASSERT_FALSE(undecodable.ok());
  EXPECT_TRUE(undecodable.error().decodingError());

  auto outOfRange = readPage(0);
  ASSERT_FALSE(outOfRange.ok());
  ASSERT_TRUE(outOfRange.error().decodingError());
  EXPECT_EQ(outOfRange.error().decodingError()->message(), "Signal sequence must be a positive bounded integer");

  EXPECT_EQ(transport->requests.size(), 3u) << "nothing but an oversized page is retried";
  EXPECT_EQ(client.signalPageSize().currentLimit(), 50);
}

TEST(SignalPageSizePolicy, BoundsOfTheLimit) {
  EXPECT_EQ(VantrelSignalPageSizePolicy().currentLimit(), 100);
  EXPECT_EQ(VantrelSignalPageSizePolicy(0).currentLimit(), 1);
  EXPECT_EQ(VantrelSignalPageSizePolicy(-7).currentLimit(), 1);
  VantrelSignalPageSizePolicy policy(3);
  EXPECT_EQ(policy.halveAfterOversizedPage(), 1);
  EXPECT_EQ(policy.halveAfterOversizedPage(), std::nullopt);
  EXPECT_EQ(policy.currentLimit(), 1);
  policy.resetIfAbove(1);
  EXPECT_EQ(policy.currentLimit(), 1);
  policy.resetIfAbove(0);
  EXPECT_EQ(policy.currentLimit(), 100);
}

}  // namespace
}  // namespace vantrel

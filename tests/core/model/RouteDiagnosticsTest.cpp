#include <gtest/gtest.h>

#include <string>

#include "core/model/RouteDiagnostics.h"

namespace vantrel {
namespace {

TEST(RouteDiagnosticReportPayloadTest, BarePayloadWritesOnlyItsFiveKeys) {
  RouteDiagnosticReportPayload payload;
  payload.routeKind = "direct-internet";
  payload.title = "Host unreachable";
  payload.detail = "The connection timed out.";
  payload.occurredAt = "2025-03-14T09:26:53.589Z";
  const char* expected =
      R"({"routeKind":"direct-internet","title":"Host unreachable","detail":"The connection timed out.",)"
      R"("context":{},"occurredAt":"2025-03-14T09:26:53.589Z"})";
  EXPECT_EQ(*json::encode(payload), expected);
  EXPECT_EQ(*json::decode<RouteDiagnosticReportPayload>(expected), payload);
}

TEST(RouteDiagnosticReportPayloadTest, ContextValuesSurviveUnchanged) {
  const char* text =
      R"({"deviceId":"d","deviceName":"Studio","devicePlatform":"macos","routeKind":"private-mesh",)"
      R"("routeScheme":"https","routeHost":"host.mesh.example","routePath":"/v1","title":"t","detail":"d",)"
      R"("errorCode":"tls_failed","httpStatus":502,"appPlatform":"ios","appVersion":"2.4","osVersion":"17.4",)"
      R"("context":{"attempts":[1,2.5,{"deep":null}],"flag":true,"nested":{"a":"b"},"none":null,"ratio":-0.25},)"
      R"("occurredAt":"t"})";
  auto decoded = json::decode<RouteDiagnosticReportPayload>(text);
  ASSERT_TRUE(decoded.ok()) << decoded.error().what();
  EXPECT_EQ(*json::encode(*decoded), text);
  EXPECT_TRUE(decoded->context.at("none").isNull());
  EXPECT_EQ(decoded->httpStatus, 502);
}

constexpr const char* kStoredPrefix = R"({"report":{"id":"r1","ownerId":"o1","controllerId":"c1","routeKind":"k",)"
                                      R"("title":"t","detail":"d",)";

struct ReplyCase {
  const char* rest;  // after kStoredPrefix
  bool decodes;
  const char* badPath;
  const char* reason;
};

const ReplyCase kReplies[] = {
    {R"("context":{},"occurredAt":"t","receivedAt":"u"}})", true, "", "without httpStatus"},
    {R"("httpStatus":null,"context":{},"occurredAt":"t","receivedAt":"u"}})", true, "", "httpStatus null"},
    {R"("httpStatus":404.0,"context":{},"occurredAt":"t","receivedAt":"u"}})", true, "", "httpStatus whole double"},
    {R"("context":{},"occurredAt":"t"}})", false, "report.receivedAt", "receivedAt missing"},
    {R"("occurredAt":"t","receivedAt":"u"}})", false, "report.context", "context missing"},
    {R"("context":[],"occurredAt":"t","receivedAt":"u"}})", false, "report.context", "context an array"},
    {R"("httpStatus":404.5,"context":{},"occurredAt":"t","receivedAt":"u"}})", false, "report.httpStatus",
     "fractional status"},
    {R"("httpStatus":"404","context":{},"occurredAt":"t","receivedAt":"u"}})", false, "report.httpStatus",
     "status as text"},
};

TEST(RouteDiagnosticReportResponseTest, GoodAndBadReplies) {
  for (const auto& c : kReplies) {
    std::string text = std::string(kStoredPrefix) + c.rest;
    auto decoded = json::decode<RouteDiagnosticReportResponse>(text);
    ASSERT_EQ(decoded.ok(), c.decodes) << c.reason;
    if (!c.decodes) {
      EXPECT_EQ(decoded.error().path(), c.badPath) << c.reason;
    }
  }
  auto bare = *json::decode<RouteDiagnosticReportResponse>(std::string(kStoredPrefix) + kReplies[1].rest);
  EXPECT_FALSE(bare.report.httpStatus);
  EXPECT_EQ(*json::encode(bare), std::string(kStoredPrefix) + kReplies[0].rest);
}

TEST(RouteDiagnosticReportTest, EqualityCoversContextAndAbsentFields) {
  auto a = *json::decode<RouteDiagnosticReportResponse>(std::string(kStoredPrefix) + kReplies[0].rest);
  auto b = a;
  EXPECT_EQ(a, b);
  b.report.context["x"] = JSONValue::null();
  EXPECT_NE(a, b);
  b = a;
  b.report.errorCode = "";
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace vantrel

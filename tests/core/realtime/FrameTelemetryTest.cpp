#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "core/realtime/FrameTelemetry.h"

namespace vantrel {
namespace {

const char* const kRequiredOnly =
    R"({"type":"frame_telemetry","sessionId":"s1","frameId":7,"frameTimestampNs":-5,"captureUptimeNs":9,)"
    R"("width":1280,"height":720,"quality":"720p","capturedAt":"2025-03-14T09:26:53.589Z",)"
    R"("sentAt":"2025-03-14T09:26:53.600Z"})";

VantrelFrameTelemetryMessage webRTCReport() {
  return VantrelFrameTelemetryMessage("s1", 7, -5, 9, 1280, 720, "720p", "2025-03-14T09:26:53.589Z",
                                      "2025-03-14T09:26:53.600Z");
}

TEST(FrameTelemetryTest, RequiredFieldsOnlyEncodeToTenKeys) {
  auto text = json::encode(webRTCReport());
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, kRequiredOnly);
  auto decoded = json::decode<VantrelFrameTelemetryMessage>(kRequiredOnly);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(*decoded, webRTCReport());
  EXPECT_FALSE(decoded->codec || decoded->payloadBytes || decoded->nativeBufferedAmountBytes);
}

TEST(FrameTelemetryTest, NativeReportRoundTripsEveryField) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  const VantrelFrameTelemetryMessage report("s1", std::numeric_limits<std::int64_t>::min(), 1, kMax, 3840, 2160,
                                            "2160p", "a", "b", "hevc", 150'000, 3, 12, 2, 100, 4, 1, kMax);
  EXPECT_EQ(report.type, "frame_telemetry");
  auto text = json::encode(report);
  ASSERT_TRUE(text.ok());
  EXPECT_NE(text->find(R"("nativeBufferedAmountBytes":18446744073709551615})"), std::string::npos);
  auto decoded = json::decode<VantrelFrameTelemetryMessage>(*text);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(*decoded, report);
}

struct BadReport {
  std::string text;
  const char* path;
  const char* reason;
};

std::string withField(const std::string& extra) {
  std::string text = kRequiredOnly;
  text.pop_back();
  return text + "," + extra + "}";
}

std::string without(const std::string& key) {
  std::string text = kRequiredOnly;
  const auto start = text.find("\"" + key + "\"");
  const auto end = text.find(',', start);
  if (end != std::string::npos) return text.erase(start, end - start + 1);
  const auto comma = text.rfind(',', start);
  return text.erase(comma, text.size() - 1 - comma);
}

TEST(FrameTelemetryTest, DecodingFailsOnMissingOrMistypedFields) {
  const BadReport rows[] = {
      {without("sentAt"), "sentAt", "no sentAt"},
      {without("frameId"), "frameId", "no frameId"},
      {withField(R"("codec":5)"), "codec", "numeric codec"},
      {withField(R"("payloadBytes":1.5)"), "payloadBytes", "fractional size"},
      {withField(R"("nativeBufferedAmountBytes":-1)"), "nativeBufferedAmountBytes", "negative buffered amount"},
      {std::string(kRequiredOnly).replace(std::string(kRequiredOnly).find("9,"), 1, "-9"), "captureUptimeNs",
       "negative uptime"},
  };
  for (const auto& row : rows) {
    auto decoded = json::decode<VantrelFrameTelemetryMessage>(row.text);
    ASSERT_FALSE(decoded.ok()) << row.reason << ": " << row.text;
    EXPECT_EQ(decoded.error().path(), row.path) << row.reason;
  }
}

TEST(FrameTelemetryTest, OptionalFieldsReadMissingAndNullAsAbsent) {
  auto decoded = json::decode<VantrelFrameTelemetryMessage>(withField(R"("codec":null,"fragmentCount":2,"x":[])"));
  ASSERT_TRUE(decoded.ok());
  EXPECT_FALSE(decoded->codec);
  EXPECT_EQ(decoded->fragmentCount, 2);
}

}  // namespace
}  // namespace vantrel

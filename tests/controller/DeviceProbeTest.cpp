// The device probe against a host that means harm, over the real HTTP
// stack: a proven answer sent a byte at a time, or a reply without end, is
// cut off within the probe's own limits, and a proven host still passes.
#include "controller/routes/DeviceProbe.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/json/Json.h"
#include "platform/http/CurlTransport.h"
#include "tests/support/AsyncTest.h"
#include "tests/support/HttpRuntime.h"
#include "tests/support/MaliciousHost.h"

namespace vantrel::test {
namespace {

using namespace std::chrono_literals;

struct BadAnswer {
  const char* reason;
  std::chrono::milliseconds trickle;
  std::uint64_t streamBytes;
};

// A byte a second is well inside the 2.5 s idle limit; a proven record sent
// so takes minutes.
const BadAnswer kBadAnswers[] = {
    {"a proven record a byte a second", 1000ms, 0},
    {"a reply without end", 0ms, 4ull * 1024 * 1024 * 1024},
};

TEST(DeviceProbeTest, AHostThatNeverFinishesItsAnswerIsCutOffInTime) {
  for (const auto& bad : kBadAnswers) {
    SCOPED_TRACE(bad.reason);
    MaliciousHost host;
    host.answer("GET", "/v1/local/device", [&host, bad](const HttpServerRequest& request) {
      auto encoded = json::encode(host.provenDevice(request.queryItem("challenge").value_or("")));
      auto answer = MaliciousHost::Answer::json(200, encoded.ok() ? *encoded : std::string("{}"));
      answer.trickle = bad.trickle;
      answer.streamBytes = bad.streamBytes;
      return answer;
    });
    const auto started = std::chrono::steady_clock::now();
    auto probed = runAsync(probeDevice(host.baseURL(), std::make_shared<CurlTransport>(test::httpRuntime())));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(probed);
    // The whole probe's limit, with room for a loaded machine.
    EXPECT_LT(took, kDeviceProbeTotalTimeout + 10s);
  }
}

TEST(DeviceProbeTest, AProvenHostStillPasses) {
  MaliciousHost host({.name = "Studio"});
  auto probed = runAsync(probeDevice(host.baseURL(), std::make_shared<CurlTransport>(test::httpRuntime())));
  ASSERT_TRUE(probed) << probed.error().localizedDescription();
  EXPECT_EQ(probed->device.id, host.deviceId());
  EXPECT_EQ(probed->device.name, "Studio");
  EXPECT_EQ(probed->proofState, VantrelLegacyHostProofState::proven);
}

}  // namespace
}  // namespace vantrel::test

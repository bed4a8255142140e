#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/discovery/ServiceAdvertiser.h"
#include "tests/support/AvahiBrowse.h"

namespace vantrel {
namespace {

using test::eventuallyBrowsed;

class AvahiAdvertiserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("VANTREL_IN_AVAHI_NAMESPACE")) GTEST_SKIP() << "runs inside with-avahi.sh";
  }
};

TEST_F(AvahiAdvertiserTest, AnnouncesUpdatesAndWithdraws) {
  auto advertiser = makeAvahiServiceAdvertiser();
  ASSERT_TRUE(advertiser);
  ServiceAdvertisement service{"Vantrel Test Host", "_vantrel._tcp", 57852, {{"version", "1"}, {"platform", "macos"}}};
  advertiser->advertise(service);

  std::string seen;
  ASSERT_TRUE(eventuallyBrowsed(
      [](const std::string& s) {
        return s.find("Vantrel\\032Test\\032Host;_vantrel._tcp") != std::string::npos &&
               s.find(";57852;") != std::string::npos;
      },
      seen))
      << seen;
  EXPECT_NE(seen.find("\"version=1\""), std::string::npos) << seen;
  EXPECT_NE(seen.find("\"platform=macos\""), std::string::npos) << seen;
  EXPECT_EQ(seen.find("authorizationVersion"), std::string::npos) << seen;

  // Readiness changes: the TXT record gains keys under the same name.
  service.txt["authorizationVersion"] = "2";
  service.txt["authorizationPort"] = "57952";
  service.txt["authorizationMode"] = "preferV2";
  advertiser->advertise(service);
  ASSERT_TRUE(eventuallyBrowsed(
      [](const std::string& s) { return s.find("\"authorizationMode=preferV2\"") != std::string::npos; }, seen))
      << seen;
  EXPECT_NE(seen.find("\"authorizationPort=57952\""), std::string::npos) << seen;

  advertiser->withdraw();
  ASSERT_TRUE(
      eventuallyBrowsed([](const std::string& s) { return s.find("Vantrel\\032Test") == std::string::npos; }, seen))
      << seen;
}

TEST_F(AvahiAdvertiserTest, ANameTakenOnTheNetworkGetsAnAlternative) {
  auto first = makeAvahiServiceAdvertiser();
  auto second = makeAvahiServiceAdvertiser();
  ASSERT_TRUE(first && second);
  first->advertise({"Shared Name", "_vantrel._tcp", 1111, {{"version", "1"}}});
  std::string seen;
  ASSERT_TRUE(eventuallyBrowsed([](const std::string& s) { return s.find(";1111;") != std::string::npos; }, seen));
  second->advertise({"Shared Name", "_vantrel._tcp", 2222, {{"version", "1"}}});
  ASSERT_TRUE(eventuallyBrowsed([](const std::string& s) { return s.find(";2222;") != std::string::npos; }, seen))
      << seen;
  EXPECT_NE(seen.find("Shared\\032Name\\032\\0352;"), std::string::npos) << seen;
}

}  // namespace
}  // namespace vantrel

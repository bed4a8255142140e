#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/discovery/ServiceAdvertiser.h"
#include "tests/support/AvahiBrowse.h"
#include "tests/support/WaitUntil.h"

namespace vantrel {
namespace {

using test::waitUntil;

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

// What the advertiser reports while the daemon goes away and comes back;
// the host's status follows these reports.
TEST_F(AvahiAdvertiserTest, ReportsTheDaemonGoingAwayAndTheAnnouncementComingBack) {
  const char* config = std::getenv("VANTREL_AVAHI_CONFIG");
  ASSERT_TRUE(config);
  auto advertiser = makeAvahiServiceAdvertiser();
  ASSERT_TRUE(advertiser);
  std::mutex lock;
  std::condition_variable reported;
  std::optional<std::pair<AdvertisementState, std::string>> last;
  advertiser->setStateObserver([&](AdvertisementState state, const std::string& detail) {
    std::lock_guard guard(lock);
    last.emplace(state, detail);
    reported.notify_all();
  });
  // The detail of the report once it is `state`; absent after 10 s.
  auto reportOf = [&](AdvertisementState state) -> std::optional<std::string> {
    std::unique_lock guard(lock);
    if (!reported.wait_for(guard, std::chrono::seconds(10), [&] { return last && last->first == state; })) {
      return std::nullopt;
    }
    return last->second;
  };

  advertiser->advertise({"Comes Back", "_vantrel._tcp", 3333, {{"version", "1"}}});
  ASSERT_EQ(reportOf(AdvertisementState::established), "Comes Back");

  ASSERT_EQ(std::system("avahi-daemon -k"), 0);
  EXPECT_EQ(reportOf(AdvertisementState::failed), "avahi-daemon is not running");
  // A second announcement meanwhile says the same at once.
  advertiser->advertise({"Comes Back", "_vantrel._tcp", 3333, {{"version", "2"}}});
  EXPECT_EQ(reportOf(AdvertisementState::failed), "avahi-daemon is not running");

  // The old daemon holds its pid file until it has gone.
  EXPECT_TRUE(
      waitUntil("the old avahi-daemon to go", [] { return std::system("avahi-daemon --check 2>/dev/null") != 0; }));
  const std::string restart = std::string("avahi-daemon --no-drop-root --no-chroot -D -f ") + config;
  ASSERT_EQ(std::system(restart.c_str()), 0);
  EXPECT_EQ(reportOf(AdvertisementState::established), "Comes Back");
  std::string seen;
  EXPECT_TRUE(eventuallyBrowsed(
      [](const std::string& s) {
        return s.find(";3333;") != std::string::npos && s.find("\"version=2\"") != std::string::npos;
      },
      seen))
      << seen;
}

}  // namespace
}  // namespace vantrel

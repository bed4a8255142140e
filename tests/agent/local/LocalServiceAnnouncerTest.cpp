#include "agent/local/LocalServiceAnnouncer.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/concurrency/IoContextMainExecutor.h"
#include "platform/discovery/ServiceAdvertiser.h"
#include "tests/support/platform/discovery/FakeServiceAdvertiser.h"

namespace vantrel {
namespace {

using Mode = VantrelLocalAuthorizationRolloutMode;
using TXT = std::map<std::string, std::string>;

const TXT kBase{{"version", "1"}, {"platform", "macos"}};

TXT withAuthorization(std::string port, std::string mode) {
  TXT txt = kBase;
  txt["authorizationVersion"] = "2";
  txt["authorizationPort"] = std::move(port);
  txt["authorizationMode"] = std::move(mode);
  return txt;
}

struct RecordCase {
  const char* name;
  LocalServiceAnnouncer::Authorization authorization;
  TXT expected;
};

class LocalServiceAnnouncerRecord : public ::testing::TestWithParam<RecordCase> {};

TEST_P(LocalServiceAnnouncerRecord, SaysWhatTheVersionTwoListenerOffers) {
  EXPECT_EQ(LocalServiceAnnouncer::txtRecord(GetParam().authorization), GetParam().expected);
}

// The port is the listener's bound one; before it has one, the default.
INSTANTIATE_TEST_SUITE_P(
    Cases, LocalServiceAnnouncerRecord,
    ::testing::Values(
        RecordCase{"NotReady", {Mode::preferV2, false, 4242}, kBase},
        RecordCase{"Disabled", {Mode::disabled, true, 4242}, kBase},
        RecordCase{"ReadyOnItsPort", {Mode::preferV2, true, 4242}, withAuthorization("4242", "preferV2")},
        RecordCase{"ReadyAtFloorTwo", {Mode::requireV2, true, 5151}, withAuthorization("5151", "requireV2")},
        RecordCase{
            "ReadyWithoutAPortYet", {Mode::advertise, true, std::nullopt}, withAuthorization("57952", "advertise")}),
    [](const ::testing::TestParamInfo<RecordCase>& info) { return std::string(info.param.name); });

EnvironmentLookup environmentWith(std::optional<std::string> bonjourSwitch) {
  return [bonjourSwitch](std::string_view name) -> std::optional<std::string> {
    if (name == "VANTREL_DISABLE_LOCAL_NETWORK_BONJOUR") return bonjourSwitch;
    return std::nullopt;
  };
}

TEST(LocalServiceAnnouncer, AnnouncesReplacesAndWithdrawsOnce) {
  FakeServiceAdvertiser advertiser;
  LocalServiceAnnouncer announcer(&advertiser, environmentWith(std::nullopt));
  announcer.withdraw();  // nothing out yet: the advertiser is not asked
  EXPECT_TRUE(advertiser.history().empty());

  announcer.announce("Desk", 4000, {Mode::preferV2, false, std::nullopt});
  announcer.announce("Desk", 4000, {Mode::preferV2, true, 4242});
  ASSERT_TRUE(advertiser.current());
  EXPECT_EQ(*advertiser.current(),
            (ServiceAdvertisement{"Desk", "_vantrel._tcp", 4000, withAuthorization("4242", "preferV2")}));

  announcer.withdraw();
  announcer.withdraw();
  const auto history = advertiser.history();
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history[0]->txt, kBase);
  EXPECT_FALSE(history[2]);
}

TEST(LocalServiceAnnouncer, OnlyExactlyOneTurnsAnnouncementsOff) {
  for (const auto& [value, announced] : std::vector<std::pair<std::optional<std::string>, bool>>{
           {std::nullopt, true}, {"0", true}, {"true", true}, {"1", false}}) {
    FakeServiceAdvertiser advertiser;
    LocalServiceAnnouncer announcer(&advertiser, environmentWith(value));
    announcer.announce("Desk", 4000, {});
    announcer.withdraw();
    EXPECT_EQ(advertiser.history().size(), announced ? 2u : 0u) << value.value_or("(unset)");
  }
  LocalServiceAnnouncer none(nullptr, environmentWith(std::nullopt));
  none.announce("Desk", 4000, {});
  none.withdraw();
}

// Discovery follows what the advertiser reports, not what was asked of it.
TEST(LocalServiceAnnouncer, DiscoveryIsWhatTheAdvertiserReports) {
  using D = LocalDiscoveryStatus::State;
  FakeServiceAdvertiser fake;
  auto unavailable = makeUnavailableServiceAdvertiser("the system D-Bus cannot be reached");
  struct Case {
    const char* name;
    ServiceAdvertiser* advertiser;
    std::optional<std::string> bonjourSwitch;
    LocalDiscoveryStatus expected;
  };
  const Case cases[] = {
      {"announced", &fake, std::nullopt, {D::advertised, {}}},
      {"no Avahi client", unavailable.get(), std::nullopt, {D::notAdvertised, "the system D-Bus cannot be reached"}},
      {"turned off",
       &fake,
       "1",
       {D::notAdvertised, "announcements are turned off (VANTREL_DISABLE_LOCAL_NETWORK_BONJOUR=1)"}},
      {"no advertiser", nullptr, std::nullopt, {D::notAdvertised, "this agent has no service announcer"}},
  };
  for (const Case& c : cases) {
    IoContextMainExecutor main;
    int changes = 0;
    {
      LocalServiceAnnouncer announcer(c.advertiser, environmentWith(c.bonjourSwitch));
      announcer.observe(main, [&] { ++changes; });
      EXPECT_EQ(announcer.discovery().state, D::announcing) << c.name;
      announcer.announce("Desk", 4000, {});
      announcer.announce("Desk", 4000, {});
      main.poll();
      EXPECT_EQ(announcer.discovery(), c.expected) << c.name;
      EXPECT_EQ(changes, 1) << c.name << ": the same report twice is one change";
    }
    // A report that comes after the announcer is gone reaches no one.
    if (c.advertiser) c.advertiser->advertise({"Desk", "_vantrel._tcp", 4000, {}});
    main.poll();
    EXPECT_EQ(changes, 1) << c.name;
  }
}

}  // namespace
}  // namespace vantrel

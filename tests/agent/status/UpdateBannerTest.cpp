// The update banners of the controller window: the shared recovery gate and
// its revision guard, the quiet check, the download with its fresh gate
// check, the recovery log, and the read-only outcome observation under them.
#include "agent/status/UpdateBanner.h"

#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <limits>

#include "agent/update/RecoveryLock.h"
#include "tests/agent/status/StatusFakes.h"
#include "tests/support/TemporaryFolder.h"

namespace vantrel::test {
namespace {

using Gate = MacAgentManualDeliveryGate;
using Discovery = MacAgentManualDeliveryDiscovery;
using Observation = MacAgentUpdateOutcomeObservation;
using BannerKind = UpdateBannerView::Kind;

const Gate kPendingGate = Gate::blocked(Observation::pending(std::string("T1")));

Discovery discovery(Discovery::Kind kind) {
  Discovery d;
  d.kind = kind;
  if (kind == Discovery::Kind::available) {
    d.manifest = {"1.5", "150", "https://updates.vantrel.app/Vantrel-1.5.dmg"};
    d.url = d.manifest.downloadURL;
  }
  if (kind == Discovery::Kind::blocked) d.gate = kPendingGate;
  if (kind == Discovery::Kind::failed || kind == Discovery::Kind::rejected) d.text = "no";
  return d;
}

TEST(UpdateRecoveryStateTest, OnlyADifferentGateAtTheExpectedRevisionIsAChange) {
  MacAgentControllerUpdateRecoveryState state;
  int told = 0;
  state.addObserver([&] { ++told; });
  struct Step {
    std::optional<Gate> gate;
    std::optional<std::uint64_t> expected;
    bool accepted;
    std::uint64_t revisionAfter;
    int toldAfter;
  };
  const Step steps[] = {
      {std::nullopt, std::nullopt, true, 0, 0},  // absent over absent: no change
      {kPendingGate, 0, true, 1, 1},             // a new gate moves the revision
      {kPendingGate, 1, true, 1, 1},             // the same gate again: nothing
      {Gate::unreadable("x"), 0, false, 1, 1},   // stale expectation refused
      {Gate::unreadable("x"), std::nullopt, true, 2, 2},
      {std::nullopt, 2, true, 3, 3},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(state.publishBlockedRecoveryGate(step.gate, step.expected), step.accepted);
    EXPECT_EQ(state.revision(), step.revisionAfter);
    EXPECT_EQ(told, step.toldAfter);
  }
  EXPECT_FALSE(state.blockedRecoveryGate());
}

TEST(UpdateRecoveryStateTest, TheRevisionWrapsAtTheTopOfItsRange) {
  constexpr auto top = std::numeric_limits<std::uint64_t>::max();
  MacAgentControllerUpdateRecoveryState state(top);
  EXPECT_TRUE(state.publishBlockedRecoveryGate(kPendingGate, top));
  EXPECT_EQ(state.revision(), 0u);
  EXPECT_FALSE(state.publishBlockedRecoveryGate(std::nullopt, top));
  EXPECT_TRUE(state.publishBlockedRecoveryGate(std::nullopt, 0));
  EXPECT_EQ(state.revision(), 1u);
}

// The banners with a fake coordinator, a recording opener and recording alerts.
class BannerBench {
 public:
  BannerBench()
      : banners_({delivery_, state_,
                  [this](const std::string& url) {
                    opened_.push_back(url);
                    return openSucceeds_;
                  },
                  [this](std::string message, std::string text) -> asio::awaitable<void> {
                    alerts_.push_back(message + " | " + text);
                    if (holdAlert_) {
                      co_await awaitCallback(
                          [this](std::function<void()> resume) { dismissAlert_ = std::move(resume); });
                    }
                  },
                  manualRecoveryTexts("~/.local/state/Vantrel/mac-agent-update.log"), "/home/ada"}) {
    banners_.setChanged([this] { ++changes_; });
  }

  // Starts `task` and runs what is ready; held steps wait for the test.
  void start(asio::awaitable<void> task) {
    asio::co_spawn(context_, std::move(task), asio::detached);
    settle();
  }
  void settle() {
    // poll: a held step keeps work outstanding, so run() would not return.
    context_.restart();
    while (context_.poll() > 0) {
    }
  }
  void offer() {
    delivery_.discoveries.push_back(discovery(Discovery::Kind::available));
    start(banners_.checkForUpdate());
    ASSERT_EQ(banners_.view().kind, BannerKind::update);
  }

  asio::io_context context_;
  FakeManualDelivery delivery_;
  MacAgentControllerUpdateRecoveryState state_;
  std::vector<std::string> opened_;
  bool openSucceeds_ = true;
  std::vector<std::string> alerts_;
  bool holdAlert_ = false;
  std::function<void()> dismissAlert_;
  int changes_ = 0;
  MacAgentControllerUpdateBanners banners_;
};

class UpdateBannerTest : public ::testing::Test, public BannerBench {};

TEST_F(UpdateBannerTest, TheQuietCheckShowsWhatDiscoveryFound) {
  const std::string gateText =
      gateMessage(kPendingGate, manualRecoveryTexts("~/.local/state/Vantrel/mac-agent-update.log"));
  struct Row {
    Discovery::Kind kind;
    BannerKind shows;
    std::optional<std::string> text;
    std::optional<std::string> message;
  };
  const Row rows[] = {
      {Discovery::Kind::available, BannerKind::update, "Build 150 is available for manual installation",
       "Build 150 is available for manual installation"},
      {Discovery::Kind::upToDate, BannerKind::none, std::nullopt, std::nullopt},
      // A failure only hides the offer; the earlier line stays unseen.
      {Discovery::Kind::failed, BannerKind::none, std::nullopt, "earlier"},
      {Discovery::Kind::rejected, BannerKind::none, std::nullopt, "The manual update download is unavailable."},
      {Discovery::Kind::blocked, BannerKind::recovery, gateText, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.kind));
    BannerBench fresh;
    fresh.delivery_.discoveries.push_back(discovery(Discovery::Kind::available));
    fresh.start(fresh.banners_.checkForUpdate());
    fresh.delivery_.discoveries.push_back(discovery(row.kind));
    if (row.kind == Discovery::Kind::failed) {
      fresh.delivery_.discoveries.front().kind = Discovery::Kind::upToDate;
    }
    fresh.start(fresh.banners_.checkForUpdate());
    const UpdateBannerView view = fresh.banners_.view();
    EXPECT_EQ(view.kind, row.shows);
    EXPECT_EQ(view.text, row.text);
    EXPECT_TRUE(fresh.alerts_.empty());  // the check is quiet
    EXPECT_FALSE(fresh.banners_.isCheckingForUpdate());
    if (row.kind != Discovery::Kind::failed) EXPECT_EQ(fresh.banners_.updateMessage(), row.message);
    EXPECT_EQ(fresh.banners_.availableUpdate().has_value(), row.kind == Discovery::Kind::available);
  }
}

// A coordinator whose discovery waits on a timer an hour long, so
// cancelling the check cuts that wait short.
class SlowDelivery final : public MacAgentManualDeliveryCoordinating {
 public:
  int discovers = 0;
  asio::awaitable<MacAgentManualDeliveryGate> currentGate() override { co_return Gate::allowed(); }
  asio::awaitable<Discovery> discover() override {
    ++discovers;
    if (discovers == 1) {
      asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
      co_await timer.async_wait(asio::use_awaitable);
    }
    co_return discovery(Discovery::Kind::available);
  }
  Result<std::string, std::string> manualDownloadURL(const MacAgentUpdateManifest& manifest) override {
    return manifest.downloadURL;
  }
};

// The content went while discovery was out: the cancelled check must not
// leave the banners "checking", or no later check would run and the button
// would stay disabled.
TEST(UpdateBannerCancelTest, ACheckCancelledMidwayLeavesTheNextOneFree) {
  asio::io_context context;
  SlowDelivery delivery;
  MacAgentControllerUpdateRecoveryState state;
  MacAgentControllerUpdateBanners banners({delivery, state, [](const std::string&) { return true; },
                                           [](std::string, std::string) -> asio::awaitable<void> { co_return; },
                                           manualRecoveryTexts("~/.local/state/Vantrel/mac-agent-update.log"),
                                           "/home/ada"});
  asio::cancellation_signal cancel;
  bool ended = false;
  asio::co_spawn(context, banners.checkForUpdate(),
                 asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr) { ended = true; }));
  context.poll();
  ASSERT_TRUE(banners.isCheckingForUpdate());
  cancel.emit(asio::cancellation_type::terminal);
  context.restart();
  context.poll();
  ASSERT_TRUE(ended);
  EXPECT_FALSE(banners.isCheckingForUpdate());

  asio::co_spawn(context, banners.checkForUpdate(), asio::detached);
  context.restart();
  context.poll();
  EXPECT_EQ(delivery.discovers, 2);
  EXPECT_EQ(banners.view().kind, BannerKind::update);
}

TEST_F(UpdateBannerTest, TheOfferedBannerNamesTheReleaseAndItsColours) {
  offer();
  const UpdateBannerView view = banners_.view();
  EXPECT_EQ(view.identifier, "mac-agent-update-banner");
  EXPECT_EQ(view.buttonText, "Download 1.5");
  EXPECT_EQ(view.buttonHelp, "Download Vantrel Mac Agent 1.5 (150) and install it manually");
  EXPECT_EQ(view.buttonIdentifier, "");
  EXPECT_EQ(view.buttonIcon, "arrow.down.circle.fill");
  EXPECT_DOUBLE_EQ(view.fillGreen, 0.46);
  EXPECT_EQ(view.textLines, 2);
  EXPECT_GT(changes_, 0);

  // A second check in flight disables the button and is not doubled.
  delivery_.holdDiscover = true;
  start(banners_.checkForUpdate());
  start(banners_.checkForUpdate());
  EXPECT_EQ(delivery_.discovers, 2);
  EXPECT_FALSE(banners_.view().buttonEnabled);
  delivery_.releaseDiscover.front()();
  settle();
  EXPECT_TRUE(banners_.view().buttonEnabled);
}

TEST_F(UpdateBannerTest, APublishedGateKeepsTheCheckFromDiscovering) {
  state_.publishBlockedRecoveryGate(kPendingGate);
  start(banners_.checkForUpdate());
  EXPECT_EQ(delivery_.discovers, 0);
  const UpdateBannerView view = banners_.view();
  EXPECT_EQ(view.identifier, "mac-agent-update-recovery-banner");
  EXPECT_EQ(view.buttonText, "Open Update Recovery Log");
  EXPECT_EQ(view.buttonIdentifier, "mac-agent-update-recovery-log-button");
  EXPECT_TRUE(view.buttonEnabled);
  EXPECT_EQ(view.textLines, 3);
}

TEST_F(UpdateBannerTest, AGatePublishedDuringTheCheckWinsOverItsLateAnswer) {
  delivery_.holdDiscover = true;
  delivery_.discoveries.push_back(discovery(Discovery::Kind::available));
  start(banners_.checkForUpdate());
  const Gate menuGate = Gate::unreadable("the menu's");
  state_.publishBlockedRecoveryGate(menuGate);  // the status menu, meanwhile
  delivery_.releaseDiscover.front()();
  settle();
  EXPECT_EQ(state_.blockedRecoveryGate(), std::optional<Gate>(menuGate));
  EXPECT_FALSE(banners_.updateMessage());
  EXPECT_FALSE(banners_.availableUpdate());
  EXPECT_EQ(banners_.view().kind, BannerKind::recovery);
}

TEST_F(UpdateBannerTest, DownloadOpensTheValidatedAddressAndExplainsTheManualInstall) {
  offer();
  delivery_.downloadURL = std::string("https://updates.vantrel.app/checked/Vantrel-1.5.dmg");
  start(banners_.downloadUpdate(*banners_.availableUpdate()));
  EXPECT_EQ(opened_, std::vector<std::string>{"https://updates.vantrel.app/checked/Vantrel-1.5.dmg"});
  ASSERT_EQ(alerts_.size(), 1u);
  EXPECT_EQ(alerts_[0], "Finish the manual update. | " +
                            manualRecoveryTexts("~/.local/state/Vantrel/mac-agent-update.log").downloadInstructions);
  EXPECT_EQ(banners_.view().kind, BannerKind::update);  // stays

  openSucceeds_ = false;
  start(banners_.downloadUpdate(*banners_.availableUpdate()));
  EXPECT_EQ(banners_.view().text, "Could not open the Mac Agent download.");
  EXPECT_EQ(alerts_.size(), 1u);
  EXPECT_EQ(delivery_.gateReads, 2);  // asked on every press
}

TEST_F(UpdateBannerTest, DownloadThatFindsRecoveryAlertsFirstThenShowsTheRecoveryBanner) {
  offer();
  delivery_.gate = kPendingGate;
  holdAlert_ = true;
  start(banners_.downloadUpdate(*banners_.availableUpdate()));
  ASSERT_EQ(alerts_.size(), 1u);
  EXPECT_EQ(alerts_[0].rfind("Finish update recovery before downloading. | Finish the pending update recovery", 0), 0u);
  // Modal: until it is dismissed the update banner stays.
  EXPECT_EQ(banners_.view().kind, BannerKind::update);
  dismissAlert_();
  settle();
  EXPECT_EQ(banners_.view().kind, BannerKind::recovery);
  EXPECT_EQ(banners_.updateMessage(), "Manual update delivery is blocked by update recovery.");
  EXPECT_TRUE(opened_.empty());
}

TEST_F(UpdateBannerTest, DownloadDropsTheOfferWhenItCannotGoAhead) {
  // A refused address.
  offer();
  delivery_.downloadURL = Unexpected{std::string("not of the manifest's origin")};
  start(banners_.downloadUpdate(*banners_.availableUpdate()));
  EXPECT_EQ(banners_.view().kind, BannerKind::none);
  EXPECT_EQ(banners_.updateMessage(), "The manual update download is unavailable.");

  // The shared state moved while the gate was read.
  delivery_.downloadURL = std::string("https://updates.vantrel.app/Vantrel-1.5.dmg");
  offer();
  delivery_.holdGate = true;
  start(banners_.downloadUpdate(*banners_.availableUpdate()));
  state_.publishBlockedRecoveryGate(kPendingGate);
  state_.publishBlockedRecoveryGate(std::nullopt);
  delivery_.releaseGate.front()();
  settle();
  EXPECT_FALSE(banners_.availableUpdate());
  EXPECT_FALSE(banners_.updateMessage());
  EXPECT_TRUE(opened_.empty());
}

TEST_F(UpdateBannerTest, TheRecoveryLogOpensFromTheHomeFolderOrExplainsWhyNot) {
  start(banners_.openRecoveryLog());
  EXPECT_EQ(opened_, std::vector<std::string>{"file:///home/ada/.local/state/Vantrel/mac-agent-update.log"});
  EXPECT_TRUE(alerts_.empty());
  openSucceeds_ = false;
  start(banners_.openRecoveryLog());
  ASSERT_EQ(alerts_.size(), 1u);
  EXPECT_EQ(alerts_[0].rfind("Could not open the update recovery log. | If update recovery blocks", 0), 0u);

  struct Row {
    const char* path;
    const char* home;
    std::optional<std::string> url;
  };
  const Row rows[] = {
      {"~/a/b.log", "/home/ada/", "file:///home/ada/a/b.log"},
      {"~/a.log", "/", "file:///a.log"},
      // XDG_STATE_HOME outside the home folder.
      {"/var/state/Vantrel/a.log", "/home/ada", "file:///var/state/Vantrel/a.log"},
      // A space, "#", "%" and non-ASCII are escaped, not read as a fragment or an escape.
      {"~/.local/state/a.log", "/home/ada lovelace#1%20", "file:///home/ada%20lovelace%231%2520/.local/state/a.log"},
      {"/srv/\xc3\xa9t\xc3\xa9/a?.log", "/home/ada", "file:///srv/%C3%A9t%C3%A9/a%3F.log"},
      {"relative/a.log", "/home/ada", std::nullopt},
      {"~a.log", "/home/ada", std::nullopt},
      {"~/a.log", "", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(updateLogURL(row.path, row.home), row.url) << row.path;
}

TEST(ControllerOutcomeObservationTest, AMissingStateIsNoneAndAWriterAtWorkIsPending) {
  TemporaryFolder folder;
  MacAgentUpdateInstaller::Configuration configuration;
  configuration.recoveryNamespaceAnchorPath = (folder.path() / "Vantrel").string();
  configuration.updatesDirectoryPath = (folder.path() / "Vantrel/Updates").string();
  configuration.outcomePath = configuration.updatesDirectoryPath + "/last-update-outcome.json";
  EXPECT_EQ(observeUpdateOutcomeForController(configuration), Observation::none());
  {
    auto writer = MacAgentUpdateRecoveryLock::acquire(configuration, true, false);
    ASSERT_TRUE(writer);
    EXPECT_EQ(observeUpdateOutcomeForController(configuration), Observation::pending(std::nullopt));
  }
  EXPECT_EQ(observeUpdateOutcomeForController(configuration), Observation::none());
}

}  // namespace
}  // namespace vantrel::test

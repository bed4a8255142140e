// The controller model's clipboard field on its own, on the manual clock:
// a burst of edits pushes only the last one 450 ms after it, the host's own
// update or a send from this controller's clipboard drops the pending push,
// a push still waiting ends with its starter, and a copy reads back under
// the selected host's name once the host's update, which ends every copy
// waiting for it, arrives.
#include "controller/model/ClipboardPart.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>

#include "core/concurrency/IoContextMainExecutor.h"
#include "core/concurrency/ManualClock.h"
#include "tests/controller/FakeCommandChannel.h"
#include "tests/support/platform/x11/FakeClipboard.h"

namespace vantrel::test {
namespace {

class FakeHostInput final : public RemoteInput {
 public:
  struct Sent {
    std::string type;
    std::string text;
    std::string status;
  };
  std::vector<Sent> sent;
  ObservationRegistrar registrar;
  Observable<std::optional<Device>> device{registrar, "selectedDevice", {}};

  asio::awaitable<void> setMacClipboard(std::string text, std::string status) override {
    sent.push_back(Sent{"clipboard_set", std::move(text), std::move(status)});
    co_return;
  }
  asio::awaitable<void> routeInputAction(HostCommand command, std::string_view status, bool) override {
    const JSONObject payload = encodeCommand(command);
    const auto* text = payload.at("text").asString();
    sent.push_back(Sent{std::string(commandType(command)), text ? *text : std::string(), std::string(status)});
    co_return;
  }
  // The host's answer to the copy command; absent: it did not answer.
  std::optional<RemoteCommand> copyAnswer;
  asio::awaitable<std::optional<RemoteCommand>> copyHostSelection() override {
    sent.push_back(Sent{"clipboard_copy_selection", "", ""});
    co_return copyAnswer;
  }
  asio::awaitable<void> sendKeyRepeated(std::string, std::vector<std::string>, std::int64_t, bool) override {
    co_return;
  }
  asio::awaitable<void> refreshSwitcher(bool) override { co_return; }
  void selectLinuxHost() {
    Device host;
    host.platform = "linux";
    device.set(host);
  }

  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& s : sent) out.push_back(s.text);
    return out;
  }
};

class ClipboardPartTest : public ::testing::Test {
 protected:
  IoContextMainExecutor main;
  ManualClock clock;
  FakeHostInput site;
  ObservationRegistrar registrar;
  Observable<std::optional<std::string>> lastMessage{registrar, "lastMessage", {}};
  std::shared_ptr<int> owner = std::make_shared<int>(0);
  ModelTaskStarter tasks{main};
  ClipboardPart clipboard{registrar, site, site.device, tasks, lastMessage, clock, clock};

  ClipboardPartTest() { tasks.setOwner(owner); }
  void poll() {
    main.poll();
    main.context().restart();
  }
  void advance(std::chrono::steady_clock::duration by) {
    clock.advance(by, [this] { poll(); });
  }
  // Runs `task` on the main actor while the clock moves in 25 ms steps.
  void run(asio::awaitable<void> task) {
    bool finished = false;
    asio::co_spawn(main.asioExecutor(), std::move(task), [&](std::exception_ptr) { finished = true; });
    poll();
    for (int i = 0; i < 200 && !finished; ++i) advance(std::chrono::milliseconds(25));
    ASSERT_TRUE(finished);
  }
};

TEST_F(ClipboardPartTest, OnlyTheLastEditOfABurstIsPushed450msAfterIt) {
  clipboard.updateClipboardCommand("o");
  poll();
  advance(std::chrono::milliseconds(300));
  clipboard.updateClipboardCommand("on");
  poll();
  advance(std::chrono::milliseconds(300));
  clipboard.updateClipboardCommand("one");
  poll();
  EXPECT_EQ(clipboard.clipboardCommand(), "one");
  EXPECT_TRUE(clipboard.clipboardAutoPushPending());
  advance(std::chrono::milliseconds(449));
  EXPECT_TRUE(site.sent.empty());
  advance(std::chrono::milliseconds(1));
  ASSERT_EQ(site.sent.size(), 1u);
  EXPECT_EQ(site.sent[0].text, "one");
  EXPECT_EQ(site.sent[0].status, "Mac clipboard synced");
  EXPECT_FALSE(clipboard.clipboardAutoPushPending());
  advance(std::chrono::seconds(2));
  EXPECT_EQ(site.sent.size(), 1u);
}

TEST_F(ClipboardPartTest, TheHostsUpdateOrASendFromThisControllerDropsThePendingPush) {
  auto controller = std::make_shared<FakeClipboard>();
  controller->simulateExternalChange("from the controller");
  clipboard.controllerClipboard = controller;

  clipboard.updateClipboardCommand("typed");
  poll();
  clipboard.receiveMacClipboard("from the host", 4);
  EXPECT_FALSE(clipboard.clipboardAutoPushPending());
  EXPECT_EQ(clipboard.clipboardCommand(), "from the host");
  EXPECT_EQ(clipboard.macClipboardLastChangeCount(), 4);
  EXPECT_EQ(clipboard.macClipboardLastUpdatedAt(), std::optional(clock.wallNow()));

  clipboard.updateClipboardCommand("typed again");
  poll();
  run(clipboard.sendControllerClipboardToTarget());
  clipboard.updateClipboardCommand("and again");
  poll();
  run(clipboard.pasteControllerClipboardIntoTarget());
  advance(std::chrono::seconds(1));
  ASSERT_EQ(site.sent.size(), 2u);
  EXPECT_EQ(site.sent[0].type, "clipboard_set");
  EXPECT_EQ(site.sent[0].status, "Controller clipboard sent to target");
  EXPECT_EQ(site.sent[1].type, "clipboard_paste");
  EXPECT_EQ(site.sent[1].status, "Controller clipboard pasted into target");
  EXPECT_EQ(site.texts(), (std::vector<std::string>{"from the controller", "from the controller"}));
  EXPECT_EQ(clipboard.clipboardCommand(), "from the controller");
}

TEST_F(ClipboardPartTest, APendingPushEndsWithItsStarter) {
  clipboard.updateClipboardCommand("never sent");
  poll();
  tasks.stop();
  poll();
  EXPECT_EQ(clock.pendingSleepers(), 0u);
  EXPECT_FALSE(clipboard.clipboardAutoPushPending());
  // Once stopped, an edit is kept but starts no push.
  clipboard.updateClipboardCommand("kept");
  advance(std::chrono::seconds(1));
  EXPECT_TRUE(site.sent.empty());
  EXPECT_EQ(clipboard.clipboardCommand(), "kept");
}

TEST_F(ClipboardPartTest, ACopyNamesTheSelectedHostAndKeepsItsTextOnThisController) {
  auto controller = std::make_shared<FakeClipboard>();
  clipboard.controllerClipboard = controller;
  site.selectLinuxHost();
  bool finished = false;
  asio::co_spawn(main.asioExecutor(), clipboard.copyMacSelection(), [&](std::exception_ptr) { finished = true; });
  poll();
  ASSERT_EQ(site.sent.size(), 1u);
  // No copy keystroke, which would interrupt a terminal.
  EXPECT_EQ(site.sent[0].type, "clipboard_copy_selection");
  advance(std::chrono::milliseconds(50));
  clipboard.receiveMacClipboard("selected text", 1);
  // The update itself ends the wait, with no time passing.
  poll();
  ASSERT_TRUE(finished);
  EXPECT_EQ(lastMessage(), std::optional<std::string>("Linux clipboard copied to controller"));
  EXPECT_EQ(controller->readText(), std::optional<std::string>("selected text"));
  EXPECT_EQ(clock.pendingSleepers(), 0u);
}

TEST_F(ClipboardPartTest, OneUpdateEndsEveryCopyWaitingAndALaterCopyWaitsForTheNext) {
  site.selectLinuxHost();
  int finished = 0;
  for (int i = 0; i < 2; ++i) {
    asio::co_spawn(main.asioExecutor(), clipboard.copyMacSelection(), [&](std::exception_ptr) { ++finished; });
  }
  poll();
  ASSERT_EQ(site.sent.size(), 2u);
  clipboard.receiveMacClipboard("selected text", 1);
  poll();
  EXPECT_EQ(finished, 2);
  EXPECT_EQ(lastMessage(), std::optional<std::string>("Linux clipboard copied to controller"));
  EXPECT_EQ(clock.pendingSleepers(), 0u);

  asio::co_spawn(main.asioExecutor(), clipboard.copyMacSelection(), [&](std::exception_ptr) { ++finished; });
  poll();
  advance(std::chrono::milliseconds(500));
  EXPECT_EQ(finished, 2) << "the update already seen does not end a new copy";
  clipboard.receiveMacClipboard("selected again", 2);
  poll();
  EXPECT_EQ(finished, 3);
  EXPECT_EQ(clipboard.clipboardCommand(), "selected again");
}

TEST_F(ClipboardPartTest, ACopyWithoutTheHostsUpdateGivesUpAfterTwoSeconds) {
  site.selectLinuxHost();
  bool finished = false;
  asio::co_spawn(main.asioExecutor(), clipboard.copyMacSelection(), [&](std::exception_ptr) { finished = true; });
  poll();
  advance(std::chrono::milliseconds(1999));
  EXPECT_FALSE(finished);
  advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(finished);
  EXPECT_EQ(lastMessage(),
            std::optional<std::string>("Copy sent. Linux clipboard will sync when the target updates it."));
  // A late update finds no copy waiting.
  clipboard.receiveMacClipboard("late", 1);
  poll();
  EXPECT_EQ(clipboard.clipboardCommand(), "late");
}

TEST_F(ClipboardPartTest, AHostThatRefusesTheCopySaysWhyAtOnce) {
  auto controller = std::make_shared<FakeClipboard>();
  controller->simulateExternalChange("kept");
  clipboard.controllerClipboard = controller;
  site.selectLinuxHost();
  struct Case {
    const char* reason;
    std::optional<std::string> message;  // absent: the sender's own report stays
  };
  for (const Case& c :
       {Case{"no_selection", "Linux has no selected text to copy."}, Case{"clipboard_set_failed", std::nullopt}}) {
    SCOPED_TRACE(c.reason);
    lastMessage.set("Command failed: " + std::string(c.reason));
    RemoteCommand answer;
    answer.status = "failed";
    answer.result = JSONObject{{"reason", JSONValue::string(c.reason)}};
    site.copyAnswer = answer;
    bool finished = false;
    asio::co_spawn(main.asioExecutor(), clipboard.copyMacSelection(), [&](std::exception_ptr) { finished = true; });
    poll();
    // No wait for an update that will not come.
    ASSERT_TRUE(finished);
    EXPECT_EQ(lastMessage(), c.message.value_or("Command failed: " + std::string(c.reason)));
    EXPECT_EQ(controller->readText(), std::optional<std::string>("kept"));
    EXPECT_EQ(clock.pendingSleepers(), 0u);
  }
}

}  // namespace
}  // namespace vantrel::test

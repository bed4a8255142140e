#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <chrono>
#include <deque>
#include <future>
#include <string>

#include "agent/commands/HostLowLatencyInputFastPath.h"
#include "agent/commands/RecordingInputHoldSender.h"
#include "core/concurrency/IoRuntime.h"
#include "core/concurrency/ManualClock.h"
#include "core/concurrency/SerialQueue.h"
#include "core/realtime/DataChannel.h"
#include "core/util/ISO8601.h"
#include "tests/agent/commands/CommandSealing.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using testing::plainCommand;
using testing::sealedEnvelope;

constexpr const char* kFastPathSession = "session-1";
constexpr const char* kOtherSession = "session-2";

class FastPathTest : public ::testing::Test {
 public:  // the drop table's lambdas build messages too
  FastPathTest() { hostKey_ = DeviceIdentity::loadOrCreate(store_).value().publicKeyBase64URL(); }

  // The channel text of `plain`, sealed for `keySession` and sent as `messageSession`.
  std::string message(const VantrelPlainCommandEnvelope& plain, const std::string& messageSession = kFastPathSession,
                      std::string idempotencyKey = "", bool expectsResult = false,
                      std::string commandType = "encrypted_command") {
    if (idempotencyKey.empty()) idempotencyKey = plain.type + "-" + *plain.idempotencyKey;
    VantrelDirectCommandMessage sent(
        "cmd-1", messageSession, std::move(commandType), sealedEnvelope(plain, controller_, hostKey_, messageSession),
        std::move(idempotencyKey), expectsResult, VantrelISO8601::format(clock_.wallNow()));
    return json::encode(sent).value();
  }
  VantrelPlainCommandEnvelope plain(std::string type, JSONObject payload = {}, std::string session = kFastPathSession) {
    return plainCommand(std::move(type), std::move(payload), std::move(session), "id-" + std::to_string(++nextId_),
                        clock_.wallNow());
  }
  bool offer(const std::string& text) { return view_->handleDirectCommandMessage(text, pinned_); }
  void drain() { queue_.runReady(); }
  std::vector<std::string> handled() const {
    std::vector<std::string> names;
    for (const auto& call : sink_.calls) names.push_back(call.handler);
    return names;
  }

  ManualClock clock_;
  MemoryTokenStore store_;
  std::string hostKey_;
  DeviceIdentity controller_ = DeviceIdentity::generate();
  std::optional<std::string> pinned_ = controller_.publicKeyBase64URL();
  RecordingCommandHandlers sink_;
  RecordingInputHoldSender sender_;
  InputHoldRegistry holds_{sender_, clock_, 20};
  ManualSerialQueue queue_{clock_};
  HostLowLatencyInputFastPath fastPath_{std::make_shared<SealedCommandReader>(&store_, clock_), sink_, holds_, queue_};
  std::unique_ptr<LowLatencyInputFastPath> view_ = fastPath_.forSession(kFastPathSession);
  int nextId_ = 0;
};

TEST_F(FastPathTest, AppliesEachFastKindThroughTheHandlers) {
  const JSONObject delta{{"deltaX", JSONValue::number(3)}, {"deltaY", JSONValue::number(4)}};
  const std::pair<const char*, const char*> kinds[] = {
      {"pointer_move", "movePointer"},
      {"scroll", "scroll"},
      {"pointer_click", "clickPointer"},
      {"pointer_button_down", "pressPointerButton"},
      {"pointer_button_up", "pressPointerButton"},
      {"pointer_drag_move", "dragPointerMove"},
      {"keyboard_text", "typeKeyboardText"},
  };
  std::vector<std::string> expected;
  for (const auto& [type, handler] : kinds) {
    EXPECT_TRUE(offer(message(plain(type, delta)))) << type;
    expected.push_back(handler);
  }
  EXPECT_TRUE(sink_.calls.empty()) << "nothing runs on the caller's thread";
  drain();
  EXPECT_EQ(handled(), expected);
  EXPECT_EQ(sink_.calls[3].sessionId, CommandSessionId(kFastPathSession));
  EXPECT_EQ(sink_.calls[3].pressed, std::optional<bool>(true));
  EXPECT_EQ(sink_.calls[4].pressed, std::optional<bool>(false));
  EXPECT_EQ(sink_.calls[0].payload, delta);
}

struct AdmissionCase {
  const char* name;
  const char* idempotencyKey;
  bool expectsResult;
  const char* commandType;
  bool taken;
};

const AdmissionCase kAdmission[] = {
    {"scroll key", "scroll-ABC", false, "encrypted_command", true},
    {"scroll and a bare dash", "scroll-", false, "encrypted_command", true},
    {"drag move is not drag", "pointer_drag_move-ABC", false, "encrypted_command", true},
    {"capital S is no kind", "Scroll-ABC", false, "encrypted_command", false},
    {"pointer_drag is not fast", "pointer_drag-ABC", false, "encrypted_command", false},
    {"gamepad_state is not fast", "gamepad_state-ABC", false, "encrypted_command", false},
    {"wants a result", "scroll-ABC", true, "encrypted_command", false},
    {"plain command", "scroll-ABC", false, "scroll", false},
};

TEST_F(FastPathTest, AdmitsOnlyFireAndForgetEncryptedFastKinds) {
  for (const auto& c : kAdmission) {
    EXPECT_EQ(offer(message(plain("scroll"), kFastPathSession, c.idempotencyKey, c.expectsResult, c.commandType)),
              c.taken)
        << c.name;
  }
  EXPECT_FALSE(offer("not json"));
  EXPECT_FALSE(offer(R"({"type":"ping"})"));
}

TEST_F(FastPathTest, DeclinesAMessageBoundToAnotherSession) {
  // Sealed consistently for another session: keyed to that session it would
  // open, pass freshness and book held input under the wrong session.
  auto foreign = plain("pointer_button_down", {}, kOtherSession);
  EXPECT_FALSE(offer(message(foreign, kOtherSession)));
  drain();
  EXPECT_TRUE(sink_.calls.empty());
  // The other session's own publisher takes it.
  auto otherView = fastPath_.forSession(kOtherSession);
  EXPECT_TRUE(otherView->handleDirectCommandMessage(
      message(plain("pointer_button_down", {}, kOtherSession), kOtherSession), pinned_));
  drain();
  ASSERT_EQ(handled(), std::vector<std::string>{"pressPointerButton"});
  EXPECT_EQ(sink_.calls[0].sessionId, CommandSessionId(kOtherSession));
}

TEST_F(FastPathTest, TakenMessagesThatFailLaterChecksAreDropped) {
  struct Drop {
    const char* name;
    std::function<std::string(FastPathTest&)> text;
  };
  const Drop drops[] = {
      {"sealed type is not fast",
       [](FastPathTest& t) { return t.message(t.plain("focus_app"), kFastPathSession, "scroll-X"); }},
      {"envelope session differs", [](FastPathTest& t) { return t.message(t.plain("scroll", {}, kOtherSession)); }},
      {"stale by a millisecond",
       [](FastPathTest& t) {
         auto p = plainCommand("scroll", {}, kFastPathSession, "old", t.clock_.wallNow() - 120s - 1ms);
         return t.message(p);
       }},
      {"too far ahead",
       [](FastPathTest& t) {
         auto p = plainCommand("scroll", {}, kFastPathSession, "ahead", t.clock_.wallNow() + 31s);
         return t.message(p);
       }},
      {"payload fails validation",
       [](FastPathTest& t) {
         return t.message(t.plain("scroll", {{"deltaY", JSONValue::number(1.5)}}));
       }},
  };
  for (const auto& d : drops) {
    EXPECT_TRUE(offer(d.text(*this))) << d.name;
    drain();
    EXPECT_TRUE(sink_.calls.empty()) << d.name;
  }
}

TEST_F(FastPathTest, AgeEdgesPass) {
  EXPECT_TRUE(offer(message(plainCommand("scroll", {}, kFastPathSession, "a", clock_.wallNow() - 120s))));
  EXPECT_TRUE(offer(message(plainCommand("scroll", {}, kFastPathSession, "b", clock_.wallNow() + 30s))));
  drain();
  EXPECT_EQ(sink_.calls.size(), 2u);
}

TEST_F(FastPathTest, WithoutAPinnedKeyEverythingIsTakenAndDropped) {
  pinned_.reset();
  EXPECT_TRUE(offer(message(plain("scroll"))));
  pinned_ = DeviceIdentity::generate().publicKeyBase64URL();
  EXPECT_TRUE(offer(message(plain("scroll"))));
  drain();
  EXPECT_TRUE(sink_.calls.empty());
}

TEST_F(FastPathTest, ReplayedWithinTheWindowIsDroppedAndAcceptedAfterIt) {
  auto first = plain("scroll", {{"deltaY", JSONValue::number(2)}});
  std::string text = message(first);
  offer(text);
  offer(text);
  drain();
  EXPECT_EQ(sink_.calls.size(), 1u);

  // The same replay id, sent fresh after the first one's window.
  clock_.advance(121s);
  auto again = plainCommand("scroll", {}, kFastPathSession, *first.idempotencyKey, clock_.wallNow());
  offer(message(again));
  drain();
  EXPECT_EQ(sink_.calls.size(), 2u);
}

TEST_F(FastPathTest, RefreshesTheSessionsActivityMark) {
  holds_.postKey("shift", true, std::string(kFastPathSession));
  double before = holds_.lastActivity().at(std::string(kFastPathSession));
  clock_.advance(5s);
  offer(message(plain("pointer_move", {{"deltaX", JSONValue::number(1)}, {"deltaY", JSONValue::number(0)}})));
  drain();
  EXPECT_GT(holds_.lastActivity().at(std::string(kFastPathSession)), before);
}

TEST_F(FastPathTest, WorkQueuedBeforeDestructionDoesNothing) {
  ManualSerialQueue queue{clock_};
  {
    HostLowLatencyInputFastPath shortLived{std::make_shared<SealedCommandReader>(&store_, clock_), sink_, holds_,
                                           queue};
    EXPECT_TRUE(shortLived.forSession(kFastPathSession)->handleDirectCommandMessage(message(plain("scroll")), pinned_));
  }
  EXPECT_EQ(queue.runReady(), 1u);
  EXPECT_TRUE(sink_.calls.empty());
}

TEST(FastPathStrandTest, RunsOnTheRuntimeStrand) {
  ManualClock clock;
  MemoryTokenStore store;
  std::string hostKey = DeviceIdentity::loadOrCreate(store).value().publicKeyBase64URL();
  DeviceIdentity controller = DeviceIdentity::generate();
  RecordingCommandHandlers sink;
  RecordingInputHoldSender sender;
  InputHoldRegistry holds{sender, clock, 20};
  IoRuntime runtime(2);
  runtime.start();
  StrandSerialQueue queue(runtime, std::string(kLowLatencyInputStrandLabel));
  HostLowLatencyInputFastPath fastPath{std::make_shared<SealedCommandReader>(&store, clock), sink, holds, queue};
  auto view = fastPath.forSession(kFastPathSession);
  for (int i = 0; i < 20; ++i) {
    auto p = plainCommand("scroll", {{"deltaY", JSONValue::number(i + 1)}}, kFastPathSession, "r" + std::to_string(i),
                          clock.wallNow());
    VantrelDirectCommandMessage sent("c", kFastPathSession, "encrypted_command",
                                     sealedEnvelope(p, controller, hostKey, kFastPathSession),
                                     "scroll-" + std::to_string(i), false, VantrelISO8601::format(clock.wallNow()));
    ASSERT_TRUE(view->handleDirectCommandMessage(json::encode(sent).value(), controller.publicKeyBase64URL()));
  }
  queue.sync([] {});
  runtime.stop();
  runtime.join();
  ASSERT_EQ(sink.calls.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(sink.calls[i].payload.at("deltaY"), JSONValue::number(i + 1)) << "in order";
}

}  // namespace
}  // namespace vantrel

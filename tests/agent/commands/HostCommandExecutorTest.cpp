#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "agent/commands/HostCommandExecutor.h"
#include "agent/commands/RecordingInputHoldSender.h"
#include "core/concurrency/ManualClock.h"
#include "core/model/Sessions.h"
#include "tests/agent/commands/CommandSealing.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using testing::plainCommand;
using testing::sealedEnvelope;

constexpr const char* kSession = "session-1";

std::string reasonOf(const CommandOutcome& outcome) {
  auto it = outcome.result.find("reason");
  return it != outcome.result.end() && it->second.asString() ? *it->second.asString() : "";
}

class ExecutorTest : public ::testing::Test {
 protected:
  ExecutorTest() { hostKey_ = DeviceIdentity::loadOrCreate(store_).value().publicKeyBase64URL(); }

  VantrelPlainCommandEnvelope plain(std::string type = "pointer_move", JSONObject payload = {}) {
    return plainCommand(std::move(type), std::move(payload), kSession, "id-" + std::to_string(++nextId_),
                        clock_.wallNow());
  }
  JSONObject seal(const VantrelPlainCommandEnvelope& plaintext, const std::string& keySession = kSession) {
    return sealedEnvelope(plaintext, controller_, hostKey_, keySession);
  }
  CommandOutcome run(const JSONObject& envelope) { return executor_.execute(envelope, kSession, pinned_); }

  ManualClock clock_;
  MemoryTokenStore store_;
  std::string hostKey_;
  DeviceIdentity controller_ = DeviceIdentity::generate();
  std::optional<std::string> pinned_ = controller_.publicKeyBase64URL();
  RecordingCommandHandlers sink_;
  RecordingInputHoldSender sender_;
  InputHoldRegistry holds_{sender_, clock_, 20};
  HostCommandExecutor executor_{&store_, sink_, holds_, clock_};
  int nextId_ = 0;
};

// ---- the envelope ----

struct EnvelopeCase {
  const char* name;
  std::function<void(JSONObject&)> change;
  const char* reason;
};

const JSONValue kNumber12 = JSONValue::number(12);

const EnvelopeCase kEnvelopeRejections[] = {
    {"encryption missing", [](JSONObject& e) { e.erase("encryption"); }, "unsupported_command_encryption"},
    {"encryption other scheme", [](JSONObject& e) { e["encryption"] = JSONValue::string("aes-cbc"); },
     "unsupported_command_encryption"},
    {"content format other", [](JSONObject& e) { e["contentFormat"] = JSONValue::string("text/plain"); },
     "unsupported_command_content_format"},
    {"sender missing", [](JSONObject& e) { e.erase("senderPublicKey"); }, "missing_command_sender_public_key"},
    {"sender not text", [](JSONObject& e) { e["senderPublicKey"] = kNumber12; }, "missing_command_sender_public_key"},
    {"sender not pinned",
     [](JSONObject& e) { e["senderPublicKey"] = JSONValue::string(DeviceIdentity::generate().publicKeyBase64URL()); },
     "encrypted_command_sender_not_pinned_controller"},
    {"ciphertext missing", [](JSONObject& e) { e.erase("commandBase64"); }, "invalid_encrypted_command_payload"},
    {"byteLength missing", [](JSONObject& e) { e.erase("byteLength"); }, "invalid_encrypted_command_byte_length"},
    {"byteLength a string", [](JSONObject& e) { e["byteLength"] = JSONValue::string("12"); },
     "invalid_encrypted_command_byte_length"},
    {"byteLength 2,000,001", [](JSONObject& e) { e["byteLength"] = JSONValue::number(2'000'001); },
     "invalid_encrypted_command_byte_length"},
    {"byteLength 2,000,000.5", [](JSONObject& e) { e["byteLength"] = JSONValue::number(2'000'000.5); },
     "invalid_encrypted_command_byte_length"},
    {"byteLength negative", [](JSONObject& e) { e["byteLength"] = JSONValue::number(-1); },
     "invalid_encrypted_command_byte_length"},
    {"base64 of 2,666,669 characters",
     [](JSONObject& e) {
       e["commandBase64"] = JSONValue::string(std::string(2'666'669, 'A'));
       e["byteLength"] = JSONValue::number(2'000'000);
     },
     "invalid_encrypted_command_payload"},
    {"base64 of 2,666,668 characters passes the length check",
     [](JSONObject& e) {
       e["commandBase64"] = JSONValue::string(std::string(2'666'668, 'A'));
       e["byteLength"] = JSONValue::number(2'000'000);  // decodes to 2,000,001 bytes
     },
     "encrypted_command_byte_length_mismatch"},
    {"base64 with a line break",
     [](JSONObject& e) { e["commandBase64"] = JSONValue::string(*e["commandBase64"].asString() + "\n"); },
     "invalid_encrypted_command_payload"},
    {"byteLength one short",
     [](JSONObject& e) { e["byteLength"] = JSONValue::number(*e["byteLength"].asNumber() - 1); },
     "encrypted_command_byte_length_mismatch"},
    {"ciphertext altered",
     [](JSONObject& e) {
       std::string text = *e["commandBase64"].asString();
       text[20] = text[20] == 'A' ? 'B' : 'A';
       e["commandBase64"] = JSONValue::string(text);
     },
     "command_decryption_failed"},
};

TEST_F(ExecutorTest, EnvelopeRejectionsGiveTheirReasonAndPerformNothing) {
  for (const auto& row : kEnvelopeRejections) {
    JSONObject envelope = seal(plain());
    row.change(envelope);
    auto outcome = run(envelope);
    EXPECT_EQ(outcome.status, "failed") << row.name;
    EXPECT_EQ(reasonOf(outcome), row.reason) << row.name;
  }
  EXPECT_TRUE(sink_.calls.empty());
  EXPECT_EQ(executor_.replayCacheSize(), 0u);
}

TEST_F(ExecutorTest, WithoutTokenStoreNothingIsOpened) {
  HostCommandExecutor keyless(nullptr, sink_, holds_, clock_);
  EXPECT_EQ(reasonOf(keyless.execute(seal(plain()), kSession, pinned_)), "command_decryption_unavailable");
  EXPECT_EQ(keyless.dispatch("pointer_move", {}, kSession).status, "succeeded") << "plaintext still runs";
}

TEST_F(ExecutorTest, KeysThatCannotOpenFailAsDecryptionWithTheError) {
  pinned_.reset();  // a route without a pinned key still needs a key that opens the ciphertext
  JSONObject otherSender = seal(plain());
  otherSender["senderPublicKey"] = JSONValue::string(DeviceIdentity::generate().publicKeyBase64URL());
  JSONObject garbageSender = seal(plain());
  garbageSender["senderPublicKey"] = JSONValue::string("not a key");

  for (const JSONObject& envelope : {otherSender, seal(plain(), "session-2"), garbageSender}) {
    auto outcome = run(envelope);
    EXPECT_EQ(reasonOf(outcome), "command_decryption_failed");
    ASSERT_TRUE(outcome.result.contains("error"));
    EXPECT_FALSE(outcome.result.at("error").asString()->empty());
  }
  EXPECT_EQ(*run(garbageSender).result.at("error").asString(),
            VantrelSessionCryptoError(VantrelSessionCryptoError::Kind::invalidPeerPublicKey).description());
  EXPECT_TRUE(sink_.calls.empty());
}

// ---- the plaintext ----

struct PlaintextCase {
  const char* name;
  std::function<void(VantrelPlainCommandEnvelope&, std::chrono::system_clock::time_point now)> change;
  const char* reason;
};

const PlaintextCase kPlaintextRejections[] = {
    {"nested envelope", [](auto& p, auto) { p.type = "encrypted_command"; }, "nested_encrypted_command_not_allowed"},
    {"session missing", [](auto& p, auto) { p.sessionId.reset(); }, "encrypted_command_session_mismatch"},
    {"other session", [](auto& p, auto) { p.sessionId = "session-2"; }, "encrypted_command_session_mismatch"},
    {"no replay id", [](auto& p, auto) { p.idempotencyKey.reset(), p.commandId.reset(); },
     "encrypted_command_replay_id_missing"},
    {"empty idempotency key does not fall back", [](auto& p, auto) { p.idempotencyKey = ""; },
     "encrypted_command_replay_id_missing"},
    {"sentAt missing", [](auto& p, auto) { p.sentAt.reset(); }, "encrypted_command_sent_at_missing"},
    {"sentAt not a date", [](auto& p, auto) { p.sentAt = "yesterday"; }, "encrypted_command_sent_at_missing"},
    {"older than 120 s", [](auto& p, auto now) { p.sentAt = VantrelISO8601::format(now - 120001ms); },
     "encrypted_command_stale"},
    {"more than 30 s ahead", [](auto& p, auto now) { p.sentAt = VantrelISO8601::format(now + 30001ms); },
     "encrypted_command_from_future"},
};

TEST_F(ExecutorTest, PlaintextRejectionsPerformNothingAndKeepTheReplayIdUnused) {
  for (const auto& row : kPlaintextRejections) {
    VantrelPlainCommandEnvelope refused = plain();
    row.change(refused, clock_.wallNow());
    EXPECT_EQ(reasonOf(run(seal(refused))), row.reason) << row.name;
  }
  EXPECT_TRUE(sink_.calls.empty());
  EXPECT_EQ(executor_.replayCacheSize(), 0u);

  // The ids of refused commands can still be used.
  auto again = plain();
  again.idempotencyKey = "id-1";
  EXPECT_EQ(run(seal(again)).status, "succeeded");
}

TEST_F(ExecutorTest, AgeLimitsAreInclusive) {
  auto oldest = plain();
  oldest.sentAt = VantrelISO8601::format(clock_.wallNow() - 120s);
  auto furthest = plain();
  furthest.sentAt = VantrelISO8601::format(clock_.wallNow() + 30s);
  EXPECT_EQ(run(seal(oldest)).status, "succeeded");
  EXPECT_EQ(run(seal(furthest)).status, "succeeded");
}

TEST_F(ExecutorTest, SuccessGainsEncryptedAndInnerType) {
  auto outcome =
      run(seal(plain("pointer_move", {{"deltaX", JSONValue::number(3)}, {"deltaY", JSONValue::number(-2)}})));
  EXPECT_EQ(outcome, (CommandOutcome{"succeeded",
                                     {{"handled", JSONValue::boolean(true)},
                                      {"encrypted", JSONValue::boolean(true)},
                                      {"innerType", JSONValue::string("pointer_move")}}}));
  ASSERT_EQ(sink_.calls.size(), 1u);
  EXPECT_EQ(sink_.calls[0].handler, "movePointer");
  EXPECT_EQ(sink_.calls[0].payload.at("deltaX"), JSONValue::number(3));

  auto unknown = run(seal(plain("teleport")));
  EXPECT_EQ(unknown, (CommandOutcome{"failed",
                                     {{"type", JSONValue::string("teleport")},
                                      {"reason", JSONValue::string("unknown_command_type")},
                                      {"encrypted", JSONValue::boolean(true)},
                                      {"innerType", JSONValue::string("teleport")}}}));
}

TEST_F(ExecutorTest, WithoutPinnedKeyAnyControllerThatCanOpenIsAccepted) {
  pinned_.reset();
  controller_ = DeviceIdentity::generate();
  EXPECT_EQ(run(seal(plain())).status, "succeeded");
}

// ---- replay ----

TEST_F(ExecutorTest, ReplayWithinTheWindowIsRefusedAndLaterJudgedByAge) {
  JSONObject envelope = seal(plain());
  EXPECT_EQ(run(envelope).status, "succeeded");
  clock_.advance(119s);
  EXPECT_EQ(reasonOf(run(envelope)), "encrypted_command_replay_detected");
  clock_.advance(2s);
  EXPECT_EQ(reasonOf(run(envelope)), "encrypted_command_stale");
  EXPECT_EQ(sink_.calls.size(), 1u);
}

TEST_F(ExecutorTest, FutureDatedCommandCannotBeReplayedOnceItsAcceptanceAged) {
  // Accepted 30 s early, the command stays fresh until 150 s after acceptance;
  // its id must be remembered as long.
  auto ahead = plain();
  ahead.sentAt = VantrelISO8601::format(clock_.wallNow() + 30s);
  JSONObject envelope = seal(ahead);
  ASSERT_EQ(run(envelope).status, "succeeded");
  clock_.advance(121s);
  EXPECT_EQ(reasonOf(run(envelope)), "encrypted_command_replay_detected");
  clock_.advance(30s);
  EXPECT_EQ(reasonOf(run(envelope)), "encrypted_command_stale");
  EXPECT_EQ(sink_.calls.size(), 1u);
}

TEST_F(ExecutorTest, InvalidPayloadUsesUpItsReplayId) {
  JSONObject envelope = seal(plain("pointer_click", {{"clickCount", JSONValue::number(4)}}));
  EXPECT_EQ(reasonOf(run(envelope)), "invalid_click_count");
  EXPECT_EQ(reasonOf(run(envelope)), "encrypted_command_replay_detected");
  EXPECT_TRUE(sink_.calls.empty());
}

TEST_F(ExecutorTest, FullReplayCacheDropsTheOldestAndRefusesItsReplay) {
  HostCommandExecutor small(&store_, sink_, holds_, clock_, {.replayCacheEntries = 2});
  std::vector<JSONObject> envelopes;
  for (int i = 0; i < 3; ++i) {
    envelopes.push_back(seal(plain()));
    clock_.advance(1s);
  }
  for (const auto& envelope : envelopes) EXPECT_EQ(small.execute(envelope, kSession, pinned_).status, "succeeded");
  EXPECT_EQ(small.replayCacheSize(), 2u);

  EXPECT_EQ(reasonOf(small.execute(envelopes[0], kSession, pinned_)), "encrypted_command_stale")
      << "dropped from the cache, so refused by date";
  EXPECT_EQ(reasonOf(small.execute(envelopes[2], kSession, pinned_)), "encrypted_command_replay_detected");
  EXPECT_EQ(small.execute(seal(plain()), kSession, pinned_).status, "succeeded") << "new commands still run";
  EXPECT_EQ(small.replayCacheSize(), 2u);
}

TEST_F(ExecutorTest, TwoExecutorsShareNoReplayState) {
  RecordingCommandHandlers otherSink;
  RecordingInputHoldSender otherSender;
  InputHoldRegistry otherHolds(otherSender, clock_, 20);
  HostCommandExecutor other(&store_, otherSink, otherHolds, clock_);

  JSONObject envelope = seal(plain());
  EXPECT_EQ(run(envelope).status, "succeeded");
  EXPECT_EQ(other.execute(envelope, kSession, pinned_).status, "succeeded");
  EXPECT_EQ(reasonOf(other.execute(envelope, kSession, pinned_)), "encrypted_command_replay_detected");
  EXPECT_EQ(sink_.calls.size(), 1u);
  EXPECT_EQ(otherSink.calls.size(), 1u);
}

// ---- dispatch ----

struct RouteCase {
  const char* type;
  const char* handler;
};

const RouteCase kRoutes[] = {
    {"focus_app", "focusApp"},
    {"open_app", "openApp"},
    {"focus_window", "focusWindow"},
    {"keyboard_text", "typeKeyboardText"},
    {"keyboard_shortcut", "sendKeyboardShortcut"},
    {"pointer_click", "clickPointer"},
    {"pointer_button_down", "pressPointerButton"},
    {"pointer_button_up", "pressPointerButton"},
    {"pointer_drag", "dragPointer"},
    {"pointer_drag_move", "dragPointerMove"},
    {"pointer_move", "movePointer"},
    {"scroll", "scroll"},
    {"gamepad_capabilities", "gamepadCapabilities"},
    {"gamepad_state", "applyGamepadState"},
    {"clipboard_set", "setClipboard"},
    {"clipboard_paste", "pasteClipboard"},
    {"clipboard_copy_selection", "copySelection"},
};

TEST_F(ExecutorTest, DispatchRoutesEachTypeToItsHandler) {
  for (const auto& row : kRoutes) {
    sink_.calls.clear();
    EXPECT_EQ(executor_.dispatch(row.type, {}, kSession).status, "succeeded") << row.type;
    ASSERT_EQ(sink_.calls.size(), 1u) << row.type;
    EXPECT_EQ(sink_.calls[0].handler, row.handler);
  }
  sink_.calls.clear();
  executor_.dispatch("pointer_button_up", {}, "s9");
  EXPECT_EQ(sink_.calls[0].pressed, false);
  EXPECT_EQ(sink_.calls[0].sessionId, "s9");
}

TEST_F(ExecutorTest, DispatchAnswersWhatNoHandlerPerforms) {
  EXPECT_EQ(executor_.dispatch("Pointer_click", {}, kSession),
            (CommandOutcome{"failed",
                            {{"type", JSONValue::string("Pointer_click")},
                             {"reason", JSONValue::string("unknown_command_type")}}}));
  EXPECT_EQ(executor_.dispatch("custom", {}, kSession),
            (CommandOutcome{"failed",
                            {{"type", JSONValue::string("custom")},
                             {"reason", JSONValue::string("custom_command_not_supported_in_v1")}}}));
  EXPECT_EQ(reasonOf(executor_.dispatch("codex_snapshot", {}, kSession)), "unknown_command_type")
      << "a family these handlers do not perform";
  EXPECT_EQ(reasonOf(executor_.dispatch("mystery", {{"benchmarkRed", JSONValue::number(300)}}, kSession)),
            "invalid_benchmark_numeric_payload")
      << "validation runs first, for unknown types too";

  auto noop = executor_.dispatch("benchmark_noop",
                                 {{"sequence", JSONValue::number(7)}, {"requestedAt", JSONValue::string("t0")}}, {});
  EXPECT_EQ(noop.status, "succeeded");
  EXPECT_EQ(noop.result.at("sequence"), JSONValue::number(7));
  EXPECT_EQ(noop.result.at("requestedAt"), JSONValue::string("t0"));
  EXPECT_EQ(noop.result.at("completedAt"), JSONValue::string("2026-01-01T00:00:00.000Z"));
  auto empty = executor_.dispatch("benchmark_noop", {}, {});
  EXPECT_EQ(empty.result.at("sequence"), JSONValue::number(0));
  EXPECT_EQ(empty.result.at("requestedAt"), JSONValue::string(""));
  EXPECT_TRUE(sink_.calls.empty());
}

TEST_F(ExecutorTest, AuthorizedAttemptsRunOnlyTheCommandOperation) {
  EXPECT_EQ(executor_.executeAuthorizedCommand("signal", "pointer_move", {}, kSession),
            (CommandOutcome{"failed", {{"error", JSONValue::string("unsupported_authorized_operation")}}}));
  EXPECT_TRUE(sink_.calls.empty());
  EXPECT_EQ(executor_.executeAuthorizedCommand("command", "pointer_move", {}, kSession).status, "succeeded");
  EXPECT_EQ(sink_.calls.size(), 1u);
}

// ---- held input ----

class ExecutorHoldTest : public ExecutorTest {
 protected:
  void press(const std::optional<std::string>& session) {
    std::lock_guard guard(holds_.lock());
    ASSERT_TRUE(holds_.bookMouseButton("left", true, {}, false, session));
  }
};

TEST_F(ExecutorHoldTest, OnlyValidInputCommandsRefreshActivity) {
  press(kSession);
  clock_.advance(15s);
  executor_.dispatch("pointer_move", {{"deltaX", JSONValue::number(1)}}, kSession);  // invalid: half a pair
  executor_.dispatch("clipboard_paste", {}, kSession);                               // not an input kind
  clock_.advance(5s);
  EXPECT_EQ(executor_.releaseStaleInputHolds(holds_.now()).size(), 1u);

  press(kSession);
  clock_.advance(15s);
  executor_.dispatch("pointer_move", {}, kSession);
  clock_.advance(5s);
  EXPECT_TRUE(executor_.releaseStaleInputHolds(holds_.now()).empty());
}

TEST_F(ExecutorHoldTest, VanishedSessionsAreReleasedOnceAndRefusedAfter) {
  press("gone");
  press("live");
  press(std::nullopt);
  auto releases = executor_.releaseInputHoldsForVanishedSessions({"live"});
  ASSERT_EQ(releases.size(), 1u);
  EXPECT_EQ(releases[0], (InputHoldRelease{"session_vanished", {"left"}, {}, {}}));
  EXPECT_TRUE(executor_.releaseInputHoldsForVanishedSessions({"live"}).empty()) << "a session without a id stays";
  EXPECT_TRUE(holds_.isReleased("gone"));
  EXPECT_FALSE(holds_.isReleased("live"));
}

TEST_F(ExecutorHoldTest, StaleSweepReleasesUnmarkedAndForgetsGamepadStreams) {
  press(kSession);
  clock_.advance(20s);
  auto releases = executor_.releaseStaleInputHolds(holds_.now());
  ASSERT_EQ(releases.size(), 1u);
  EXPECT_EQ(releases[0].reason, "stale_input_hold");
  EXPECT_FALSE(holds_.isReleased(kSession));
  EXPECT_EQ(sink_.upkeep, std::vector<std::string>{"forgetGamepadStreams:session-1"});
}

TEST_F(ExecutorHoldTest, ZeroTimeoutDisablesTheStaleSweep) {
  InputHoldRegistry untimed(sender_, clock_, 0);
  HostCommandExecutor executor(&store_, sink_, untimed, clock_);
  {
    std::lock_guard guard(untimed.lock());
    ASSERT_TRUE(untimed.bookMouseButton("left", true, {}, false, kSession));
  }
  clock_.advance(24h);
  EXPECT_TRUE(executor.releaseStaleInputHolds(untimed.now()).empty());
  EXPECT_FALSE(untimed.heldButtons().empty());
}

}  // namespace
}  // namespace vantrel

namespace vantrel {
namespace {

TEST(CommandSenderPinTest, LocalRouteBindsToTheSessionsControllerKey) {
  RemoteSession session;
  EXPECT_EQ(commandSenderPin(std::nullopt, session), std::nullopt);
  session.metadata["controllerPublicKey"] = JSONValue::string("");
  EXPECT_EQ(commandSenderPin(std::nullopt, session), std::nullopt);
  session.metadata["controllerPublicKey"] = JSONValue::number(3);
  EXPECT_EQ(commandSenderPin(std::nullopt, session), std::nullopt);
  session.metadata["controllerPublicKey"] = JSONValue::string("session-key");
  EXPECT_EQ(commandSenderPin(std::nullopt, session), "session-key");
  EXPECT_EQ(commandSenderPin("route-key", session), "route-key");
}

TEST_F(ExecutorTest, SessionPinRefusesAnotherLocalController) {
  RemoteSession session;
  session.id = kSession;
  session.metadata["controllerPublicKey"] = JSONValue::string(controller_.publicKeyBase64URL());
  auto pin = commandSenderPin(std::nullopt, session);

  DeviceIdentity intruder = DeviceIdentity::generate();
  JSONObject foreign = sealedEnvelope(plain(), intruder, hostKey_, kSession);
  EXPECT_EQ(reasonOf(executor_.execute(foreign, kSession, pin)), "encrypted_command_sender_not_pinned_controller");
  EXPECT_EQ(executor_.execute(seal(plain()), kSession, pin).status, "succeeded");
  EXPECT_EQ(sink_.calls.size(), 1u);
}

}  // namespace
}  // namespace vantrel

namespace vantrel {
namespace {

struct SwitchCase {
  const char* value;  // nullptr: unset
  bool on;
};

const SwitchCase kRejectSwitch[] = {
    {nullptr, false}, {"", false},   {" Off \n", false}, {"0", false},       {"FALSE", false}, {"no", false},
    {"1", true},      {"yes", true}, {"on", true},       {"disabled", true},  // only the four words turn it off
};

TEST(BenchmarkKeyboardRejectSwitchTest, OnlyTheOffWordsTurnItOff) {
  for (const auto& row : kRejectSwitch) {
    auto value = row.value ? std::optional<std::string>(row.value) : std::nullopt;
    EXPECT_EQ(benchmarkKeyboardRejectSwitchValue(value), row.on) << (row.value ? row.value : "unset");
  }
}

}  // namespace
}  // namespace vantrel

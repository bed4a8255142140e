// The session routes end to end through the dispatcher: commands through a
// real executor, sealed frames from a fake grabber, signal paging, and the
// ownership, liveness and agent-token checks in front of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/local/LocalIdentifiers.h"
#include "agent/local/LocalSessionRoutes.h"
#include "core/concurrency/IoRuntime.h"
#include "core/concurrency/ManualClock.h"
#include "core/encoding/Base64.h"
#include "core/identity/SessionCrypto.h"
#include "core/storage/TokenStore.h"
#include "tests/agent/commands/CommandSealing.h"
#include "tests/agent/local/HostExecutorFakes.h"
#include "tests/agent/local/LocalTestRequest.h"
#include "tests/support/AsyncTest.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;

constexpr const char* kSession = "local_session_A";
constexpr const char* kAgentToken = "agent-token-123";
constexpr const char* kControllerHeader = "x-test-controller-key";

// Stands in for controller authorization: the key the test header names.
asio::awaitable<Result<LocalControllerAuth, LocalHTTPError>> headerAuthorization(const LocalHTTPRequest& request) {
  const std::string* key = request.header(kControllerHeader);
  if (!key) co_return Result<LocalControllerAuth, LocalHTTPError>(Unexpected{LocalHTTPError::unauthorized("no_key")});
  LocalControllerAuth auth;
  auth.publicKey = *key;
  co_return auth;
}

class NoEnding final : public LocalSessionEndingHooks {
 public:
  asio::awaitable<void> stopPublishers(std::string) override { co_return; }
  InputHoldRelease releaseHeldInput(const std::string&, const std::string& reason) override {
    return InputHoldRelease{reason, {}, {}, {}};
  }
  std::string currentOwnerId() override { return "owner-1"; }
  std::optional<std::string> hostPublicKey() override { return std::nullopt; }
  void scheduleFirstSessionReport(std::string, bool, bool, std::optional<std::string>, std::string) override {}
  void refreshRuntimeStatus() override {}
};

struct Reply {
  int status = 0;
  std::string body;  // the payload, or the error code
};

class SessionRoutesTest : public ::testing::Test {
 protected:
  SessionRoutesTest() {
    hostKey_ = DeviceIdentity::loadOrCreate(store_).value().publicKeyBase64URL();
    RemoteSession session;
    session.id = kSession;
    session.ownerId = "owner-1";
    session.controllerId = localControllerId(controller_.publicKeyBase64URL());
    session.deviceId = localDeviceId(hostKey_);
    session.status = "active";
    session.transportMode = "direct-local";
    session.metadata["controllerPublicKey"] = JSONValue::string(controller_.publicKeyBase64URL());
    session.createdAt = "2026-12-13T18:00:00.000Z";
    sessions_.registerSession(session);

    auto context = std::make_shared<LocalSessionRouteContext>();
    context->sessions = &sessions_;
    context->commands = &commands_;
    context->executor = &host_.executor;
    context->screenFrames = &host_.frames;
    context->ending = &ending_;
    context->clock = &clock_;
    context->authorizeController = headerAuthorization;
    context->localAgentToken = [] { return std::string(kAgentToken); };
    context->currentOwnerId = [] { return std::string("owner-1"); };
    context->hostIdentity = [this]() -> Result<DeviceIdentity, std::string> {
      return DeviceIdentity::loadOrCreate(store_).value();
    };
    bodyWork_.start();
    context->bodyWork = LocalBodyWork{asio::any_io_executor(bodyWork_.executor())};
    registerLocalSessionRoutes(dispatcher_, context);
  }

  Reply send(LocalHTTPRequest request) {
    try {
      LocalRouteReply reply = test::runAsync(dispatcher_.routeRequest(request));
      return {reply.statusCode, reply.payload.encode().value()};
    } catch (const LocalHTTPError& error) {
      return {error.statusCode(), error.code()};
    }
  }
  LocalHTTPRequest asController(std::string method, std::string path, const DeviceIdentity& who,
                                std::string body = {}) {
    auto request = test::localRequest(std::move(method), std::move(path), "192.168.1.5:50000",
                                      {{kControllerHeader, who.publicKeyBase64URL()}});
    request.body = std::move(body);
    return request;
  }
  LocalHTTPRequest asAgent(std::string method, std::string path, std::string body = {}) {
    auto request = test::localRequest(std::move(method), std::move(path), "127.0.0.1:40000",
                                      {{"authorization", std::string("Bearer ") + kAgentToken}});
    request.body = std::move(body);
    return request;
  }
  Reply postCommand(const JSONObject& envelope, const DeviceIdentity& who) {
    EnqueueCommandPayload payload{std::string(kEncryptedCommandType), envelope, std::nullopt};
    return send(asController("POST", std::string("/v1/controllers/sessions/") + kSession + "/commands", who,
                             json::encode(payload).value()));
  }
  JSONObject pointerMove(const DeviceIdentity& sealer, const std::string& replayId) {
    JSONObject payload{{"deltaX", JSONValue::number(5)}, {"deltaY", JSONValue::number(-3)}};
    return testing::sealedEnvelope(testing::plainCommand("pointer_move", payload, kSession, replayId, clock_.wallNow()),
                                   sealer, hostKey_, kSession);
  }
  void endSession() {
    RemoteSession record = *sessions_.beginEnd(kSession).base;
    record.status = "ended";
    record.endedAt = "2026-12-13T18:05:00.000Z";
    sessions_.finishEnd(record);
  }

  ManualClock clock_;
  MemoryTokenStore store_;
  std::string hostKey_;
  DeviceIdentity controller_ = DeviceIdentity::generate();
  DeviceIdentity stranger_ = DeviceIdentity::generate();
  LocalSessionTable sessions_;
  LocalCommandRecords commands_;
  testing::HostExecutorFakes host_{store_, clock_};
  NoEnding ending_;
  LocalRouteDispatcher dispatcher_;
  IoRuntime bodyWork_{1, "test-body-work"};
};

// ---- commands ----

TEST_F(SessionRoutesTest, EncryptedPointerMoveFromTheSessionsControllerRuns) {
  Reply reply = postCommand(pointerMove(controller_, "r1"), controller_);
  ASSERT_EQ(reply.status, 201) << reply.body;
  auto command = json::decode<CommandResponse>(reply.body).value().command;
  EXPECT_EQ(command.status, "succeeded");
  EXPECT_TRUE(command.id.starts_with("local_cmd_"));
  EXPECT_EQ(command.sessionId, kSession);
  EXPECT_TRUE(command.completedAt.has_value());
  ASSERT_EQ(host_.handlers.calls.size(), 1u);
  EXPECT_EQ(host_.handlers.calls[0].handler, "movePointer");
  EXPECT_TRUE(sessions_.inputApplied(kSession));

  // The stored record is what a later read returns.
  Reply again = send(asController("GET", "/v1/controllers/commands/" + command.id, controller_));
  ASSERT_EQ(again.status, 200);
  EXPECT_EQ(json::decode<CommandResponse>(again.body).value().command, command);
}

TEST_F(SessionRoutesTest, CommandSealedByAnotherKeyIsRefused) {
  // The stranger seals a well-formed command for this very session and posts
  // it with the session controller's credentials.
  Reply reply = postCommand(pointerMove(stranger_, "r1"), controller_);
  ASSERT_EQ(reply.status, 201) << reply.body;
  auto command = json::decode<CommandResponse>(reply.body).value().command;
  EXPECT_EQ(command.status, "failed");
  ASSERT_TRUE(command.result.has_value());
  EXPECT_EQ(*command.result->at("reason").asString(), command_reason::encryptedCommandSenderNotPinnedController);
  EXPECT_TRUE(host_.handlers.calls.empty());
  EXPECT_FALSE(sessions_.inputApplied(kSession));
}

TEST_F(SessionRoutesTest, LargeCommandIsAnsweredAndReadBackWordForWord) {
  // Well above the size decoded off the main actor; the payload comes back
  // in the reply and in the kept record.
  const std::string note(kOffActorBodyBytes + 4096, 'n');
  EnqueueCommandPayload payload{"pointer_click", JSONObject{{"note", JSONValue::string(note)}}, "key-1"};
  Reply reply = send(asController("POST", std::string("/v1/controllers/sessions/") + kSession + "/commands",
                                  controller_, json::encode(payload).value()));
  ASSERT_EQ(reply.status, 201) << reply.body.substr(0, 200);
  auto command = json::decode<CommandResponse>(reply.body).value().command;
  EXPECT_EQ(*command.payload.at("note").asString(), note);
  EXPECT_EQ(command.idempotencyKey, "key-1");

  Reply again = send(asController("GET", "/v1/controllers/commands/" + command.id, controller_));
  ASSERT_EQ(again.status, 200);
  EXPECT_EQ(again.body, reply.body);
  EXPECT_GT(commands_.bytes(), note.size());

  // A body that is not a command is refused the same way off the main actor.
  Reply broken = send(asController("POST", std::string("/v1/controllers/sessions/") + kSession + "/commands",
                                   controller_, "{\"type\":\"" + note));
  EXPECT_EQ(broken.status, 400);
  EXPECT_EQ(broken.body, "invalid_json_body");
}

TEST_F(SessionRoutesTest, UnknownCommandIdIsNotFound) {
  Reply reply = send(asController("GET", "/v1/controllers/commands/local_cmd_nope", controller_));
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(reply.body, "command_not_found");
}

// ---- ended sessions ----

std::shared_ptr<const std::string> replyOf(std::size_t bytes, char fill = 'x') {
  return std::make_shared<const std::string>(bytes, fill);
}

TEST(LocalCommandRecordsTest, KeepsTheLatestRecordsOnly) {
  LocalCommandRecords records;
  const auto id = [](std::size_t n) { return "local_command_" + std::to_string(n); };
  const std::size_t extra = 5;
  for (std::size_t n = 0; n < LocalCommandRecords::kMaxKept + extra; ++n) records.store(id(n), "c", replyOf(2));
  // Storing a kept id again replaces it in place.
  records.store(id(LocalCommandRecords::kMaxKept), "c", replyOf(2, 'y'));
  EXPECT_EQ(records.size(), LocalCommandRecords::kMaxKept);
  for (std::size_t n = 0; n < extra; ++n) EXPECT_FALSE(records.find(id(n))) << n;
  EXPECT_TRUE(records.find(id(extra)));
  EXPECT_EQ(*records.find(id(LocalCommandRecords::kMaxKept))->reply, "yy");
  EXPECT_TRUE(records.find(id(LocalCommandRecords::kMaxKept + extra - 1)));
  records.clear();
  EXPECT_EQ(records.size(), 0u);
  EXPECT_EQ(records.bytes(), 0u);
  records.store(id(1), "c", replyOf(2));
  EXPECT_EQ(records.size(), 1u);
}

// Records are charged their id, controller id and reply: "idN" + "c" + the
// reply's bytes below, against a budget of 100.
struct RecordBudgetCase {
  const char* name;
  std::vector<std::size_t> replies;  // stored in order as "id0", "id1", ...
  std::vector<std::size_t> kept;     // indices still readable afterwards
  std::vector<bool> stored;          // what store() answered
};

const RecordBudgetCase kRecordBudgetCases[] = {
    {"AllFit", {40, 40}, {0, 1}, {true, true}},
    {"OldestDroppedFirst", {40, 40, 40}, {1, 2}, {true, true, true}},
    {"SeveralDroppedForOneLarge", {20, 20, 20, 80}, {3}, {true, true, true, true}},
    {"ExactlyTheBudget", {96}, {0}, {true}},
    // One record larger than the whole budget is not kept, and costs the
    // others nothing.
    {"LargerThanTheBudgetAlone", {30, 97, 30}, {0, 2}, {true, false, true}},
};

class LocalCommandRecordBudgetTest : public ::testing::TestWithParam<RecordBudgetCase> {};

TEST_P(LocalCommandRecordBudgetTest, KeepsTheNewestWithinTheBudget) {
  const RecordBudgetCase& c = GetParam();
  LocalCommandRecords records(100);
  for (std::size_t n = 0; n < c.replies.size(); ++n) {
    EXPECT_EQ(records.store("id" + std::to_string(n), "c", replyOf(c.replies[n])), c.stored[n]) << n;
    EXPECT_LE(records.bytes(), 100u);
  }
  std::size_t charged = 0;
  for (std::size_t n = 0; n < c.replies.size(); ++n) {
    const bool expected = std::find(c.kept.begin(), c.kept.end(), n) != c.kept.end();
    const LocalCommandRecords::Record* record = records.find("id" + std::to_string(n));
    EXPECT_EQ(record != nullptr, expected) << n;
    if (!record) continue;
    EXPECT_EQ(record->reply->size(), c.replies[n]);
    EXPECT_EQ(record->controllerId, "c");
    charged += 3 + 1 + c.replies[n];
  }
  EXPECT_EQ(records.size(), c.kept.size());
  EXPECT_EQ(records.bytes(), charged);
}

INSTANTIATE_TEST_SUITE_P(Cases, LocalCommandRecordBudgetTest, ::testing::ValuesIn(kRecordBudgetCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LocalCommandRecordsTest, ReplacingARecordRechargesIt) {
  LocalCommandRecords records(100);
  records.store("id0", "c", replyOf(40));
  records.store("id1", "c", replyOf(40));
  // id0 grows in place: still the oldest, so it goes first once over budget,
  // and the newer id1 stays.
  records.store("id0", "c", replyOf(50));
  EXPECT_EQ(records.bytes(), 44u + 54u);
  records.store("id2", "c", replyOf(10));
  EXPECT_FALSE(records.find("id0"));
  EXPECT_TRUE(records.find("id1"));
  EXPECT_TRUE(records.find("id2"));
  EXPECT_EQ(records.bytes(), 44u + 14u);
}

TEST_F(SessionRoutesTest, EndedSessionTakesNoCommandsAndServesNoFreshFrames) {
  endSession();
  const int grabsBefore = host_.grabber->grabs();

  Reply command = postCommand(pointerMove(controller_, "r1"), controller_);
  EXPECT_EQ(command.status, 409);
  EXPECT_EQ(command.body, "session_not_live");
  EXPECT_TRUE(host_.handlers.calls.empty());
  EXPECT_EQ(commands_.size(), 0u);

  Reply frame =
      send(asController("GET", std::string("/v1/controllers/sessions/") + kSession + "/screen/latest", controller_));
  EXPECT_EQ(frame.status, 409);
  EXPECT_EQ(frame.body, "session_not_live");
  EXPECT_EQ(host_.grabber->grabs(), grabsBefore);

  // Its mailbox stays readable.
  Reply signals =
      send(asController("GET", std::string("/v1/controllers/sessions/") + kSession + "/signals", controller_));
  EXPECT_EQ(signals.status, 200);
}

// After the end, the host's publisher still says why it stopped; nothing
// else reaches the ended session. Steps run in order on one ended session.
struct LateSignalStep {
  const char* name;
  LocalSignalSide side;
  const char* type;
  std::chrono::seconds advance;
  int status;
};

const LateSignalStep kLateSignalSteps[] = {
    {"ControllersSignal", LocalSignalSide::controller, "disconnected", 0s, 409},
    {"ControllersAnswer", LocalSignalSide::controller, "answer", 0s, 409},
    {"HostsOffer", LocalSignalSide::agent, "offer", 0s, 409},
    {"HostsIce", LocalSignalSide::agent, "ice", 0s, 409},
    {"HostsDisconnected", LocalSignalSide::agent, "disconnected", 1s, 201},
    {"HostsError", LocalSignalSide::agent, "error", 0s, 201},
    {"ThirdClosing", LocalSignalSide::agent, "disconnected", 0s, 201},
    {"FourthClosing", LocalSignalSide::agent, "disconnected", 0s, 201},
    {"PastTheCount", LocalSignalSide::agent, "disconnected", 0s, 409},
};

TEST_F(SessionRoutesTest, AnEndedSessionTakesOnlyTheHostsClosingSignalsAndFewOfThem) {
  ASSERT_EQ(send(asController("POST", std::string("/v1/controllers/sessions/") + kSession + "/end", controller_, "{}"))
                .status,
            200);
  for (const auto& step : kLateSignalSteps) {
    SCOPED_TRACE(step.name);
    clock_.advance(step.advance);
    const std::string body =
        std::string(R"({"type":")") + step.type + R"(","payload":{"reason":"native_publisher_stopped"}})";
    Reply reply = send(step.side == LocalSignalSide::agent
                           ? asAgent("POST", std::string("/v1/agent/sessions/") + kSession + "/signals", body)
                           : asController("POST", std::string("/v1/controllers/sessions/") + kSession + "/signals",
                                          controller_, body));
    EXPECT_EQ(reply.status, step.status) << reply.body;
    if (step.status == 409) EXPECT_EQ(reply.body, "session_not_live");
  }
  // The controller reads only the host's own words: the end posts no signal
  // of its own, so no end reason stands in for the publisher's.
  Reply page = send(asController("GET", std::string("/v1/controllers/sessions/") + kSession + "/signals", controller_));
  ASSERT_EQ(page.status, 200);
  std::vector<std::string> read;
  const auto signals = json::decode<SignalsResponse>(page.body).value().signals;
  for (const auto& signal : signals) {
    const std::string* reason = signal.payload.contains("reason") ? signal.payload.at("reason").asString() : nullptr;
    read.push_back(signal.type + ":" + (reason ? *reason : ""));
  }
  EXPECT_EQ(read, (std::vector<std::string>{"disconnected:native_publisher_stopped", "error:native_publisher_stopped",
                                            "disconnected:native_publisher_stopped",
                                            "disconnected:native_publisher_stopped"}));
}

TEST_F(SessionRoutesTest, TheHostsClosingSignalsStopAfterTheGrace) {
  const std::string path = std::string("/v1/agent/sessions/") + kSession + "/signals";
  const std::string closing = R"({"type":"disconnected","payload":{}})";
  // Ended outside the end steps (no window) takes none.
  endSession();
  EXPECT_EQ(send(asAgent("POST", path, closing)).status, 409);

  sessions_.openClosingWindow(kSession, clock_.now());
  clock_.advance(sessions_.limits().closingSignalGrace - 1s);
  EXPECT_EQ(send(asAgent("POST", path, closing)).status, 201);
  clock_.advance(1s);
  EXPECT_EQ(send(asAgent("POST", path, closing)).status, 409);
  // A bad body is still a bad body.
  sessions_.openClosingWindow(kSession, clock_.now());
  EXPECT_EQ(send(asAgent("POST", path, "{")).status, 400);
}

// Ends the session while it opens an envelope, as an end request arriving
// meanwhile would; counts what it runs.
class EndingWhileOpeningExecutor final : public CommandExecutor {
 public:
  CommandOutcome execute(const JSONObject&, const std::string&, const std::optional<std::string>&) override {
    return ran();
  }
  CommandOutcome dispatch(const std::string&, const JSONObject&, const std::optional<std::string>&) override {
    return ran();
  }
  EncryptedCommandRun prepareEncrypted(const JSONObject&, const std::string&,
                                       const std::optional<std::string>&) override {
    return {[this] { whileOpening(); }, [this] { return ran(); }};
  }

  std::function<void()> whileOpening;
  int runs = 0;

 private:
  CommandOutcome ran() {
    ++runs;
    return {std::string(commandStatus::kSucceeded), {}};
  }
};

TEST_F(SessionRoutesTest, SessionEndedWhileALargeEnvelopeOpensRunsNothing) {
  EndingWhileOpeningExecutor executor;
  executor.whileOpening = [this] { endSession(); };
  auto context = std::make_shared<LocalSessionRouteContext>();
  context->sessions = &sessions_;
  context->commands = &commands_;
  context->executor = &executor;
  context->clock = &clock_;
  context->authorizeController = headerAuthorization;
  context->bodyWork = LocalBodyWork{asio::any_io_executor(bodyWork_.executor())};
  LocalRouteDispatcher dispatcher;
  registerLocalSessionRoutes(dispatcher, context);

  EnqueueCommandPayload payload{std::string(kEncryptedCommandType),
                                {{"commandBase64", JSONValue::string(std::string(kOffActorBodyBytes, 'A'))}},
                                std::nullopt};
  auto request = asController("POST", std::string("/v1/controllers/sessions/") + kSession + "/commands", controller_,
                              json::encode(payload).value());
  auto refusal = test::refusalOf([&] { (void)test::runAsync(dispatcher.routeRequest(request)); });
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->statusCode(), 409);
  EXPECT_EQ(refusal->code(), "session_not_live");
  EXPECT_EQ(executor.runs, 0);
  EXPECT_EQ(commands_.size(), 0u);
}

// ---- another controller ----

struct ForeignCase {
  const char* name;
  const char* method;
  std::string path;
  std::string body;
  const char* code;
};

TEST_F(SessionRoutesTest, AnotherControllersSessionReadsAsNotFound) {
  Reply own = postCommand(pointerMove(controller_, "r1"), controller_);
  ASSERT_EQ(own.status, 201);
  const std::string commandId = json::decode<CommandResponse>(own.body).value().command.id;
  const std::string base = std::string("/v1/controllers/sessions/") + kSession;
  const ForeignCase cases[] = {
      {"ReadSignals", "GET", base + "/signals", "", "session_not_found"},
      {"PostSignal", "POST", base + "/signals", R"({"type":"quality","payload":{"quality":"240p"}})",
       "session_not_found"},
      {"PostCommand", "POST", base + "/commands", R"({"type":"pointer_click","payload":{}})", "session_not_found"},
      {"Frame", "GET", base + "/screen/latest", "", "session_not_found"},
      {"Transport", "GET", base + "/transport", "", "session_not_found"},
      {"End", "POST", base + "/end", "{}", "session_not_found"},
      {"Command", "GET", "/v1/controllers/commands/" + commandId, "", "command_not_found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reply reply = send(asController(c.method, c.path, stranger_, c.body));
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body, c.code);
  }
  // Nothing the stranger sent landed.
  EXPECT_EQ(sessions_.signalCount(kSession), 0u);
  EXPECT_FALSE(sessions_.fallbackFrameSettings(kSession).has_value());
  EXPECT_TRUE(sessions_.isLive(kSession));
  EXPECT_EQ(commands_.size(), 1u);
}

// ---- frames ----

TEST_F(SessionRoutesTest, SealedFrameOpensWithTheControllersKeyAndFollowsQualitySignals) {
  const std::string path = std::string("/v1/controllers/sessions/") + kSession + "/screen/latest";
  Reply first = send(asController("GET", path, controller_));
  ASSERT_EQ(first.status, 200) << first.body;
  ScreenFrame frame = json::decode<ScreenFrameResponse>(first.body).value().frame;
  EXPECT_TRUE(frame.id.starts_with("local_frame_"));
  EXPECT_EQ(frame.format, "jpeg+a256gcm");
  EXPECT_EQ(frame.encryption, "p256-hkdf-sha256-aes-gcm");
  EXPECT_EQ(frame.deviceId, localDeviceId(hostKey_));
  EXPECT_EQ(frame.width, ScreenFrameProvider::kDefaultMaxDimension);  // no settings yet: the provider's own

  auto sealed = dataFromBase64(frame.imageBase64);
  ASSERT_TRUE(sealed.has_value());
  EXPECT_EQ(static_cast<std::int64_t>(sealed->size()), frame.byteLength);
  auto jpeg = VantrelSessionCrypto::openScreenFrame(*sealed, controller_, hostKey_, kSession);
  ASSERT_TRUE(jpeg.ok());
  ASSERT_GE(jpeg->size(), 2u);
  EXPECT_EQ((*jpeg)[0], 0xFF);
  EXPECT_EQ((*jpeg)[1], 0xD8);
  EXPECT_FALSE(VantrelSessionCrypto::openScreenFrame(*sealed, stranger_, hostKey_, kSession).ok());

  // The agent side's quality signal changes nothing; the controller's does.
  ASSERT_EQ(send(asAgent("POST", std::string("/v1/agent/sessions/") + kSession + "/signals",
                         R"({"type":"quality","payload":{"quality":"480p"}})"))
                .status,
            201);
  EXPECT_FALSE(sessions_.fallbackFrameSettings(kSession).has_value());
  ASSERT_EQ(send(asController("POST", std::string("/v1/controllers/sessions/") + kSession + "/signals", controller_,
                              R"({"type":"quality","payload":{"quality":"480p"}})"))
                .status,
            201);
  Reply second = send(asController("GET", path, controller_));
  ASSERT_EQ(second.status, 200);
  ScreenFrame scaled = json::decode<ScreenFrameResponse>(second.body).value().frame;
  // 853 px on the longer side, give or take the scaler's truncation.
  EXPECT_NEAR(scaled.width, 853, 1);
  EXPECT_NE(scaled.id, frame.id);
  EXPECT_EQ(host_.grabber->grabs(), 2);
}

TEST_F(SessionRoutesTest, FrameRefusalsCarryTheirCodes) {
  const std::string path = std::string("/v1/controllers/sessions/") + kSession + "/screen/latest";
  host_.permissions.system.screenCapture = false;
  Reply denied = send(asController("GET", path, controller_));
  EXPECT_EQ(denied.status, 404);
  EXPECT_EQ(denied.body, "screen_frame_not_available");

  host_.permissions.system.screenCapture = true;
  host_.grabber->setFailGrab(true);
  Reply failed = send(asController("GET", path, controller_));
  EXPECT_EQ(failed.status, 500);
}

TEST_F(SessionRoutesTest, SessionWithoutControllerKeyGetsNeitherFramesNorEncryptedCommands) {
  RemoteSession keyless = *sessions_.lookup(kSession);
  keyless.id = "local_session_B";
  keyless.metadata.clear();
  sessions_.registerSession(keyless);
  const std::string base = "/v1/controllers/sessions/local_session_B";

  Reply frame = send(asController("GET", base + "/screen/latest", controller_));
  EXPECT_EQ(frame.status, 400);
  EXPECT_EQ(frame.body, "missing_controller_public_key");
  EXPECT_EQ(host_.grabber->grabs(), 0);

  // Without a key to hold the sender to, no envelope is opened at all.
  EnqueueCommandPayload payload{std::string(kEncryptedCommandType), pointerMove(stranger_, "r1"), std::nullopt};
  Reply command = send(asController("POST", base + "/commands", controller_, json::encode(payload).value()));
  ASSERT_EQ(command.status, 201);
  auto record = json::decode<CommandResponse>(command.body).value().command;
  EXPECT_EQ(record.status, "failed");
  EXPECT_EQ(*record.result->at("reason").asString(), command_reason::missingPinnedControllerPublicKey);
  EXPECT_TRUE(host_.handlers.calls.empty());
}

// ---- signals ----

struct PageCase {
  const char* name;
  LocalHTTPRequest::TextMap query;
  std::vector<std::int64_t> sequences;
};

TEST_F(SessionRoutesTest, SignalPagesSkipTheReadersOwnAndFollowAfterAndLimit) {
  // 1 agent, 2 controller, 3 agent, 4 agent.
  const std::pair<LocalSignalSide, const char*> posts[] = {{LocalSignalSide::agent, "screen-share-offer"},
                                                           {LocalSignalSide::controller, "answer"},
                                                           {LocalSignalSide::agent, "ice-candidate"},
                                                           {LocalSignalSide::agent, "ice-candidate"}};
  for (const auto& [side, type] : posts) {
    auto request =
        side == LocalSignalSide::agent
            ? asAgent("POST", std::string("/v1/agent/sessions/") + kSession + "/signals")
            : asController("POST", std::string("/v1/controllers/sessions/") + kSession + "/signals", controller_);
    request.body = std::string(R"({"type":")") + type + R"(","payload":{}})";
    ASSERT_EQ(send(request).status, 201);
  }
  const PageCase cases[] = {
      {"NoQuery", {}, {1, 3, 4}},
      {"NegativeAfter", {{"after", "-5"}}, {1, 3, 4}},
      {"UnreadableAfterIsZero", {{"after", "abc"}}, {1, 3, 4}},
      {"AfterOne", {{"after", "1"}}, {3, 4}},
      {"LimitZeroIsOne", {{"limit", "0"}}, {1}},
      {"AfterAndLimit", {{"after", "1"}, {"limit", "1"}}, {3}},
      {"UnreadableLimitIsDefault", {{"limit", "x"}}, {1, 3, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = asController("GET", std::string("/v1/controllers/sessions/") + kSession + "/signals", controller_);
    request.query = c.query;
    Reply reply = send(request);
    ASSERT_EQ(reply.status, 200);
    std::vector<std::int64_t> got;
    const auto page = json::decode<SignalsResponse>(reply.body).value().signals;
    for (const auto& s : page) {
      EXPECT_EQ(s.sender, "agent");
      got.push_back(s.sequence);
    }
    EXPECT_EQ(got, c.sequences);
  }
  // The publisher reads only the controller's answer.
  Reply agent = send(asAgent("GET", std::string("/v1/agent/sessions/") + kSession + "/signals"));
  ASSERT_EQ(agent.status, 200);
  auto agentPage = json::decode<SignalsResponse>(agent.body).value().signals;
  ASSERT_EQ(agentPage.size(), 1u);
  EXPECT_EQ(agentPage[0].sequence, 2);
  EXPECT_EQ(agentPage[0].type, "answer");
  EXPECT_EQ(agentPage[0].controllerId, localControllerId(controller_.publicKeyBase64URL()));
  EXPECT_TRUE(agentPage[0].id.starts_with("local_sig_"));
}

TEST_F(SessionRoutesTest, PageSizesAreBounded) {
  for (int i = 0; i < 300; ++i) {
    appendLocalSignal(sessions_, clock_, "owner-1", kSession, LocalSignalSide::agent, SignalPayload{"ice", {}});
  }
  const std::pair<const char*, std::size_t> cases[] = {{nullptr, 100}, {"1000", 250}, {"250", 250}, {"7", 7}};
  for (const auto& [limit, size] : cases) {
    auto request = asController("GET", std::string("/v1/controllers/sessions/") + kSession + "/signals", controller_);
    if (limit) request.query["limit"] = limit;
    Reply reply = send(request);
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(json::decode<SignalsResponse>(reply.body).value().signals.size(), size) << (limit ? limit : "none");
  }
}

// ---- the loopback agent routes ----

struct TokenCase {
  const char* name;
  std::optional<std::string> authorization;
  int status;
};

const TokenCase kTokenCases[] = {
    {"Missing", std::nullopt, 401},
    {"LowerCaseScheme", std::string("bearer ") + kAgentToken, 401},
    {"TrailingSpace", std::string("Bearer ") + kAgentToken + " ", 401},
    {"OtherToken", "Bearer agent-token-124", 401},
    {"Prefix", "Bearer agent-token", 401},
    {"Exact", std::string("Bearer ") + kAgentToken, 200},
};

TEST_F(SessionRoutesTest, AgentRoutesTakeOnlyTheExactLaunchToken) {
  for (const auto& c : kTokenCases) {
    SCOPED_TRACE(c.name);
    for (const char* suffix : {"/signals", "/transport"}) {
      auto request = test::localRequest("GET", std::string("/v1/agent/sessions/") + kSession + suffix, "127.0.0.1:1");
      if (c.authorization) request.headers["authorization"] = *c.authorization;
      Reply reply = send(request);
      EXPECT_EQ(reply.status, c.status) << suffix;
      if (c.status == 401) {
        EXPECT_EQ(reply.body, "invalid_local_agent_token");
      }
    }
  }
}

TEST_F(SessionRoutesTest, EndRoutesEndAndLeaveTheRecordReadable) {
  Reply bad = send(asController("POST", std::string("/v1/controllers/sessions/") + kSession + "/end", controller_));
  EXPECT_EQ(bad.status, 400);
  EXPECT_TRUE(sessions_.isLive(kSession));

  Reply ended =
      send(asController("POST", std::string("/v1/controllers/sessions/") + kSession + "/end", controller_, "{}"));
  ASSERT_EQ(ended.status, 200) << ended.body;
  EXPECT_EQ(json::decode<SessionResponse>(ended.body).value().session.status, "ended");
  EXPECT_FALSE(sessions_.isLive(kSession));

  Reply unknown = send(asAgent("POST", "/v1/agent/sessions/local_session_never/end", "{}"));
  ASSERT_EQ(unknown.status, 200);
  auto record = json::decode<SessionResponse>(unknown.body).value().session;
  EXPECT_EQ(record.controllerId, "local-controller");
  EXPECT_EQ(record.transportMode, "hybrid");
}

}  // namespace
}  // namespace vantrel

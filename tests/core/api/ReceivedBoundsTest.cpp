// A host's large answers: decoded on the client's reply decoder, not on the
// executor that awaits them, and cut to what the screens show there.
#include "core/api/ReceivedBounds.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <optional>
#include <string>

#include "core/api/APIClient.h"
#include "core/codex/CodexRecords.h"
#include "core/model/Commands.h"
#include "core/model/Devices.h"
#include "core/model/SecurityAudit.h"
#include "tests/core/api/ScriptedHttpTransport.h"

namespace vantrel {
namespace {

using testing::encoded;
using testing::kBase;
using testing::ScriptedHttpTransport;

SecurityAuditResponse audit(int events, int blocks) {
  SecurityAuditResponse response;
  response.generatedAt = "2026-01-01T00:00:00Z";
  for (int i = 0; i < events; ++i) {
    response.events.push_back({"security_event_" + std::to_string(i), "2026-01-01T00:00:00Z", "10.0.0.1", "local",
                               "GET", "/v1/x", "denied", std::nullopt, std::nullopt, std::nullopt});
  }
  for (int i = 0; i < blocks; ++i) response.blocks.push_back({"10.0.0." + std::to_string(i), "2026-01-01T00:00:00Z"});
  return response;
}

DeviceSnapshot snapshot(int windows, int apps) {
  DeviceSnapshot made;
  made.id = "snap";
  made.deviceId = "dev_1";
  made.capturedAt = "2026-01-01T00:00:00Z";
  for (int i = 0; i < windows; ++i) {
    WindowInfo window;
    window.id = "w" + std::to_string(i);
    window.title = "Window " + std::to_string(i);
    made.windows.push_back(window);
  }
  for (int i = 0; i < apps; ++i) {
    AppInfo app;
    app.name = "App " + std::to_string(i);
    made.runningApps.push_back(app);
  }
  return made;
}

// The operation's reply is decoded on `decoder`: until that runs, the
// awaiting executor turns without an answer.
TEST(ReceivedBoundsTest, ALargeAnswerIsDecodedOnTheReplyDecoderAndCut) {
  auto transport = std::make_shared<ScriptedHttpTransport>();
  transport->reply(200, encoded(audit(5000, 400)));
  asio::io_context caller;
  asio::io_context decoder;
  VantrelAPIClient client(kBase, transport);
  client.setReplyDecoder(
      std::make_shared<std::optional<asio::any_io_executor>>(asio::any_io_executor(decoder.get_executor())));
  std::optional<Result<SecurityAuditResponse, ControlPlaneError>> answer;
  asio::co_spawn(
      caller, [&]() -> asio::awaitable<void> { answer.emplace(co_await client.securityEvents("token")); },
      asio::detached);
  caller.run_for(std::chrono::milliseconds(50));
  caller.restart();
  EXPECT_FALSE(answer) << "decoded on the awaiting executor";
  decoder.run();
  caller.run();
  ASSERT_TRUE(answer && answer->ok());
  const auto& events = (*answer)->events;
  ASSERT_EQ(events.size(), ReceivedBounds::securityEvents);
  EXPECT_EQ(events.front().id, "security_event_0") << "the newest stay";
  EXPECT_EQ(events.back().id, "security_event_99");
  EXPECT_EQ((*answer)->blocks.size(), ReceivedBounds::securityBlocks);
}

// Each answer's text read with its limits, as the client reads it.
template <class T>
T readBounded(const std::string& text) {
  auto read = json::decode<T>(text, json::Policy::strict, receivedLimits(std::type_identity<T>{}));
  EXPECT_TRUE(read.ok()) << read.error().what();
  return read.ok() ? std::move(*read) : T{};
}

TEST(ReceivedBoundsTest, EachAnswerKeepsItsFirstEntriesUpToItsBound) {
  DeviceDetailResponse sent;
  sent.device.id = "dev_1";
  sent.snapshot = snapshot(2000, 3);
  const auto detail = readBounded<DeviceDetailResponse>(encoded(sent));
  ASSERT_TRUE(detail.snapshot);
  EXPECT_EQ(detail.snapshot->windows.size(), ReceivedBounds::windows);
  EXPECT_EQ(detail.snapshot->windows.back().id, "w499");
  EXPECT_EQ(detail.snapshot->runningApps.size(), 3u) << "a short list stays whole";

  SecurityEmergencyStopResponse stop;
  stop.audit = audit(101, 0);
  const auto stopped = readBounded<SecurityEmergencyStopResponse>(encoded(stop));
  EXPECT_EQ(stopped.audit.events.size(), 100u);

  CodexSnapshot codex;
  codex.capturedAt = "2026-01-01T00:00:00Z";
  CodexProjectSummary project;
  project.id = project.path = project.name = "p";
  project.updatedAt = "2026-01-01T00:00:00Z";
  CodexSessionSummary session;
  session.id = session.title = "s";
  session.updatedAt = "2026-01-01T00:00:00Z";
  // One over each bound: each list past it costs the sanitized decode
  // time and shows nothing more.
  project.sessions.assign(1, session);
  codex.projects.assign(ReceivedBounds::codexProjects + 1, project);
  CodexProjectSummary full = project;
  full.sessions.assign(ReceivedBounds::codexSessionsPerProject + 1, session);
  codex.projects.front() = full;
  codex.projects[ReceivedBounds::codexProjects - 1] = full;
  codex.archivedProjects.assign(2, full);
  codex.recentSessions.assign(ReceivedBounds::codexRecentSessions + 1, session);
  codex.warnings.assign(ReceivedBounds::codexWarnings + 1, "warning");
  CommandResponse command;
  command.command.id = "command";
  command.command.status = "completed";
  command.command.result = JSONObject{{"snapshot", JSONValue::object(codex.toJSONObject())}};
  const auto answer = readBounded<CommandResponse>(encoded(command));
  ASSERT_TRUE(answer.command.result && answer.command.result->contains("snapshot"));
  const auto kept = CodexSnapshot::fromJSONObject(answer.command.result->at("snapshot"));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->projects.size(), ReceivedBounds::codexProjects);
  EXPECT_EQ(kept->projects.front().sessions.size(), ReceivedBounds::codexSessionsPerProject);
  EXPECT_EQ(kept->projects.back().sessions.size(), ReceivedBounds::codexSessionsPerProject);
  EXPECT_EQ(kept->archivedProjects.size(), 2u);
  EXPECT_EQ(kept->archivedProjects.back().sessions.size(), ReceivedBounds::codexSessionsPerProject);
  EXPECT_EQ(kept->recentSessions.size(), ReceivedBounds::codexRecentSessions);
  EXPECT_EQ(kept->warnings.size(), ReceivedBounds::codexWarnings);
}

}  // namespace
}  // namespace vantrel

#include "tests/support/LargeHostAnswers.h"

#include <vector>

#include "core/codex/CodexRecords.h"
#include "core/json/Json.h"
#include "core/model/Commands.h"
#include "core/model/SecurityAudit.h"
#include "core/model/Snapshot.h"

namespace vantrel::test {
namespace {

template <class T>
std::string arrayText(const std::vector<T>& elements) {
  auto encoded = json::encode(elements);
  return encoded.ok() ? std::move(*encoded) : std::string("[]");
}

}  // namespace

std::string manyWindowsText(std::size_t count) {
  std::vector<WindowInfo> windows;
  windows.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    const std::string app = std::to_string(i % 500);
    windows.push_back({.id = "window-" + n,
                       .title = "Window " + n,
                       .appName = "App " + app,
                       .bundleIdentifier = "com.example.app" + app});
  }
  return arrayText(windows);
}

std::string manyAppsText(std::size_t count) {
  std::vector<AppInfo> apps;
  apps.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    apps.push_back({.name = "App " + n,
                    .bundleIdentifier = "com.example.app" + n,
                    .processIdentifier = 1000 + static_cast<std::int64_t>(i)});
  }
  return arrayText(apps);
}

std::string manySecurityEventsText(std::size_t count) {
  std::vector<SecurityAuditEvent> events;
  events.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    events.push_back({.id = "event-" + n,
                      .occurredAt = "2026-01-01T00:00:00Z",
                      .remoteAddress = "192.0.2." + std::to_string(i % 250),
                      .route = "local",
                      .method = "GET",
                      .path = "/v1/controllers/devices",
                      .outcome = "rejected",
                      .detail = "invalid credential " + n});
  }
  return arrayText(events);
}

std::string hugeCodexSnapshotText() {
  CodexSnapshot snapshot;
  snapshot.appInstalled = snapshot.appRunning = snapshot.cliAvailable = true;
  snapshot.capturedAt = "2026-01-01T00:00:00Z";
  std::string words;
  while (words.size() < 2000) words += "a very long conversation title ";
  words.resize(2000);
  for (int p = 0; p < 400; ++p) {
    CodexProjectSummary project;
    project.path = "/home/owner/project-" + std::to_string(p);
    project.id = "cwd:" + project.path;
    project.name = "Project " + std::to_string(p);
    project.updatedAt = "2026-01-01T00:00:00Z";
    project.conversationCount = 50;
    for (int c = 0; c < 50; ++c) {
      CodexSessionSummary session;
      session.id = "session-" + std::to_string(p) + "-" + std::to_string(c);
      session.title = std::to_string(c) + " " + words;
      session.preview = words.substr(0, 400);
      session.cwd = session.projectPath = project.path;
      session.projectName = project.name;
      session.sourcePath = project.path + "/" + session.id + ".jsonl";
      session.updatedAt = "2026-01-01T00:00:00Z";
      project.sessions.push_back(std::move(session));
    }
    snapshot.projects.push_back(std::move(project));
  }
  auto encoded = json::encode(snapshot);
  return encoded.ok() ? std::move(*encoded) : std::string("{}");
}

std::string hugeCodexCommandText() {
  CommandResponse sample;
  sample.command.id = "command";
  sample.command.status = "completed";
  sample.command.result = JSONObject{{"snapshot", JSONValue::string("@@snapshot@@")}};
  std::string command = json::encode(sample).value();
  command.replace(command.find("\"@@snapshot@@\""), 14, hugeCodexSnapshotText());
  return command;
}

bool withArray(std::string& encoded, const std::string& key, const std::string& arrayText) {
  const std::string empty = "\"" + key + "\":[]";
  const std::size_t at = encoded.find(empty);
  if (at == std::string::npos) return false;
  encoded.replace(at + key.size() + 3, 2, arrayText);
  return true;
}

}  // namespace vantrel::test

#include "agent/codex/CodexSummaryModes.h"

#include <asio/io_context.hpp>
#include <iostream>

#include "agent/codex/CodexHostServices.h"
#include "agent/commands/HostInputHandlers.h"
#include "agent/snapshot/MacSnapshotProvider.h"
#include "core/codex/CodexTranscriptDisplay.h"
#include "platform/apps/DesktopApplications.h"
#include "platform/permissions/PermissionState.h"
#include "platform/x11/WindowSystem.h"

namespace vantrel {
namespace {

constexpr std::size_t kListedProjects = 20;

std::string number(const std::optional<std::int64_t>& value) { return std::to_string(value.value_or(-1)); }

std::int64_t elapsedMs(Clock::Instant from, Clock::Instant to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

void projectLine(std::ostream& out, const CodexProjectSummary& project, std::string_view prefix = {}) {
  out << prefix << project.conversationCount << "\tshown=" << project.sessions.size() << "\t" << project.name << "\t"
      << project.path << "\n";
}

void sessionLines(std::ostream& out, const CodexProjectSummary& project, std::size_t count, std::string_view label) {
  for (std::size_t i = 0; i < project.sessions.size() && i < count; ++i) {
    const auto& session = project.sessions[i];
    out << "  " << label << "\t" << session.id << "\t" << session.title << "\tmessages=" << session.messages.size()
        << "\tpreview=" << session.preview.value_or("") << "\n";
  }
}

}  // namespace

int codexSnapshotSummary(CodexBridge& bridge, std::ostream& out) {
  const CodexSnapshot& snapshot = *bridge.snapshot(false);
  auto decoded = CodexSnapshot::fromJSONObject(JSONValue::object(snapshot.toJSONObject()));
  auto count = [](const std::optional<CodexSnapshot>& s, bool archived) -> std::int64_t {
    if (!s) return -1;
    return static_cast<std::int64_t>(archived ? s->archivedProjects.size() : s->projects.size());
  };
  out << "projects=" << snapshot.projects.size() << " decodedProjects=" << count(decoded, false)
      << " archivedProjects=" << snapshot.archivedProjects.size() << " decodedArchivedProjects=" << count(decoded, true)
      << " recentSessions=" << snapshot.recentSessions.size() << " warnings=" << snapshot.warnings.size() << "\n";
  for (std::size_t i = 0; i < snapshot.projects.size() && i < kListedProjects; ++i) {
    projectLine(out, snapshot.projects[i]);
    sessionLines(out, snapshot.projects[i], 5, "session");
  }
  for (std::size_t i = 0; i < snapshot.archivedProjects.size() && i < kListedProjects; ++i) {
    projectLine(out, snapshot.archivedProjects[i], "archived\t");
    sessionLines(out, snapshot.archivedProjects[i], 3, "archived-session");
  }
  out.flush();
  if (snapshot.projects.empty() || !decoded || decoded->projects.empty()) return 2;
  return 0;
}

int codexArchivesSummary(CodexBridge& bridge, const Clock& clock, std::ostream& out) {
  const Clock::Instant start = clock.now();
  std::vector<CodexProjectSummary> projects = bridge.archives(true);
  std::int64_t archived = 0, shown = 0;
  for (const auto& project : projects) {
    archived += project.conversationCount;
    shown += static_cast<std::int64_t>(project.sessions.size());
  }
  const Clock::Instant end = clock.now();
  out << "archivedProjects=" << projects.size() << " archivedConversations=" << archived
      << " shownConversations=" << shown << " elapsedMs=" << elapsedMs(start, end) << "\n";
  for (std::size_t i = 0; i < projects.size() && i < kListedProjects; ++i) {
    projectLine(out, projects[i], "archived\t");
    for (std::size_t k = 0; k < projects[i].sessions.size() && k < 5; ++k) {
      const auto& session = projects[i].sessions[k];
      out << "  archived-session\t" << session.id << "\t" << session.title << "\t" << session.updatedAt.value_or("")
          << "\n";
    }
  }
  out.flush();
  return projects.empty() ? 2 : 0;
}

int codexSessionSummary(CodexBridge& bridge, const std::string& sessionId, const Clock& clock, std::ostream& out) {
  const Clock::Instant start = clock.now();
  auto session = bridge.session(sessionId, std::nullopt);
  const Clock::Instant end = clock.now();
  if (!session) {
    out << "session=nil elapsedMs=" << elapsedMs(start, end) << "\n";
    out.flush();
    return 2;
  }
  std::vector<CodexTranscriptMessage> collapsed = collapsedForDisplay(session->messages);
  out << "session=" << session->id << " title=" << session->title << " messages=" << session->messages.size()
      << " collapsed=" << collapsed.size() << " elapsedMs=" << elapsedMs(start, end) << "\n";
  if (collapsed.empty() || collapsed.back().changes.empty()) {
    out << "change=nil\n";
    out.flush();
    return collapsed.empty() ? 2 : 0;
  }
  const CodexTranscriptChangeSummary& change = collapsed.back().changes.front();
  out << "change\t" << change.title << "\t+" << number(change.insertions) << "\t-" << number(change.deletions)
      << "\tfiles=" << change.filesChanged << "\tsource=" << change.source.value_or("") << "\n";
  for (const auto& file : change.fileChanges) {
    out << "  file\t" << file.path << "\t+" << number(file.insertions) << "\t-" << number(file.deletions) << "\n";
  }
  out.flush();
  return 0;
}

int codexPermissionSummary(const PermissionState& permissions, std::ostream& out) {
  auto flag = [](bool value) { return value ? "true" : "false"; };
  const bool control = permissions.screenCaptureGranted && permissions.accessibilityGranted;
  std::string missing;
  for (const auto& label : permissions.missingRequiredPermissionLabels())
    missing += (missing.empty() ? "" : ",") + label;
  out << "screenCapture=" << flag(permissions.screenCaptureGranted) << "\n"
      << "accessibility=" << flag(permissions.accessibilityGranted) << "\n"
      << "screenControl=" << flag(control) << "\n"
      << "missing=" << missing << "\n";
  out.flush();
  return control ? 0 : 2;
}

int runCodexSummaryMode(CodexSummaryMode mode, const std::optional<std::string>& sessionId) {
  if (mode == CodexSummaryMode::permission) return codexPermissionSummary(PermissionState::refresh(), std::cout);

  // The desktop as the agent sees it: X11 when a display is reachable.
  std::unique_ptr<WindowSystem> windows = makeX11WindowSystem();
  if (!windows) windows = makeUnavailableWindowSystem("windows unavailable: no X display");
  // A summary starts no process: nothing waits for exits here.
  asio::io_context childExits;
  std::unique_ptr<ApplicationLauncher> applications = makeDesktopApplicationLauncher(childExits);
  UnavailableBrowserScriptRunner scripts;
  MacSnapshotProvider provider(liveSnapshotSources(
      *windows, scripts, [] { return JSONObject{}; }, [] { return std::string(); }));
  CodexHostServices services(CodexHostServices::Options{SystemClock::shared(), currentUserHome(),
                                                        [&provider] { return provider.heartbeatPayload().windows; }},
                             *applications, *windows, childExits);
  CodexBridge bridge = services.bridge();
  switch (mode) {
    case CodexSummaryMode::snapshot: return codexSnapshotSummary(bridge, std::cout);
    case CodexSummaryMode::archives: return codexArchivesSummary(bridge, SystemClock::shared(), std::cout);
    case CodexSummaryMode::session:
      return codexSessionSummary(bridge, sessionId.value_or(""), SystemClock::shared(), std::cout);
    case CodexSummaryMode::permission: break;
  }
  return 2;
}

}  // namespace vantrel

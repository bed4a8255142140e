#include "controller/screens/CodexConversationLabels.h"

#include <vector>

#include "controller/screens/CodexTranscript.h"
#include "core/codex/CodexSessionIndexer.h"
#include "core/util/UnicodeText.h"

namespace vantrel {

std::string conversationSubtitle(const CodexSessionSummary& session, std::chrono::system_clock::time_point now) {
  std::vector<std::string> pieces;
  const auto& folderPath = session.projectPath ? session.projectPath : session.cwd;
  if (folderPath) {
    std::string folder = lastPathComponent(*folderPath);
    if (!folder.empty() && folder != session.title) pieces.push_back(std::move(folder));
  }
  if (session.sessionCount) pieces.push_back(conversationCountText(*session.sessionCount));
  if (auto time = relativeTimeText(session.updatedAt, now)) pieces.push_back(std::move(*time));
  std::string subtitle;
  for (const auto& piece : pieces) {
    if (!subtitle.empty()) subtitle += " / ";
    subtitle += piece;
  }
  return subtitle;
}

CodexConversationBadges conversationBadges(const CodexSessionSummary& session) {
  CodexConversationBadges badges;
  if (session.isSubagent) {
    badges.thread = {session.subagentDepth ? "Subagent d" + std::to_string(*session.subagentDepth) : "Subagent",
                     "person.2.wave.2.fill", CodexCapsuleColor::orange};
  } else {
    badges.thread = {"Main chat", "person.crop.circle", CodexCapsuleColor::accent};
  }
  if (session.goalSummary) {
    const bool complete = unicodeLowercased(session.goalSummary->status) == "complete";
    badges.goal = CodexCapsule{complete ? "Goal complete" : "Goal active", "target",
                               complete ? CodexCapsuleColor::green : CodexCapsuleColor::accent};
  }
  return badges;
}

CodexCommandEventStatus commandEventStatusLine(const CodexCommandEvent& event) {
  return {event.submitted ? "paperplane.fill" : "doc.on.doc", event.submitted ? "Sent to Codex" : "Pasted into Codex",
          timeOfDayText(event.createdAt)};
}

}  // namespace vantrel

#pragma once
// Labels the Codex conversation lists and the chat column share: a
// conversation's subtitle, its thread and goal capsules, and the status line
// under a prompt the workspace sent. Text and symbols only.

#include <chrono>
#include <optional>
#include <string>

#include "controller/screens/CodexWorkspace.h"
#include "core/codex/CodexRecords.h"

namespace vantrel {

// Folder, count and relative time joined by " / "; empty when none is present.
std::string conversationSubtitle(const CodexSessionSummary& session, std::chrono::system_clock::time_point now);

enum class CodexCapsuleColor { accent, orange, green };
struct CodexCapsule {
  std::string title;
  std::string symbol;
  CodexCapsuleColor color = CodexCapsuleColor::accent;
  friend bool operator==(const CodexCapsule&, const CodexCapsule&) = default;
};
struct CodexConversationBadges {
  CodexCapsule thread;
  std::optional<CodexCapsule> goal;
  friend bool operator==(const CodexConversationBadges&, const CodexConversationBadges&) = default;
};
CodexConversationBadges conversationBadges(const CodexSessionSummary& session);

struct CodexCommandEventStatus {
  std::string symbol;
  std::string status;
  std::string time;
  friend bool operator==(const CodexCommandEventStatus&, const CodexCommandEventStatus&) = default;
};
CodexCommandEventStatus commandEventStatusLine(const CodexCommandEvent& event);

}  // namespace vantrel

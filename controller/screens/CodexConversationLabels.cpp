#include "controller/screens/CodexConversationLabels.h"

// Placeholder bodies: the labels are being written.
namespace vantrel {

std::string conversationSubtitle(const CodexSessionSummary&, std::chrono::system_clock::time_point) { return {}; }
CodexConversationBadges conversationBadges(const CodexSessionSummary&) { return {}; }
CodexCommandEventStatus commandEventStatusLine(const CodexCommandEvent&) { return {}; }

}  // namespace vantrel

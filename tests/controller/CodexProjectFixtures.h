#pragma once
// Codex projects and conversations for the projects tab's tests: a
// conversation "Chat <id>" and a project under /home/me with numbered
// conversations, the first ones pinned when asked.

#include <optional>
#include <string>

#include "core/codex/CodexRecords.h"

namespace vantrel::test {

inline CodexSessionSummary listedCodexSession(const std::string& id,
                                              std::optional<std::string> updatedAt = std::nullopt) {
  CodexSessionSummary s;
  s.id = id;
  s.title = "Chat " + id;
  s.updatedAt = std::move(updatedAt);
  return s;
}

// `sessions` conversations "<name>-0", "<name>-1", ..., the first `pinned` of them pinned.
inline CodexProjectSummary listedCodexProject(const std::string& name, int sessions = 0, int pinned = 0) {
  CodexProjectSummary p;
  p.path = "/home/me/" + name;
  p.id = "cwd:" + p.path;
  p.name = name;
  for (int i = 0; i < sessions; ++i) {
    p.sessions.push_back(listedCodexSession(name + "-" + std::to_string(i)));
    p.sessions.back().pinned = i < pinned;
  }
  p.conversationCount = sessions;
  return p;
}

inline CodexProjectSummary datedCodexProject(const std::string& name, std::optional<std::string> updatedAt) {
  CodexProjectSummary p = listedCodexProject(name);
  p.updatedAt = std::move(updatedAt);
  return p;
}

}  // namespace vantrel::test

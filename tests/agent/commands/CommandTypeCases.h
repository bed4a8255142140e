#pragma once
// A table of one case per command type, shared by the tests that send every
// type through a stack (built by the builder, or inside the real agent):
// each case says what the handler of its family answers, and a table that
// misses a type of the command table says so.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "agent/commands/HostCommandExecutor.h"
#include "core/model/Commands.h"

namespace vantrel::testing {

struct CommandTypeCase {
  std::string type;
  JSONObject payload;
  // A succeeded command carries this result key; a failed one this reason.
  std::string status;
  std::string keyOrReason;
};

// The benchmark surfaces as a host with a screen answers them; the surfaces
// that stay up are asked to hide, so they leave the screen to later cases.
inline std::vector<CommandTypeCase> benchmarkCommandCases() {
  const std::string ok(commandStatus::kSucceeded);
  const JSONObject hide{{"action", JSONValue::string("hide")}};
  return {{"benchmark_flash", {{"sequence", JSONValue::number(7)}}, ok, "shownAt"},
          {"benchmark_scroll_surface", hide, ok, "hiddenAt"},
          {"benchmark_motion_surface", hide, ok, "hiddenAt"},
          {"benchmark_typing_surface", hide, ok, "hiddenAt"},
          {"benchmark_spinner_surface", hide, ok, "hiddenAt"}};
}

// The same types from a stack built without a screen to draw on.
inline std::vector<CommandTypeCase> benchmarkCommandsUnknown() {
  std::vector<CommandTypeCase> cases;
  for (auto& c : benchmarkCommandCases()) {
    cases.push_back({c.type, {}, std::string(commandStatus::kFailed), "unknown_command_type"});
  }
  return cases;
}

// The Codex commands as a home without Codex files answers them.
inline std::vector<CommandTypeCase> codexCommandCases() {
  const std::string ok(commandStatus::kSucceeded);
  const std::string failed(commandStatus::kFailed);
  return {{"codex_snapshot", {}, ok, "snapshot"},
          {"codex_archives", {}, ok, "projects"},
          {"codex_session", {{"sessionId", JSONValue::string("no-such-session")}}, failed, "codex_session_not_found"},
          {"codex_action", {}, failed, "invalid_codex_action"}};
}

// The same types from a stack built without a Codex bridge.
inline std::vector<CommandTypeCase> codexCommandsUnknown() {
  std::vector<CommandTypeCase> cases;
  for (auto& c : codexCommandCases()) {
    cases.push_back({c.type, {}, std::string(commandStatus::kFailed), "unknown_command_type"});
  }
  return cases;
}

inline std::vector<CommandTypeCase> concatenated(std::vector<CommandTypeCase> first,
                                                 const std::vector<CommandTypeCase>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// `carried` and `more`; fails the test when a type of the command table has
// no case.
inline std::vector<CommandTypeCase> everyCommandType(std::vector<CommandTypeCase> carried,
                                                     const std::vector<CommandTypeCase>& more = {}) {
  carried.insert(carried.end(), more.begin(), more.end());
  for (std::string_view type : commandTableTypes()) {
    const bool covered =
        std::any_of(carried.begin(), carried.end(), [&](const CommandTypeCase& c) { return c.type == type; });
    EXPECT_TRUE(covered) << "no case for " << type;
  }
  return carried;
}

// The answer to `c` was its handler's: the status, and the result key or
// the reason the case names.
inline void expectAnswered(const CommandTypeCase& c, const std::string& status, const JSONObject& result) {
  auto reason = result.find("reason");
  const std::string* reasonText = reason != result.end() ? reason->second.asString() : nullptr;
  EXPECT_EQ(status, c.status) << c.type << ": " << (reasonText ? *reasonText : "");
  if (c.status == commandStatus::kSucceeded) {
    EXPECT_TRUE(result.contains(c.keyOrReason)) << c.type;
  } else {
    EXPECT_EQ(reasonText ? *reasonText : "", c.keyOrReason) << c.type;
  }
}

}  // namespace vantrel::testing

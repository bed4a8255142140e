#pragma once
// A table of one case per command type, shared by the tests that send every
// type through a stack (built by the builder, or inside the real agent):
// each case says what the handler of its family answers. The types of
// families this host does not carry yet get their "unknown_command_type"
// case here, and a table that misses a type of the command table says so.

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

// Answered as unknown until their family comes: the benchmark surfaces.
inline bool isTypeNotCarriedYet(std::string_view type) {
  return type.starts_with("benchmark_") && type != "benchmark_noop";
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

// `carried` and `more`, and a failed "unknown_command_type" case for every type not
// carried yet; fails the test when a type of the command table has no case.
inline std::vector<CommandTypeCase> everyCommandType(std::vector<CommandTypeCase> carried,
                                                     const std::vector<CommandTypeCase>& more = {}) {
  carried.insert(carried.end(), more.begin(), more.end());
  for (std::string_view type : commandTableTypes()) {
    if (isTypeNotCarriedYet(type)) {
      carried.push_back({std::string(type), {}, std::string(commandStatus::kFailed), "unknown_command_type"});
    } else {
      const bool covered =
          std::any_of(carried.begin(), carried.end(), [&](const CommandTypeCase& c) { return c.type == type; });
      EXPECT_TRUE(covered) << "no case for " << type;
    }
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

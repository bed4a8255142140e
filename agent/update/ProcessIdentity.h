#pragma once
// Process identities read from /proc, and the check of a running process
// against an identity recorded earlier (a reused pid shows another start
// time).

#include <sys/types.h>

#include <optional>
#include <string>

#include "agent/update/TransactionRecords.h"

namespace vantrel {

struct MacAgentUpdateProcessInspection {
  enum class Kind { indeterminate, exactMatch, notRunning, mismatch };
  Kind kind = Kind::indeterminate;
  std::string text;  // why, for indeterminate
};

// The identity of a live process; absent when it is not running (a zombie
// counts as not running), with `error` telling why it could not be read.
std::optional<MacAgentUpdateProcessIdentity> readProcessIdentity(pid_t pid, std::string* error = nullptr);
MacAgentUpdateProcessIdentity currentProcessIdentity();

MacAgentUpdateProcessInspection inspectProcess(const MacAgentUpdateProcessIdentity& recorded);

}  // namespace vantrel

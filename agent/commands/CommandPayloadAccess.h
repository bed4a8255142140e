#pragma once
// Makers of a command's outcome, shared by the handlers so each answers in
// the same shape.

#include <string>
#include <string_view>
#include <utility>

#include "core/model/CommandRecords.h"
#include "core/model/Commands.h"
#include "core/services/CommandExecution.h"

namespace vantrel {

inline CommandOutcome commandSucceeded(JSONObject result) {
  return {std::string(commandStatus::kSucceeded), std::move(result)};
}

// A failed outcome: `extra` with the reason code added.
inline CommandOutcome commandFailed(std::string_view reason, JSONObject extra = {}) {
  extra.insert_or_assign("reason", jsonText(reason));
  return {std::string(commandStatus::kFailed), std::move(extra)};
}

}  // namespace vantrel

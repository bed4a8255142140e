#pragma once
// The plane's live values for the owner's approval actions, set by the test,
// and a count of the changes announced.

#include <optional>
#include <string>

#include "agent/local/OwnerApprovalActions.h"

namespace vantrel::testing {

struct FakeOwnerApprovalContext final : OwnerApprovalContext {
  std::optional<std::string> code = std::string("123456");
  bool localSessions = false;
  bool external = false;
  int approvalChanges = 0;
  int sessionAsks = 0;
  // When set, a session is open from this ask on (1 is the first).
  std::optional<int> sessionOpenFromAsk;

  std::optional<std::string> pairingCode() override { return code; }
  bool hasLocalSessions() override {
    ++sessionAsks;
    return localSessions || (sessionOpenFromAsk && sessionAsks >= *sessionOpenFromAsk);
  }
  bool isHostControlledExternally() override { return external; }
  void onControllerApprovalsChange() override { ++approvalChanges; }
};

}  // namespace vantrel::testing

#pragma once
// How the admission components write to the host's security audit log
// without owning it: the control plane hands in a sink that records the event
// through the audit store (id, time and address normalisation are the
// store's).

#include <functional>
#include <optional>
#include <string>

namespace vantrel {

struct LocalSecurityAuditEntry {
  std::string remoteAddress;  // the client host; the store normalises it
  std::string route;          // "local-network", "private-mesh", "direct-internet"
  std::string method;
  std::string path;
  std::string outcome;
  std::optional<std::string> detail;
  std::optional<std::string> controllerId;
  friend bool operator==(const LocalSecurityAuditEntry&, const LocalSecurityAuditEntry&) = default;
};

using LocalSecurityAuditSink = std::function<void(const LocalSecurityAuditEntry&)>;

}  // namespace vantrel

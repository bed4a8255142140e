#pragma once
// The plane behind the emergency stop, in memory: the test's store, audit
// store and clock, its own way of ending sessions and clearing approvals,
// and a record of each pass and admission lease.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "agent/local/EmergencyStop.h"

namespace vantrel::testing {

class FakeEmergencyStopServices final : public EmergencyStopServices {
 public:
  using EndAll = std::function<asio::awaitable<std::vector<std::string>>(std::string reason)>;

  FakeEmergencyStopServices(TokenStore& store, SecurityAuditStore& audit, const Clock& clock, EndAll endAll,
                            std::function<bool()> revokeApprovals)
      : store_(store),
        audit_(audit),
        clock_(clock),
        endAll_(std::move(endAll)),
        revokeApprovals_(std::move(revokeApprovals)) {}

  asio::awaitable<std::vector<std::string>> endAllSessions(std::string reason) override {
    passReasons.push_back(reason);
    admissionClosedDuringPasses.push_back(leasesTaken.size() > leasesReleased.size());
    return endAll_(std::move(reason));
  }
  TokenStore& tokenStore() override { return store_; }
  SecurityAuditStore& auditStore() override { return audit_; }
  const Clock& clock() override { return clock_; }
  std::string acquireControllerAdmissionLease() override {
    leasesTaken.push_back("lease-" + std::to_string(leasesTaken.size()));
    return leasesTaken.back();
  }
  void releaseControllerAdmissionLease(const std::string& lease) override { leasesReleased.push_back(lease); }
  bool revokeAllControllerApprovals() override { return revokeApprovals_(); }

  std::vector<std::string> passReasons;
  std::vector<bool> admissionClosedDuringPasses;
  std::vector<std::string> leasesTaken;
  std::vector<std::string> leasesReleased;

 private:
  TokenStore& store_;
  SecurityAuditStore& audit_;
  const Clock& clock_;
  EndAll endAll_;
  std::function<bool()> revokeApprovals_;
};

}  // namespace vantrel::testing

#pragma once
// A local request authorizer over in-memory state: a manual clock, a memory
// token store (whose keys can be made to fail) with its approval ledger, recorded audit entries and notices,
// an in-memory replay store and a host identity that opens real sealed
// credentials.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent/local/LocalRequestAuthorization.h"
#include "core/concurrency/ManualClock.h"
#include "core/encoding/Base64.h"
#include "core/identity/DeviceIdentity.h"
#include "core/identity/LocalPairingRequestProof.h"
#include "core/localauth/SealedLocalCredentials.h"
#include "core/storage/TokenStore.h"
#include "tests/agent/local/LocalTestRequest.h"
#include "tests/support/AsyncTest.h"
#include "tests/support/FaultyTokenStore.h"

namespace vantrel::testing {

// A replay store whose every consumption fails, as an unreadable database.
class BrokenReplayStore final : public LocalPairingRequestReplayConsuming {
 public:
  Result<bool, LocalPairingReplayStateError> consume(std::string_view, std::string_view, Clock::WallTime,
                                                     Clock::WallTime) override {
    return Unexpected{LocalPairingReplayStateError{"broken"}};
  }
};

class AuthorizationFixture : public ::testing::Test {
 public:
  static constexpr const char* kCode = "12345678";
  static constexpr const char* kLanPeer = "192.168.1.20:50111";
  static constexpr const char* kPublicPeer = "203.0.113.9:44321";
  static constexpr const char* kMeshPeer = "100.64.0.1:50000";
  static constexpr const char* kProxyPeer = "192.0.2.10:8443";

 protected:
  AuthorizationFixture() { rebuild(); }

  void rebuild() {
    gate = std::make_unique<ControllerApprovalGate>(
        VantrelControllerApproval(store, clock), [this](const LocalSecurityAuditEntry& e) { audit.push_back(e); },
        [this] { ++approvalNotices; });
    LocalRequestAuthorizationState state;
    state.clock = &clock;
    state.trustedProxyAddresses = parseTrustedProxyAddresses("192.0.2.10");
    state.budgets = &budgets;
    state.pairingLockout = &lockout;
    state.approvalGate = gate.get();
    state.replayStore = replayStore;
    state.deviceIdentity = [this]() -> Result<DeviceIdentity, TokenStoreError> { return host; };
    state.tokenStore = &store;
    state.audit = [this](const LocalSecurityAuditEntry& e) { audit.push_back(e); };
    state.admissionOpen = [this] { return admissionOpen; };
    state.admissionGeneration = [this] { return generation(); };
    state.pairingCode = [this] { return pairingCode; };
    state.onPairingLocked = [this] { ++lockedNotices; };
    authorizer = std::make_unique<LocalRequestAuthorizer>(std::move(state));
  }

  VantrelControllerApproval ledger() { return VantrelControllerApproval(store, clock); }

  std::string bucket(VantrelControllerApproval::CredentialKind kind, const std::string& secret) {
    return ledger().credentialIdentity(kind, secret).value();
  }

  // Records `key` as approved by the owner under the credential.
  void approve(const std::string& key, VantrelControllerApproval::CredentialKind kind, const std::string& secret) {
    const std::string id = bucket(kind, secret);
    auto admitted = ledger().admit(id, key, "192.168.1.20");
    ASSERT_TRUE(admitted.ok());
    ASSERT_TRUE(ledger().approve(id, VantrelControllerApproval::fingerprint(key), "test").value());
  }
  // A real P-256 public key standing for `name`, the same all through a test.
  const std::string& keyNamed(const std::string& name) {
    auto [entry, added] = namedKeys.try_emplace(name);
    if (added) entry->second = DeviceIdentity::generate().publicKeyBase64URL();
    return entry->second;
  }
  std::map<std::string, std::string> namedKeys;

  void approvePairing(const std::string& key) {
    approve(key, VantrelControllerApproval::CredentialKind::localPairingCode, kCode);
  }

  static LocalHTTPRequest request(std::string peer, std::optional<std::string> authorization,
                                  std::string path = "/v1/controllers/sessions") {
    LocalHTTPRequest r = test::localRequest("POST", std::move(path), std::move(peer));
    r.body = "{}";
    if (authorization) r.headers["authorization"] = *authorization;
    return r;
  }

  // Signs `r` for `controller` with a fresh nonce issued at `issuedAt`.
  static void sign(LocalHTTPRequest& r, const DeviceIdentity& controller, Clock::WallTime issuedAt,
                   std::string nonce = randomBase64URLNonce()) {
    const std::string token = r.headers.at("authorization").substr(7);
    auto headers =
        VantrelLocalPairingRequestProof::signedHeaders(r.method, r.target, token, r.body, controller, nonce, issuedAt);
    ASSERT_TRUE(headers.ok());
    for (auto& [name, value] : *headers) r.headers[name] = value;
  }

  Result<LocalControllerAuth, LocalHTTPError> authorize(const LocalHTTPRequest& r) {
    return test::runAsync(authorizer->authorizeControllerRequest(r));
  }

  std::vector<std::string> outcomes() const {
    std::vector<std::string> result;
    for (const auto& e : audit) result.push_back(e.outcome);
    return result;
  }

  ManualClock clock;
  FaultyTokenStore store;
  LocalAuthFailureBudgets budgets = LocalAuthFailureBudgets::standard();
  LocalPairingLockout lockout;
  LocalPairingRequestReplayStore memoryReplayStore;
  LocalPairingRequestReplayConsuming* replayStore = &memoryReplayStore;
  DeviceIdentity host = DeviceIdentity::generate();
  std::unique_ptr<ControllerApprovalGate> gate;
  std::unique_ptr<LocalRequestAuthorizer> authorizer;
  std::vector<LocalSecurityAuditEntry> audit;
  int approvalNotices = 0;
  int lockedNotices = 0;
  bool admissionOpen = true;
  std::function<std::uint64_t()> generation = [] { return std::uint64_t{7}; };
  std::optional<std::string> pairingCode = std::string(kCode);
};

// Expects a refusal with this status and code.
inline ::testing::AssertionResult refusedWith(const Result<LocalControllerAuth, LocalHTTPError>& result, int status,
                                              std::string_view code) {
  if (result.ok()) return ::testing::AssertionFailure() << "authorized, expected " << code;
  if (result.error().statusCode() != status || result.error().code() != code)
    return ::testing::AssertionFailure() << "got " << result.error().statusCode() << " " << result.error().code()
                                         << ", expected " << status << " " << code;
  return ::testing::AssertionSuccess();
}

}  // namespace vantrel::testing

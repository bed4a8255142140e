#include "agent/local/OwnerApprovalActions.h"

#include <any>
#include <map>
#include <utility>

#include "agent/local/LocalRequestAuthorization.h"
#include "agent/local/SecurityAuditStore.h"
#include "core/json/Json.h"
#include "core/model/SecurityAudit.h"
#include "core/util/Text.h"

namespace vantrel {

namespace {

using CredentialKind = VantrelControllerApproval::CredentialKind;

struct OwnerEvent {
  std::string_view outcome;
  std::string_view path;
  std::string_view detailPrefix;
  std::string_view detailSuffix;
};

constexpr OwnerEvent kApproveEvent{securityAudit::outcome::kControllerKeyApproved,
                                   "/v1/local/controller-approvals/approve", "Owner approved controller key ", "."};
constexpr OwnerEvent kRefuseEvent{securityAudit::outcome::kControllerKeyRefusedByOwner,
                                  "/v1/local/controller-approvals/refuse", "Owner refused controller key ", "."};
constexpr OwnerEvent kRevokeEvent{securityAudit::outcome::kControllerKeyRevoked,
                                  "/v1/local/controller-approvals/revoke", "Owner revoked controller key ",
                                  ". Other controllers are unaffected."};
constexpr std::string_view kImportPath = "/v1/local/controller-approvals/import";
constexpr std::string_view kPendingPath = "/v2/authorization/exchange";

// The precondition's own error travels through the ledger as a caller error
// carrying this value.
constexpr std::string_view kSessionActiveDescription = "A session is active.";

bool isSessionActiveError(const VantrelControllerApprovalError& error) {
  const auto* caller = error.as<VantrelControllerApproval::CallerError>();
  if (!caller) return false;
  const auto* kind = std::any_cast<ControllerApprovalActionError>(&caller->payload);
  return kind && *kind == ControllerApprovalActionError::sessionActive;
}

ControllerApprovalActionFailure failureOf(ControllerApprovalActionError kind) { return {kind, std::nullopt}; }

}  // namespace

std::string_view description(ControllerApprovalActionError error) {
  switch (error) {
    case ControllerApprovalActionError::sessionActive:
      return "End the active session before changing controller approvals.";
    case ControllerApprovalActionError::notFound: return "That controller key is no longer waiting or approved.";
    case ControllerApprovalActionError::ledgerUnreadable: return "Controller approvals could not be read.";
  }
  return {};
}

// ---- tracker ----

void LocalAuthorizationV2SessionTracker::update(const std::string& sessionId, bool ended) {
  std::lock_guard guard(lock_);
  if (ended)
    sessionIds_.erase(sessionId);
  else
    sessionIds_.insert(sessionId);
}

bool LocalAuthorizationV2SessionTracker::isEmpty() const {
  std::lock_guard guard(lock_);
  return sessionIds_.empty();
}

std::set<std::string> LocalAuthorizationV2SessionTracker::sessionIds() const {
  std::lock_guard guard(lock_);
  return sessionIds_;
}

std::function<void(std::string, bool)> makeLocalAuthorizationV2SessionObserver(
    std::shared_ptr<LocalAuthorizationV2SessionTracker> tracker,
    std::weak_ptr<const LocalAuthorizationV2SessionEffects> effects, MainExecutor& main) {
  return [tracker = std::move(tracker), effects = std::move(effects), &main](std::string sessionId, bool ended) {
    tracker->update(sessionId, ended);
    main.post([effects, sessionId = std::move(sessionId), ended]() {
      auto live = effects.lock();
      if (!live) return;
      if (ended && live->releaseSession) live->releaseSession(sessionId, kLocalAuthorizationV2SessionEndedReason);
      if (live->refreshRuntimeStatus) live->refreshRuntimeStatus();
    });
  };
}

// ---- actions ----

OwnerApprovalActions::OwnerApprovalActions(TokenStore& tokenStore, SecurityAuditStore& auditStore,
                                           std::shared_ptr<LocalAuthorizationV2SessionTracker> tracker,
                                           std::shared_ptr<OwnerApprovalContext> context, const Clock& clock)
    : tokenStore_(tokenStore),
      auditStore_(auditStore),
      tracker_(std::move(tracker)),
      context_(std::move(context)),
      clock_(clock),
      ledger_(tokenStore, clock) {}

std::optional<std::string> OwnerApprovalActions::storedPairingCode() const {
  if (context_) {
    if (auto code = context_->pairingCode()) return code;
  }
  auto stored = tokenStore_.read(VantrelTokenKey::localPairingCode);
  if (!stored) return std::nullopt;
  return *stored;
}

std::vector<ApprovalCredential> OwnerApprovalActions::currentApprovalCredentials() const {
  std::vector<ApprovalCredential> credentials;
  auto add = [&](CredentialKind kind, const std::optional<std::string>& secret) {
    if (!hasText(secret)) return;
    auto id = ledger_.credentialIdentity(kind, *secret);
    if (id) credentials.push_back({std::move(id).value(), kind});
  };
  add(CredentialKind::localPairingCode, storedPairingCode());
  if (auto secret = currentDirectAccessSecret(tokenStore_)) add(CredentialKind::directAccessSecret, *secret);
  if (auto owner = tokenStore_.read(VantrelTokenKey::accountOwnerId)) add(CredentialKind::accountOwner, *owner);
  credentials.push_back({std::string(kLegacyCredentialId), CredentialKind::legacyPin});
  return credentials;
}

std::set<std::string> OwnerApprovalActions::liveApprovalCredentialIdentities() const {
  std::set<std::string> ids;
  for (auto& credential : currentApprovalCredentials())
    if (credential.kind != CredentialKind::legacyPin) ids.insert(std::move(credential.id));
  return ids;
}

void OwnerApprovalActions::pruneApprovalBuckets() const {
  auto live = liveApprovalCredentialIdentities();
  if (live.empty()) return;
  (void)ledger_.pruneBuckets(live);
}

std::vector<PendingControllerSummary> OwnerApprovalActions::pendingControllerSummaries() const {
  std::vector<PendingControllerSummary> rows;
  for (const auto& credential : currentApprovalCredentials()) {
    const std::string kind(VantrelControllerApproval::displayName(credential.kind));
    for (const auto& record : ledger_.pendingControllers(credential.id))
      rows.push_back({credential.id, kind, record.fingerprint, record.firstSeenAt, record.firstSeenAddress});
  }
  return rows;
}

std::vector<ApprovedControllerSummary> OwnerApprovalActions::approvedControllerSummaries() const {
  std::vector<ApprovedControllerSummary> rows;
  for (const auto& credential : currentApprovalCredentials()) {
    const std::string kind(VantrelControllerApproval::displayName(credential.kind));
    for (const auto& record : ledger_.approvedControllers(credential.id))
      rows.push_back(
          {credential.id, kind, record.fingerprint, record.label, record.approvedAt.value_or(record.firstSeenAt)});
  }
  return rows;
}

bool OwnerApprovalActions::hasActiveSessions() const {
  if (context_ && context_->hasLocalSessions()) return true;
  if (tracker_ && !tracker_->isEmpty()) return true;
  return context_ && context_->isHostControlledExternally();
}

OwnerApprovalActions::Outcome OwnerApprovalActions::requireNoActiveSessions() const {
  if (hasActiveSessions()) return Unexpected{failureOf(ControllerApprovalActionError::sessionActive)};
  return {};
}

void OwnerApprovalActions::notifyApprovalsChange() const {
  if (context_) context_->onControllerApprovalsChange();
}

OwnerApprovalActions::Outcome OwnerApprovalActions::perform(Action action, std::string_view credentialId,
                                                            std::string_view fingerprint,
                                                            std::optional<std::string> label) {
  if (auto ready = requireNoActiveSessions(); !ready) return ready;

  // Evaluated again under the ledger lock, so a session opened meanwhile
  // still blocks the change.
  VantrelControllerApproval::Precondition precondition = [this]() -> Status<VantrelControllerApprovalError> {
    if (hasActiveSessions())
      return Unexpected{VantrelControllerApprovalError::caller(std::string(kSessionActiveDescription),
                                                               ControllerApprovalActionError::sessionActive)};
    return {};
  };

  Result<bool, VantrelControllerApprovalError> changed = false;
  const OwnerEvent* event = nullptr;
  switch (action) {
    case Action::approve:
      changed = ledger_.approve(credentialId, fingerprint, std::move(label), clock_.wallNow(), precondition);
      event = &kApproveEvent;
      break;
    case Action::refuse:
      changed = ledger_.refuse(credentialId, fingerprint, precondition);
      event = &kRefuseEvent;
      break;
    case Action::revoke:
      changed = ledger_.revoke(credentialId, fingerprint, precondition);
      event = &kRevokeEvent;
      break;
  }
  if (!changed) {
    if (isSessionActiveError(changed.error()))
      return Unexpected{failureOf(ControllerApprovalActionError::sessionActive)};
    return Unexpected{
        ControllerApprovalActionFailure{ControllerApprovalActionError::ledgerUnreadable, changed.error()}};
  }
  if (!*changed) return Unexpected{failureOf(ControllerApprovalActionError::notFound)};

  if (action == Action::approve) pruneApprovalBuckets();
  std::string detail = std::string(event->detailPrefix) + std::string(fingerprint) + std::string(event->detailSuffix);
  auditStore_.record(securityAudit::fixedAddress::kMacMenu, securityAudit::route::kMacAgent, "POST", event->path,
                     event->outcome, std::move(detail));
  notifyApprovalsChange();
  return {};
}

OwnerApprovalActions::Outcome OwnerApprovalActions::approveControllerKey(std::string_view credentialId,
                                                                         std::string_view fingerprint,
                                                                         std::optional<std::string> label) {
  return perform(Action::approve, credentialId, fingerprint, std::move(label));
}

OwnerApprovalActions::Outcome OwnerApprovalActions::refuseControllerKey(std::string_view credentialId,
                                                                        std::string_view fingerprint) {
  return perform(Action::refuse, credentialId, fingerprint, std::nullopt);
}

OwnerApprovalActions::Outcome OwnerApprovalActions::revokeControllerKey(std::string_view credentialId,
                                                                        std::string_view fingerprint) {
  return perform(Action::revoke, credentialId, fingerprint, std::nullopt);
}

Result<std::size_t, ControllerApprovalActionFailure> OwnerApprovalActions::refuseAllPendingControllers() {
  if (auto ready = requireNoActiveSessions(); !ready) return Unexpected{ready.error()};
  std::size_t refused = 0;
  for (const auto& summary : pendingControllerSummaries()) {
    auto outcome = refuseControllerKey(summary.credentialId, summary.fingerprint);
    if (outcome) {
      ++refused;
    } else if (outcome.error().kind != ControllerApprovalActionError::notFound) {
      return Unexpected{outcome.error()};
    }
  }
  return refused;
}

std::size_t OwnerApprovalActions::importLegacyControllerKeys() {
  std::set<std::string> keys;
  if (auto pinned = tokenStore_.read(VantrelTokenKey::pinnedControllerPublicKeys); pinned && *pinned) {
    if (auto decoded = json::decode<std::map<std::string, std::string>>(**pinned))
      for (auto& [peer, key] : *decoded) keys.insert(std::move(key));
  }
  if (auto enrolled = tokenStore_.read(VantrelTokenKey::enrolledControllerPublicKeys); enrolled && *enrolled) {
    if (auto decoded = json::decode<std::map<std::string, std::vector<std::string>>>(**enrolled))
      for (auto& [name, list] : *decoded)
        for (auto& key : list) keys.insert(std::move(key));
  }
  if (keys.empty()) return 0;

  auto imported = ledger_.importLegacyPins(std::vector<std::string>(keys.begin(), keys.end()), clock_.wallNow());
  if (!imported || *imported == 0) return 0;
  auditStore_.record(
      securityAudit::fixedAddress::kMacAgent, securityAudit::route::kMacAgent, "POST", kImportPath,
      securityAudit::outcome::kControllerKeyLegacyImport,
      "Carried " + std::to_string(*imported) + " previously trusted controller key(s) forward as approved.");
  notifyApprovalsChange();
  return *imported;
}

bool OwnerApprovalActions::revokeAllControllerApprovals() {
  const bool cleared = ledger_.revokeAll().ok();
  notifyApprovalsChange();
  return cleared;
}

void OwnerApprovalActions::controllerApprovalPending(const ControllerApprovalPendingEvent& event) {
  auditStore_.record(event.firstSeenAddress, securityAudit::route::kLocalNetworkV2, "POST", kPendingPath,
                     securityAudit::outcome::kControllerKeyPendingApproval,
                     "Controller key " + event.fingerprint + " is waiting for owner approval on this account.",
                     event.controllerId);
  notifyApprovalsChange();
}

std::function<void(ControllerApprovalPendingEvent)> OwnerApprovalActions::makeApprovalObserver(
    std::weak_ptr<OwnerApprovalActions> actions, MainExecutor& main) {
  return [actions = std::move(actions), &main](ControllerApprovalPendingEvent event) {
    main.post([actions, event = std::move(event)]() {
      if (auto live = actions.lock()) live->controllerApprovalPending(event);
    });
  };
}

}  // namespace vantrel

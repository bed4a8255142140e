#include "core/approval/ControllerApproval.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>

#include "core/approval/KeyFingerprint.h"
#include "core/encoding/Base64.h"
#include "core/identity/Digest.h"
#include "core/util/ISO8601.h"

namespace vantrel {

namespace {

using Error = VantrelControllerApprovalError;
using Buckets = VantrelControllerApproval::Buckets;
using Bucket = VantrelControllerApproval::Bucket;
using Record = VantrelControllerRecord;
using LedgerUnreadableError = VantrelControllerApproval::LedgerUnreadableError;

constexpr std::size_t kSaltSize = 32;
constexpr std::size_t kBucketIdDigestBytes = 12;

std::mutex& ledgerMutex() {
  static std::mutex lock;
  return lock;
}

// Marks the thread that holds the ledger lock. The lock is not re-entrant, and
// code run under it (the operation of requireApprovedController, the owner
// actions' preconditions) may by mistake call another ledger change. Rather
// than hang forever on our own lock, such a call fails at once with
// ReentrantLedgerLockError: the outer operation then fails with that error,
// so the caller sees a clear programming error and nothing is half-written.
thread_local bool tHoldsLedgerLock = false;

template <class Body>
auto withLedgerLock(Body&& body) -> decltype(body()) {
  if (tHoldsLedgerLock) return Unexpected{Error(VantrelControllerApproval::ReentrantLedgerLockError{})};
  std::lock_guard lock(ledgerMutex());
  tHoldsLedgerLock = true;
  struct Release {
    ~Release() { tHoldsLedgerLock = false; }
  } release;
  return body();
}

struct Latch {
  std::mutex lock;
  bool set = false;
};

Latch& unreadableLatch() {
  static Latch latch;
  return latch;
}

void setLatch(bool value) {
  std::lock_guard lock(unreadableLatch().lock);
  unreadableLatch().set = value;
}

const Bucket& emptyBucket() {
  static const Bucket empty;
  return empty;
}

const Bucket& bucketOrEmpty(const Buckets& buckets, std::string_view id) {
  auto found = buckets.find(std::string(id));
  return found == buckets.end() ? emptyBucket() : found->second;
}

bool holdsKey(const std::vector<Record>& records, std::string_view key) {
  return std::any_of(records.begin(), records.end(), [&](const Record& r) { return r.publicKey == key; });
}

// Every decision reads the ledger, and its text changes only when the owner
// or an admission changes it: the last text parsed and its buckets are kept,
// so an unchanged text is not parsed again.
struct ParsedLedger {
  std::mutex lock;
  std::string text;
  Buckets buckets;
};

ParsedLedger& lastParsedLedger() {
  static ParsedLedger parsed;
  return parsed;
}

Status<Error> runPrecondition(const VantrelControllerApproval::Precondition& precondition) {
  if (!precondition) return {};
  return precondition();
}

}  // namespace

// ---- records ----

VantrelControllerRecord VantrelControllerRecord::fromJSON(const json::ObjectReader& r) {
  return {
      r.required<std::string>("publicKey"),   r.required<std::string>("fingerprint"),
      r.required<std::string>("firstSeenAt"), r.required<std::string>("firstSeenAddress"),
      r.optional<std::string>("approvedAt"),  r.optional<std::string>("label"),
  };
}

void VantrelControllerRecord::toJSON(const json::ObjectWriter& w) const {
  w.put("publicKey", publicKey);
  w.put("fingerprint", fingerprint);
  w.put("firstSeenAt", firstSeenAt);
  w.put("firstSeenAddress", firstSeenAddress);
  w.put("approvedAt", approvedAt);
  w.put("label", label);
}

VantrelControllerApproval::Bucket VantrelControllerApproval::Bucket::fromJSON(const json::ObjectReader& r) {
  return {
      r.required<std::vector<Record>>("approved"),
      r.required<std::vector<Record>>("pending"),
      r.required<std::vector<Record>>("revoked"),
  };
}

void VantrelControllerApproval::Bucket::toJSON(const json::ObjectWriter& w) const {
  w.put("approved", approved);
  w.put("pending", pending);
  w.put("revoked", revoked);
}

VantrelControllerApproval::Ledger VantrelControllerApproval::Ledger::fromJSON(const json::ObjectReader& r) {
  return {r.required<Buckets>("buckets")};
}

void VantrelControllerApproval::Ledger::toJSON(const json::ObjectWriter& w) const { w.put("buckets", buckets); }

// ---- decisions and errors ----

std::optional<std::string> VantrelControllerApprovalDecision::fingerprint() const {
  if (kind_ == Kind::ledgerUnreadable) return std::nullopt;
  return fingerprint_;
}

std::optional<std::string_view> VantrelControllerApprovalDecision::reason() const {
  switch (kind_) {
    case Kind::approved: return std::nullopt;
    case Kind::awaitingOwnerApproval: return "controller_key_awaiting_owner_approval";
    case Kind::unknown:
    case Kind::refused: return "controller_key_refused";
    case Kind::queueFull: return "controller_approval_queue_full";
    case Kind::ledgerUnreadable: return "controller_approvals_unreadable";
  }
  return std::nullopt;
}

std::string VantrelControllerApprovalError::description() const {
  return std::visit(
      [](const auto& error) -> std::string {
        using T = std::decay_t<decltype(error)>;
        if constexpr (std::is_same_v<T, VantrelControllerApproval::LedgerUnreadableError>)
          return "The controller approval ledger is locked down or cannot be read.";
        else if constexpr (std::is_same_v<T, VantrelControllerApproval::ReentrantLedgerLockError>)
          return "A controller approval change was attempted while this thread already holds the approval "
                 "ledger lock.";
        else if constexpr (std::is_same_v<T, VantrelControllerApproval::CallerError>)
          return error.description;
        else if constexpr (std::is_same_v<T, VantrelKeyPinningError> || std::is_same_v<T, TokenStoreError>)
          return error.description();
        else
          return error.what();
      },
      cause_);
}

// ---- credential kinds ----

namespace {
struct KindNames {
  VantrelControllerApproval::CredentialKind kind;
  std::string_view raw;
  std::string_view display;
};
constexpr std::array<KindNames, 4> kKindNames{{
    {VantrelControllerApproval::CredentialKind::localPairingCode, "localPairingCode", "local pairing code"},
    {VantrelControllerApproval::CredentialKind::directAccessSecret, "directAccessSecret", "direct-access secret"},
    {VantrelControllerApproval::CredentialKind::accountOwner, "accountOwner", "account"},
    {VantrelControllerApproval::CredentialKind::legacyPin, "legacyPin", "pre-approval pin"},
}};
}  // namespace

std::string_view VantrelControllerApproval::rawValue(CredentialKind kind) {
  return kKindNames[static_cast<std::size_t>(kind)].raw;
}

std::string_view VantrelControllerApproval::displayName(CredentialKind kind) {
  return kKindNames[static_cast<std::size_t>(kind)].display;
}

std::optional<VantrelControllerApproval::CredentialKind> VantrelControllerApproval::credentialKindFromRawValue(
    std::string_view text) {
  for (const auto& names : kKindNames)
    if (names.raw == text) return names.kind;
  return std::nullopt;
}

// ---- ledger ----

std::string VantrelControllerApproval::fingerprint(std::string_view keyText) { return keyFingerprint(keyText); }

std::optional<std::string> VantrelControllerApproval::trimmedPublicKey(std::optional<std::string_view> key) {
  return trimmedKeyText(key);
}

Result<Bytes, Error> VantrelControllerApproval::loadOrCreateSalt() const {
  auto stored = store_->read(VantrelTokenKey::credentialIdentitySalt);
  if (!stored) return Unexpected{stored.error()};
  if (*stored) {
    auto decoded = dataFromBase64(**stored);
    if (decoded && decoded->size() == kSaltSize) return std::move(*decoded);
  }
  // secureRandomBytes aborts the process rather than hand back weak bytes.
  Bytes salt = secureRandomBytes(kSaltSize);
  auto written = store_->write(base64EncodedString(salt), VantrelTokenKey::credentialIdentitySalt);
  if (!written) return Unexpected{written.error()};
  return salt;
}

Result<std::string, Error> VantrelControllerApproval::credentialIdentity(CredentialKind kind,
                                                                         std::string_view secret) const {
  auto salt = withLedgerLock([&] { return loadOrCreateSalt(); });
  if (!salt) return Unexpected{salt.error()};
  std::string message = std::string(rawValue(kind)) + ":" + std::string(secret);
  auto code = hmacSHA256(*salt, message);
  return std::string(rawValue(kind)) + "-" + hexString(code.data(), kBucketIdDigestBytes);
}

Result<Buckets, Error> VantrelControllerApproval::loadLedger() const {
  auto stored = store_->read(VantrelTokenKey::controllerApprovals);
  if (!stored) return Unexpected{stored.error()};
  if (!*stored || (*stored)->empty()) return Buckets{};
  ParsedLedger& last = lastParsedLedger();
  {
    std::lock_guard lock(last.lock);
    if (!last.text.empty() && last.text == **stored) return last.buckets;
  }
  // Text that is not UTF-8 is refused by the parser, as a decoding error.
  auto ledger = json::decode<Ledger>(**stored);
  if (!ledger) return Unexpected{ledger.error()};
  std::lock_guard lock(last.lock);
  last.text = std::move(**stored);
  last.buckets = ledger->buckets;
  return std::move(ledger->buckets);
}

Status<Error> VantrelControllerApproval::saveLedger(const Buckets& buckets) const {
  auto text = json::encode(Ledger{buckets});
  if (!text) return Unexpected{text.error()};
  auto written = store_->write(*text, VantrelTokenKey::controllerApprovals);
  if (!written) return Unexpected{written.error()};
  return {};
}

bool VantrelControllerApproval::unreadableLatchIsSet() {
  std::lock_guard lock(unreadableLatch().lock);
  return unreadableLatch().set;
}

Result<Buckets, Error> VantrelControllerApproval::guard() const {
  if (unreadableLatchIsSet()) return Unexpected{LedgerUnreadableError{}};
  auto marker = store_->read(VantrelTokenKey::controllerApprovalLockdown);
  if (!marker) return Unexpected{marker.error()};
  if (*marker) return Unexpected{LedgerUnreadableError{}};
  return loadLedger();
}

std::optional<Error> VantrelControllerApproval::unreadableReason() const {
  auto buckets = guard();
  if (buckets) return std::nullopt;
  return buckets.error();
}

std::vector<Record> VantrelControllerApproval::list(std::string_view bucketId,
                                                    std::vector<Record> Bucket::*which) const {
  auto buckets = guard();
  if (!buckets) return {};
  return bucketOrEmpty(*buckets, bucketId).*which;
}

std::vector<Record> VantrelControllerApproval::approvedControllers(std::string_view bucketId) const {
  return list(bucketId, &Bucket::approved);
}

std::vector<Record> VantrelControllerApproval::pendingControllers(std::string_view bucketId) const {
  return list(bucketId, &Bucket::pending);
}

std::vector<Record> VantrelControllerApproval::revokedControllers(std::string_view bucketId) const {
  return list(bucketId, &Bucket::revoked);
}

Status<Error> VantrelControllerApproval::pruneBuckets(const std::set<std::string>& liveIds) const {
  return withLedgerLock([&]() -> Status<Error> {
    auto buckets = guard();
    if (!buckets) return Unexpected{buckets.error()};
    std::set<std::string> live = liveIds;
    live.insert(std::string(legacyImportedCredentialId));
    std::size_t before = buckets->size();
    std::erase_if(*buckets, [&](const auto& entry) { return !live.contains(entry.first); });
    if (buckets->size() == before) return {};
    return saveLedger(*buckets);
  });
}

Status<Error> VantrelControllerApproval::removeBucket(std::string_view bucketId) const {
  return withLedgerLock([&]() -> Status<Error> {
    auto buckets = guard();
    if (!buckets) return Unexpected{buckets.error()};
    if (buckets->erase(std::string(bucketId)) == 0) return {};
    return saveLedger(*buckets);
  });
}

Status<Error> VantrelControllerApproval::revokeAll() const {
  return withLedgerLock([&]() -> Status<Error> {
    setLatch(true);

    bool markerSet = false;
    if (store_->write("1", VantrelTokenKey::controllerApprovalLockdown)) {
      auto readBack = store_->read(VantrelTokenKey::controllerApprovalLockdown);
      markerSet = readBack && readBack->has_value();
    }

    if (auto saved = saveLedger({}); !saved) return saved;
    auto reloaded = loadLedger();
    if (!reloaded) return Unexpected{reloaded.error()};
    if (!reloaded->empty()) return Unexpected{LedgerUnreadableError{}};

    auto removed = store_->remove(VantrelTokenKey::controllerApprovalLockdown);
    if (!removed && markerSet) return Unexpected{removed.error()};

    auto marker = store_->read(VantrelTokenKey::controllerApprovalLockdown);
    if (!marker) return Unexpected{marker.error()};
    if (*marker) return Unexpected{LedgerUnreadableError{}};

    setLatch(false);
    return {};
  });
}

// ---- admission and owner approval ----

VantrelControllerApprovalDecision VantrelControllerApproval::evaluate(const Buckets& buckets,
                                                                      std::string_view credentialId,
                                                                      std::string_view trimmedKey,
                                                                      const std::string& fingerprint) {
  const Bucket& bucket = bucketOrEmpty(buckets, credentialId);
  const Bucket& legacy = bucketOrEmpty(buckets, legacyImportedCredentialId);
  if (holdsKey(bucket.revoked, trimmedKey) || holdsKey(legacy.revoked, trimmedKey))
    return VantrelControllerApprovalDecision::refused(fingerprint);
  if (holdsKey(bucket.approved, trimmedKey) || holdsKey(legacy.approved, trimmedKey))
    return VantrelControllerApprovalDecision::approved(fingerprint);
  if (holdsKey(bucket.pending, trimmedKey))
    return VantrelControllerApprovalDecision::awaitingOwnerApproval(fingerprint);
  return VantrelControllerApprovalDecision::unknown(fingerprint);
}

Result<VantrelControllerApprovalDecision, Error> VantrelControllerApproval::decision(std::string_view credentialId,
                                                                                     std::string_view key) const {
  auto trimmed = trimmedPublicKey(key);
  if (!trimmed) return Unexpected{VantrelKeyPinningError::missingPublicKey(std::string(credentialId))};
  std::string f = fingerprint(*trimmed);
  auto buckets = guard();
  if (!buckets) return VantrelControllerApprovalDecision::ledgerUnreadable();
  return evaluate(*buckets, credentialId, *trimmed, f);
}

Result<VantrelControllerApproval::Admission, Error> VantrelControllerApproval::admit(std::string_view credentialId,
                                                                                     std::string_view key,
                                                                                     std::string_view address,
                                                                                     WallTime time) const {
  auto trimmed = trimmedPublicKey(key);
  if (!trimmed) return Unexpected{VantrelKeyPinningError::missingPublicKey(std::string(credentialId))};
  std::string f = fingerprint(*trimmed);
  return withLedgerLock([&]() -> Result<Admission, Error> {
    auto buckets = guard();
    if (!buckets) return Admission{VantrelControllerApprovalDecision::ledgerUnreadable(), false};
    auto evaluated = evaluate(*buckets, credentialId, *trimmed, f);
    if (evaluated.kind() != VantrelControllerApprovalDecision::Kind::unknown) return Admission{evaluated, false};
    Bucket bucket = bucketOrEmpty(*buckets, credentialId);
    if (bucket.pending.size() >= maxPendingPerBucket)
      return Admission{VantrelControllerApprovalDecision::queueFull(f), false};
    bucket.pending.push_back(Record{*trimmed, f, VantrelISO8601::format(time), std::string(address), {}, {}});
    (*buckets)[std::string(credentialId)] = std::move(bucket);
    if (auto saved = saveLedger(*buckets); !saved) return Unexpected{saved.error()};
    return Admission{VantrelControllerApprovalDecision::awaitingOwnerApproval(f), true};
  });
}

Result<VantrelControllerApproval::Admission, Error> VantrelControllerApproval::admit(std::string_view credentialId,
                                                                                     std::string_view key,
                                                                                     std::string_view address) const {
  return admit(credentialId, key, address, clock_->wallNow());
}

Result<bool, Error> VantrelControllerApproval::runIfApproved(std::string_view credentialId, std::string_view key,
                                                             const std::function<Status<Error>()>& operation) const {
  auto trimmed = trimmedPublicKey(key);
  if (!trimmed) return Unexpected{VantrelKeyPinningError::missingPublicKey(std::string(credentialId))};
  std::string f = fingerprint(*trimmed);
  return withLedgerLock([&]() -> Result<bool, Error> {
    auto buckets = guard();
    if (!buckets) return false;
    if (evaluate(*buckets, credentialId, *trimmed, f).kind() != VantrelControllerApprovalDecision::Kind::approved)
      return false;
    if (auto ran = operation(); !ran) return Unexpected{ran.error()};
    return true;
  });
}

Result<bool, Error> VantrelControllerApproval::approve(std::string_view credentialId, std::string_view fingerprint,
                                                       std::optional<std::string> label, WallTime time,
                                                       const Precondition& precondition) const {
  return withLedgerLock([&]() -> Result<bool, Error> {
    if (auto checked = runPrecondition(precondition); !checked) return Unexpected{checked.error()};
    auto buckets = guard();
    if (!buckets) return Unexpected{buckets.error()};
    auto found = buckets->find(std::string(credentialId));
    if (found == buckets->end()) return false;
    Bucket& bucket = found->second;
    auto record = std::find_if(bucket.pending.begin(), bucket.pending.end(),
                               [&](const Record& r) { return r.fingerprint == fingerprint; });
    if (record == bucket.pending.end()) return false;
    if (bucket.approved.size() >= maxApprovedPerBucket) return false;
    Record approved = *record;
    bucket.pending.erase(record);
    approved.approvedAt = VantrelISO8601::format(time);
    approved.label = std::move(label);
    bucket.approved.push_back(std::move(approved));
    if (auto saved = saveLedger(*buckets); !saved) return Unexpected{saved.error()};
    return true;
  });
}

Result<bool, Error> VantrelControllerApproval::approve(std::string_view credentialId, std::string_view fingerprint,
                                                       std::optional<std::string> label,
                                                       const Precondition& precondition) const {
  return approve(credentialId, fingerprint, std::move(label), clock_->wallNow(), precondition);
}

Result<bool, Error> VantrelControllerApproval::moveToRevoked(std::string_view credentialId,
                                                             std::string_view fingerprint,
                                                             std::vector<Record> Bucket::*from,
                                                             const Precondition& precondition) const {
  return withLedgerLock([&]() -> Result<bool, Error> {
    if (auto checked = runPrecondition(precondition); !checked) return Unexpected{checked.error()};
    auto buckets = guard();
    if (!buckets) return Unexpected{buckets.error()};
    auto found = buckets->find(std::string(credentialId));
    if (found == buckets->end()) return false;
    Bucket& bucket = found->second;
    auto& source = bucket.*from;
    auto record =
        std::find_if(source.begin(), source.end(), [&](const Record& r) { return r.fingerprint == fingerprint; });
    if (record == source.end()) return false;
    bucket.revoked.push_back(*record);
    source.erase(record);
    if (bucket.revoked.size() > maxRevokedPerBucket) {
      auto excess = static_cast<std::ptrdiff_t>(bucket.revoked.size() - maxRevokedPerBucket);
      bucket.revoked.erase(bucket.revoked.begin(), bucket.revoked.begin() + excess);
    }
    if (auto saved = saveLedger(*buckets); !saved) return Unexpected{saved.error()};
    return true;
  });
}

Result<bool, Error> VantrelControllerApproval::refuse(std::string_view credentialId, std::string_view fingerprint,
                                                      const Precondition& precondition) const {
  return moveToRevoked(credentialId, fingerprint, &Bucket::pending, precondition);
}

Result<bool, Error> VantrelControllerApproval::revoke(std::string_view credentialId, std::string_view fingerprint,
                                                      const Precondition& precondition) const {
  return moveToRevoked(credentialId, fingerprint, &Bucket::approved, precondition);
}

Result<bool, Error> VantrelControllerApproval::forgetRevoked(std::string_view credentialId,
                                                             std::string_view fingerprint) const {
  return withLedgerLock([&]() -> Result<bool, Error> {
    auto buckets = guard();
    if (!buckets) return Unexpected{buckets.error()};
    auto found = buckets->find(std::string(credentialId));
    if (found == buckets->end()) return false;
    if (std::erase_if(found->second.revoked, [&](const Record& r) { return r.fingerprint == fingerprint; }) == 0)
      return false;
    if (auto saved = saveLedger(*buckets); !saved) return Unexpected{saved.error()};
    return true;
  });
}

Result<std::size_t, Error> VantrelControllerApproval::importLegacyPins(const std::vector<std::string>& keys,
                                                                       WallTime time) const {
  return withLedgerLock([&]() -> Result<std::size_t, Error> {
    auto buckets = guard();
    if (!buckets) return Unexpected{buckets.error()};
    Bucket legacy = bucketOrEmpty(*buckets, legacyImportedCredentialId);
    std::string now = VantrelISO8601::format(time);
    std::size_t imported = 0;
    for (const auto& key : keys) {
      auto trimmed = trimmedPublicKey(key);
      if (!trimmed || holdsKey(legacy.approved, *trimmed) || holdsKey(legacy.revoked, *trimmed)) continue;
      legacy.approved.push_back(
          Record{*trimmed, fingerprint(*trimmed), now, "unknown", now, std::string(legacyImportLabel)});
      ++imported;
    }
    if (imported == 0) return std::size_t{0};
    (*buckets)[std::string(legacyImportedCredentialId)] = std::move(legacy);
    if (auto saved = saveLedger(*buckets); !saved) return Unexpected{saved.error()};
    return imported;
  });
}

Result<std::size_t, Error> VantrelControllerApproval::importLegacyPins(const std::vector<std::string>& keys) const {
  return importLegacyPins(keys, clock_->wallNow());
}

}  // namespace vantrel

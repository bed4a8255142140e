#include "agent/account/NativeAccountTransitionStorage.h"

#include "core/util/Text.h"

namespace vantrel {
namespace {

using Record = PersistedNativeAccountSessionTransition;
using Phase = Record::Phase;

constexpr std::pair<Phase, std::string_view> kPhases[] = {
    {Phase::preparing, "preparing"},
    {Phase::prepared, "prepared"},
    {Phase::committing, "committing"},
    {Phase::authorizationReconciled, "authorizationReconciled"},
};

Unexpected<NativeAccountTransitionError> refused() {
  return Unexpected<NativeAccountTransitionError>{VantrelLocalAuthorizationError::authorizationFailed};
}

template <class E>
Unexpected<NativeAccountTransitionError> passed(E error) {
  return Unexpected<NativeAccountTransitionError>{NativeAccountTransitionError(std::move(error))};
}

}  // namespace

std::string_view Record::rawValue(Phase phase) {
  for (const auto& [value, text] : kPhases) {
    if (value == phase) return text;
  }
  return "preparing";
}

std::optional<Phase> Record::phaseFromRawValue(std::string_view text) {
  for (const auto& [value, raw] : kPhases) {
    if (raw == text) return value;
  }
  return std::nullopt;
}

Record Record::fromJSON(const json::ObjectReader& r) {
  Record record;
  record.version = r.required<std::int64_t>("version");
  record.id = r.required<std::string>("id");
  json::ValueReader phaseReader = r.at("phase");
  auto parsed = phaseFromRawValue(phaseReader.string());
  if (!parsed) phaseReader.corrupted("unknown transition phase");
  record.phase = *parsed;
  record.previousOwnerId = r.optional<std::string>("previousOwnerId");
  record.previousAccessToken = r.optional<std::string>("previousAccessToken");
  record.incomingOwnerId = r.optional<std::string>("incomingOwnerId");
  record.incomingAccessToken = r.optional<std::string>("incomingAccessToken");
  return record;
}

void Record::toJSON(const json::ObjectWriter& w) const {
  w.put("version", version);
  w.put("id", id);
  w.put("phase", std::string(rawValue(phase)));
  w.put("previousOwnerId", previousOwnerId);
  w.put("previousAccessToken", previousAccessToken);
  w.put("incomingOwnerId", incomingOwnerId);
  w.put("incomingAccessToken", incomingAccessToken);
}

NativeAccountTransitionStorage::NativeAccountTransitionStorage(TokenStore& tokenStore, const Clock& clock)
    : tokenStore_(tokenStore), approval_(tokenStore, clock) {}

NativeAccountTransitionResult<std::optional<std::string>> NativeAccountTransitionStorage::readValue(
    VantrelTokenKey key) {
  auto value = tokenStore_.read(key);
  if (!value) return passed(value.error());
  return *value;
}

NativeAccountTransitionResult<std::optional<std::string>> NativeAccountTransitionStorage::normalized(
    VantrelTokenKey key) {
  auto value = readValue(key);
  if (!value) return Unexpected{value.error()};
  if (!*value) return std::optional<std::string>();
  std::string trimmed(trimmedWhitespaceAndNewlines(**value));
  if (trimmed.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(trimmed));
}

NativeAccountTransitionResult<std::optional<std::string>> NativeAccountTransitionStorage::normalizedValue(
    VantrelTokenKey key) {
  std::lock_guard guard(lock_);
  return normalized(key);
}

NativeAccountTransitionResult<std::monostate> NativeAccountTransitionStorage::writeAndVerify(VantrelTokenKey key,
                                                                                             const std::string& value) {
  if (auto written = tokenStore_.write(value, key); !written) return passed(written.error());
  auto back = readValue(key);
  if (!back) return Unexpected{back.error()};
  if (*back != value) return refused();
  return std::monostate{};
}

NativeAccountTransitionResult<std::monostate> NativeAccountTransitionStorage::removeAndVerify(VantrelTokenKey key) {
  if (auto removed = tokenStore_.remove(key); !removed) return passed(removed.error());
  auto back = readValue(key);
  if (!back) return Unexpected{back.error()};
  if (*back) return refused();
  return std::monostate{};
}

NativeAccountTransitionResult<std::pair<std::optional<std::string>, std::optional<std::string>>>
NativeAccountTransitionStorage::currentAccount() {
  auto owner = normalized(VantrelTokenKey::accountOwnerId);
  if (!owner) return Unexpected{owner.error()};
  auto token = normalized(VantrelTokenKey::authSessionToken);
  if (!token) return Unexpected{token.error()};
  if (owner->has_value() != token->has_value()) return refused();
  return std::pair{*owner, *token};
}

NativeAccountTransitionResult<std::monostate> NativeAccountTransitionStorage::saveRecord(const Record& record) {
  auto text = json::encode(record);
  if (!text) return refused();
  return writeAndVerify(VantrelTokenKey::nativeAccountSessionTransition, *text);
}

NativeAccountTransitionResult<std::optional<Record>> NativeAccountTransitionStorage::load() {
  std::lock_guard guard(lock_);
  auto stored = readValue(VantrelTokenKey::nativeAccountSessionTransition);
  if (!stored) return Unexpected{stored.error()};
  if (!*stored) return std::optional<Record>();
  auto record = json::decode<Record>(**stored);
  if (!record || record->version != 1) return refused();

  auto owner = readValue(VantrelTokenKey::accountOwnerId);
  if (!owner) return Unexpected{owner.error()};
  auto token = readValue(VantrelTokenKey::authSessionToken);
  if (!token) return Unexpected{token.error()};
  bool matches = false;
  if (!record->incomingOwnerId && !record->incomingAccessToken) {
    matches = !*owner && !*token;
  } else if (record->incomingOwnerId && record->incomingAccessToken) {
    matches = *owner == record->incomingOwnerId && *token == record->incomingAccessToken;
  }
  if (record->phase == Phase::authorizationReconciled && matches) {
    // Finished before the process stopped: only the record was left.
    if (auto removed = removeAndVerify(VantrelTokenKey::nativeAccountSessionTransition); !removed) {
      return Unexpected{removed.error()};
    }
    return std::optional<Record>();
  }
  return std::optional<Record>(std::move(*record));
}

NativeAccountTransitionResult<std::monostate> NativeAccountTransitionStorage::save(const Record& record) {
  std::lock_guard guard(lock_);
  return saveRecord(record);
}

NativeAccountTransitionResult<Record> NativeAccountTransitionStorage::advanceFromPreparing(const Record& record) {
  std::lock_guard guard(lock_);
  if (record.phase != Phase::preparing) return record;
  auto account = currentAccount();
  if (!account) return Unexpected{account.error()};
  Record next{1, record.id, Phase::prepared, account->first, account->second, std::nullopt, std::nullopt};
  if (auto saved = saveRecord(next); !saved) return Unexpected{saved.error()};
  return next;
}

NativeAccountTransitionResult<Record> NativeAccountTransitionStorage::refreshPreviousCredentials(const Record& record) {
  std::lock_guard guard(lock_);
  if (record.phase != Phase::prepared || record.previousOwnerId || record.previousAccessToken) return record;
  auto account = currentAccount();
  if (!account) return Unexpected{account.error()};
  if (!account->first) return record;
  Record next{1, record.id, Phase::prepared, account->first, account->second, std::nullopt, std::nullopt};
  if (auto saved = saveRecord(next); !saved) return Unexpected{saved.error()};
  return next;
}

NativeAccountTransitionResult<std::monostate> NativeAccountTransitionStorage::discard(const Record& record) {
  std::lock_guard guard(lock_);
  if (!record.previousOwnerId || !record.previousAccessToken) {
    if (auto r = tokenStore_.remove(VantrelTokenKey::accountOwnerId); !r) return passed(r.error());
    if (auto r = tokenStore_.remove(VantrelTokenKey::authSessionToken); !r) return passed(r.error());
    for (VantrelTokenKey key : {VantrelTokenKey::accountOwnerId, VantrelTokenKey::authSessionToken}) {
      auto back = readValue(key);
      if (!back) return Unexpected{back.error()};
      if (*back) return refused();
    }
  } else {
    if (auto r = tokenStore_.write(*record.previousOwnerId, VantrelTokenKey::accountOwnerId); !r) {
      return passed(r.error());
    }
    if (auto r = tokenStore_.write(*record.previousAccessToken, VantrelTokenKey::authSessionToken); !r) {
      return passed(r.error());
    }
    auto owner = readValue(VantrelTokenKey::accountOwnerId);
    if (!owner) return Unexpected{owner.error()};
    if (*owner != record.previousOwnerId) return refused();
    auto token = readValue(VantrelTokenKey::authSessionToken);
    if (!token) return Unexpected{token.error()};
    if (*token != record.previousAccessToken) return refused();
  }
  return removeAndVerify(VantrelTokenKey::nativeAccountSessionTransition);
}

NativeAccountTransitionResult<std::monostate> NativeAccountTransitionStorage::deleteRecord() {
  std::lock_guard guard(lock_);
  return removeAndVerify(VantrelTokenKey::nativeAccountSessionTransition);
}

NativeAccountTransitionResult<std::monostate> NativeAccountTransitionStorage::storeIncomingCredentials(
    const std::string& ownerId, const std::string& accessToken) {
  std::lock_guard guard(lock_);
  if (auto r = writeAndVerify(VantrelTokenKey::accountOwnerId, ownerId); !r) return r;
  return writeAndVerify(VantrelTokenKey::authSessionToken, accessToken);
}

NativeAccountTransitionResult<std::optional<std::string>> NativeAccountTransitionStorage::clearForSignOut() {
  std::lock_guard guard(lock_);
  auto owner = normalized(VantrelTokenKey::accountOwnerId);
  if (!owner) return Unexpected{owner.error()};
  if (auto r = removeAndVerify(VantrelTokenKey::authSessionToken); !r) return Unexpected{r.error()};
  if (auto r = removeAndVerify(VantrelTokenKey::accountOwnerId); !r) return Unexpected{r.error()};
  return *owner;
}

NativeAccountTransitionResult<std::monostate> NativeAccountTransitionStorage::removeAccountOwnerApprovals(
    const std::set<std::string>& ownerIds) {
  std::lock_guard guard(lock_);
  for (const std::string& ownerId : ownerIds) {
    auto identity = approval_.credentialIdentity(VantrelControllerApproval::CredentialKind::accountOwner, ownerId);
    if (!identity) return passed(identity.error());
    if (auto removed = approval_.removeBucket(*identity); !removed) return passed(removed.error());
  }
  return std::monostate{};
}

NativeAccountTransitionResult<std::monostate> NativeAccountTransitionStorage::reconcileAccountOwnerApprovals(
    const std::optional<std::string>& ownerId) {
  std::lock_guard guard(lock_);
  using Kind = VantrelControllerApproval::CredentialKind;
  std::set<std::string> keep;
  auto add = [&](Kind kind, const std::string& secret) -> NativeAccountTransitionResult<std::monostate> {
    auto identity = approval_.credentialIdentity(kind, secret);
    if (!identity) return passed(identity.error());
    keep.insert(*identity);
    return std::monostate{};
  };
  if (ownerId) {
    if (auto r = add(Kind::accountOwner, *ownerId); !r) return r;
  }
  for (auto [key, kind] : {std::pair{VantrelTokenKey::localPairingCode, Kind::localPairingCode},
                           std::pair{VantrelTokenKey::directAccessSecret, Kind::directAccessSecret}}) {
    auto stored = readValue(key);
    if (!stored) return Unexpected{stored.error()};
    if (*stored && !(*stored)->empty()) {
      if (auto r = add(kind, **stored); !r) return r;
    }
  }
  if (auto pruned = approval_.pruneBuckets(keep); !pruned) return passed(pruned.error());
  return std::monostate{};
}

}  // namespace vantrel

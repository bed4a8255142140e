#include "core/storage/TokenStore.h"

#include <array>
#include <utility>

namespace vantrel {

namespace {

using enum VantrelTokenKey;

constexpr std::array<std::pair<VantrelTokenKey, std::string_view>, 28> kRawNames{{
    {ownerToken, "ownerToken"},
    {controllerToken, "controllerToken"},
    {authSessionToken, "authSessionToken"},
    {agentToken, "agentToken"},
    {devicePrivateKey, "devicePrivateKey"},
    {pinnedDevicePublicKeys, "pinnedDevicePublicKeys"},
    {pinnedControllerPublicKeys, "pinnedControllerPublicKeys"},
    {enrolledControllerPublicKeys, "enrolledControllerPublicKeys"},
    {enrolledLocalDeviceKeys, "enrolledLocalDeviceKeys"},
    {localPairingCode, "localPairingCode"},
    {directAccessSecret, "directAccessSecret"},
    {accountOwnerId, "accountOwnerId"},
    {nativeAccountSessionTransition, "nativeAccountSessionTransition"},
    {firstSessionReportedOwnerId, "firstSessionReportedOwnerId"},
    {nativeAccountInstallationId, "nativeAccountInstallationId"},
    {nativeAccountPendingLogin, "nativeAccountPendingLogin"},
    {controllerApprovals, "controllerApprovals"},
    {controllerApprovalLockdown, "controllerApprovalLockdown"},
    {credentialIdentitySalt, "credentialIdentitySalt"},
    {localAuthorizationV2ControllerId, "localAuthorizationV2ControllerId"},
    {localAuthorizationV2ProtocolFloor, "localAuthorizationV2ProtocolFloor"},
    {localAuthorizationV2State, "localAuthorizationV2State"},
    {localAuthorizationV2LegacyFences, "localAuthorizationV2LegacyFences"},
    {localAuthorizationV2LegacyFenceOverflow, "localAuthorizationV2LegacyFenceOverflow"},
    {consumedLocalPairingRequestNonces, "consumedLocalPairingRequestNonces"},
    {localFirstContactSeenHosts, "localFirstContactSeenHosts"},
    {directRouteTokenSecrets, "directRouteTokenSecrets"},
    {localPairingCodes, "localPairingCodes"},
}};

// The table above is indexed by the enumerator's value.
constexpr bool tableFollowsEnumOrder() {
  for (std::size_t i = 0; i < kRawNames.size(); ++i)
    if (static_cast<std::size_t>(kRawNames[i].first) != i) return false;
  return true;
}
static_assert(tableFollowsEnumOrder());

}  // namespace

std::string_view rawName(VantrelTokenKey key) { return kRawNames[static_cast<std::size_t>(key)].second; }

std::optional<VantrelTokenKey> tokenKeyFromRawName(std::string_view text) {
  for (const auto& [key, name] : kRawNames)
    if (name == text) return key;
  return std::nullopt;
}

TokenStoreError TokenStoreError::unexpectedStatus(std::int32_t status) {
  return TokenStoreError(Kind::unexpectedStatus, status, {}, 0);
}

TokenStoreError TokenStoreError::invalidData() { return TokenStoreError(Kind::invalidData, 0, {}, 0); }

TokenStoreError TokenStoreError::io(std::string message, int errorNumber) {
  return TokenStoreError(Kind::io, 0, std::move(message), errorNumber);
}

TokenStoreError TokenStoreError::unavailable(std::string message) {
  return TokenStoreError(Kind::unavailable, 0, std::move(message), 0);
}

TokenStoreError TokenStoreError::refusedInTestProcess(std::string message) {
  return TokenStoreError(Kind::refusedInTestProcess, 0, std::move(message), 0);
}

std::string TokenStoreError::description() const {
  switch (kind_) {
    case Kind::unexpectedStatus: return "Keychain operation failed with status " + std::to_string(status_) + ".";
    case Kind::invalidData: return "The stored keychain value is not valid UTF-8.";
    case Kind::io:
    case Kind::unavailable:
    case Kind::refusedInTestProcess: return message_;
  }
  return message_;
}

Result<std::optional<std::string>, TokenStoreError> MemoryTokenStore::read(VantrelTokenKey key) {
  std::lock_guard guard(lock_);
  auto found = values_.find(key);
  if (found == values_.end()) return std::optional<std::string>{};
  return std::optional<std::string>{found->second};
}

Status<TokenStoreError> MemoryTokenStore::write(std::string_view value, VantrelTokenKey key) {
  std::lock_guard guard(lock_);
  values_[key] = std::string(value);
  return {};
}

Status<TokenStoreError> MemoryTokenStore::remove(VantrelTokenKey key) {
  std::lock_guard guard(lock_);
  values_.erase(key);
  return {};
}

}  // namespace vantrel

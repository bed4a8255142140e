#pragma once
// What the host side of local authorization keeps across restarts: one state
// record and a protocol-floor sentinel, both compact JSON texts in the token
// store. The sentinel remembers the highest floor ever reached, so a lost,
// reset or rolled-back state can never lower it. Every failure to read, check
// or write either record is updateRequired.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/localauth/LocalAuthorizationV2.h"
#include "core/storage/TokenStore.h"
#include "core/util/Result.h"

namespace vantrel {

struct EnrolledController {
  std::string identityKey;
  std::string enrollmentId;
  std::string ownerId;

  friend bool operator==(const EnrolledController&, const EnrolledController&) = default;
};

struct HostPersistedState {
  static constexpr std::int64_t currentSchemaVersion = 1;
  static constexpr std::size_t maxControllers = 256;
  static constexpr std::size_t maxConsumedAssertions = 1024;
  static constexpr std::size_t maxEncodedBytes = 524288;

  std::int64_t schemaVersion = currentSchemaVersion;
  VantrelLocalAuthorizationRolloutMode rolloutMode = VantrelLocalAuthorizationRolloutMode::disabled;
  std::int64_t protocolFloor = 1;
  std::uint64_t epoch = 0;
  std::map<std::string, EnrolledController> controllers;
  // Assertion id → its expiry, seconds since 2001-01-01T00:00:00Z, kept as
  // stored so a rewrite reproduces it exactly.
  std::map<std::string, double> consumedAssertionExpiries;
  bool legacyPurgePending = false;

  // What a host with nothing stored starts from.
  static HostPersistedState defaultState() { return {}; }

  // Checked on every decode and before every write.
  bool isValid() const;

  friend bool operator==(const HostPersistedState&, const HostPersistedState&) = default;
};

struct DecodedHostPersistedState {
  HostPersistedState state;
  bool migratedLegacySchema = false;
};

struct LoadedHostPersistedState {
  HostPersistedState state;
  // The greater of the state's floor and the sentinel's.
  std::int64_t effectiveProtocolFloor = 1;
  // The stored text is in the legacy schema and must be rewritten.
  bool needsStateWrite = false;
};

// requireV2 goes with floor 2, every other mode with floor 1.
bool rolloutModeAgreesWithFloor(VantrelLocalAuthorizationRolloutMode mode, std::int64_t floor);

// The exact text rules of the stored state; absent when the text is refused.
// A text without "schemaVersion" is read as the legacy schema and migrated.
std::optional<DecodedHostPersistedState> decodeHostPersistedState(std::string_view text);
// Compact JSON with every object's keys sorted; absent for an invalid state
// or one whose text would exceed maxEncodedBytes.
std::optional<std::string> encodeHostPersistedState(const HostPersistedState& state);

// The sentinel's floor (1 or 2), or absent when the text is refused.
std::optional<std::int64_t> decodeProtocolFloorSentinel(std::string_view text);

// Reads sentinel and state, writes the sentinel when it is missing or lags
// the state. Never lowers the sentinel, never raises the state's own floor.
Result<LoadedHostPersistedState, VantrelLocalAuthorizationError> loadHostPersistedState(TokenStore& store);
// Nothing is stored on failure.
Status<VantrelLocalAuthorizationError> writeHostPersistedState(const HostPersistedState& state, TokenStore& store);
Status<VantrelLocalAuthorizationError> writeProtocolFloorSentinel(std::int64_t floor, TokenStore& store);
// Forgets controllers and consumed assertions and starts a new epoch; the
// sentinel is untouched. authorizationFailed at the largest epoch (nothing
// written), updateRequired when the write fails.
Result<HostPersistedState, VantrelLocalAuthorizationError> resetHostPersistedState(const HostPersistedState& state,
                                                                                   TokenStore& store);

// What the local control plane reads before any host exists.
Result<VantrelLocalAuthorizationHostSecurityState, VantrelLocalAuthorizationError> hostSecurityState(TokenStore& store);
// Load, reset and store without a host.
Result<HostPersistedState, VantrelLocalAuthorizationError> resetStoredHostPersistedState(TokenStore& store);

}  // namespace vantrel

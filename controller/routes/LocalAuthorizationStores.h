#pragma once
// The controller's side of choosing between the legacy local path and local
// authorization version 2: the legacy fences it records per host once it
// went the version-2 way, the path decision, the binding of a version-2
// session to its host, the in-memory list of session ends still to deliver,
// and the origin check of a host's authorization URL.

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/localauth/AuthorizedSessionBackend.h"
#include "core/localauth/LocalAuthorizationV2.h"
#include "core/storage/TokenStore.h"

namespace vantrel {

enum class VantrelLocalAuthorizationV2FenceState { none, match, identityMismatch, unavailable };

class VantrelLocalAuthorizationV2LegacyFenceStore {
 public:
  static constexpr std::size_t kMaximumRecordBytes = 65536;
  static constexpr std::size_t kMaximumFences = 128;
  static constexpr std::size_t kMaximumHostIdBytes = 256;
  static constexpr std::size_t kMaximumIdentityKeyBytes = 4096;

  struct Fence {
    std::string hostId;
    std::string hostIdentityKey;
    std::int64_t controllerLegacyFloor = 2;
    static Fence fromJSON(const json::ObjectReader& r);
    void toJSON(const json::ObjectWriter& w) const;
  };
  using Fences = std::map<std::string, Fence>;

  // The store must outlive this object.
  explicit VantrelLocalAuthorizationV2LegacyFenceStore(TokenStore& tokenStore) : tokenStore_(&tokenStore) {}

  VantrelLocalAuthorizationV2FenceState fenceState(std::string_view hostId,
                                                   const std::optional<std::string>& hostIdentityKey) const;
  LocalAuthorizationStatus recordFence(std::string_view hostId, std::string_view hostIdentityKey) const;
  // No value when nothing is stored; token-store errors pass as they are,
  // every other problem is updateRequired.
  Result<std::optional<Fences>, std::variant<TokenStoreError, VantrelLocalAuthorizationError>> loadFences() const;

 private:
  LocalAuthorizationStatus markOverflowed() const;
  TokenStore* tokenStore_;
};

// The text trimmed of white space and line breaks, when it is not empty and
// fits in `maximumBytes` of UTF-8.
std::optional<std::string> trimmedBoundedIdentifier(std::string_view text, std::size_t maximumBytes);

class VantrelLocalAuthorizationV2Path {
 public:
  enum class Kind { legacy, localV2, refused };
  static VantrelLocalAuthorizationV2Path legacy() { return {Kind::legacy, {}}; }
  static VantrelLocalAuthorizationV2Path localV2() { return {Kind::localV2, {}}; }
  static VantrelLocalAuthorizationV2Path refused(VantrelLocalAuthorizationError error) {
    return {Kind::refused, error};
  }
  Kind kind() const { return kind_; }
  VantrelLocalAuthorizationError error() const { return error_; }  // refused only
  friend bool operator==(const VantrelLocalAuthorizationV2Path&, const VantrelLocalAuthorizationV2Path&) = default;

 private:
  VantrelLocalAuthorizationV2Path(Kind kind, VantrelLocalAuthorizationError error) : kind_(kind), error_(error) {}
  Kind kind_;
  VantrelLocalAuthorizationError error_ = VantrelLocalAuthorizationError::updateRequired;
};

VantrelLocalAuthorizationV2Path localAuthorizationV2PathDecision(
    std::optional<VantrelLocalAuthorizationRolloutMode> hostMode, VantrelLocalAuthorizationRolloutMode controllerMode,
    VantrelLocalAuthorizationV2FenceState fenceState);

struct VantrelLocalAuthorizationV2SessionBinding {
  std::string hostId;
  std::string hostIdentityKey;
  VantrelAuthorizedSession session;
  // pairingRequired unless the session is the one meant for this host.
  static LocalAuthorizationResult<VantrelLocalAuthorizationV2SessionBinding> make(VantrelAuthorizedSession session,
                                                                                  std::string hostId,
                                                                                  std::string hostIdentityKey);
  std::string entryKey() const { return hostId + "|" + session.id; }
};

class VantrelLocalAuthorizationV2PendingEndStore {
 public:
  VantrelLocalAuthorizationV2PendingEndStore(std::size_t maximumRetainedBindings, double retentionInterval,
                                             std::function<double()> monotonicNow)
      : maximum_(maximumRetainedBindings), retention_(retentionInterval), now_(std::move(monotonicNow)) {}

  LocalAuthorizationStatus insert(const VantrelLocalAuthorizationV2SessionBinding& binding);
  std::optional<VantrelLocalAuthorizationV2SessionBinding> binding(const std::string& key);
  void remove(const std::string& key, const std::string& sessionId);
  bool hasCapacity(int count);
  std::size_t size() const { return entries_.size(); }
  // The keys of the entries that have not expired.
  std::vector<std::string> keys();

 private:
  struct Entry {
    VantrelLocalAuthorizationV2SessionBinding binding;
    double expiresAt;
  };
  void dropExpired();
  std::size_t maximum_;
  double retention_;
  std::function<double()> now_;
  std::map<std::string, Entry> entries_;
};

// Lower-cased, one trailing "." removed; absent for an absent or empty host.
std::optional<std::string> normalizedOriginHost(const std::optional<std::string>& host);
// Both http, the same host and explicit port, nothing else in either.
bool sameLocalAuthorizationOrigin(std::string_view discovered, std::string_view advertised);

}  // namespace vantrel

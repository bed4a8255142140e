#pragma once
// Token-store entries as items of the user's keyring, through the Secret
// Service (libsecret). Each key is one item whose attributes are "service"
// (the store's service) and "account" (the key's raw name), plus
// "accessGroup" when the store has one. When no Secret Service can be reached
// (no session bus, nothing answers, or it does not answer in time) every
// operation fails with the kind `unavailable`.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/storage/TokenStore.h"
#include "core/util/Result.h"

namespace vantrel {

class KeychainTokenStore final : public TokenStore {
 public:
  // The agent's keychain service name.
  static constexpr std::string_view kAgentServiceName = "dev.vantrel.agent";

  // Keyring statuses reported through TokenStoreError::unexpectedStatus, with
  // the keychain status numbers that stored records and callers already use.
  enum KeychainStatus : std::int32_t {
    statusItemNotFound = -25300,
    statusDuplicateItem = -25299,
    statusInteractionNotAllowed = -25308,  // the collection is locked
    statusAuthFailed = -25293,             // access denied
    statusUserCanceled = -128,             // an unlock prompt was dismissed
    statusDecode = -26275,                 // the service answered with something unreadable
    statusInternalComponent = -2070,       // any other failure of the service
  };

  // How long one call may wait for the Secret Service (an unlock prompt
  // nobody answers, a service that hangs) before it counts as unavailable.
  static constexpr std::chrono::milliseconds kCallTimeout{20000};

  class Availability {
   public:
    static Availability allowed() { return Availability(std::nullopt); }
    static Availability refusedRealKeychainUnderTests(std::string service) { return Availability(std::move(service)); }
    bool isAllowed() const { return !service_.has_value(); }
    const std::optional<std::string>& service() const { return service_; }
    friend bool operator==(const Availability&, const Availability&) = default;

   private:
    explicit Availability(std::optional<std::string> service) : service_(std::move(service)) {}
    std::optional<std::string> service_;
  };

  // A store on the user's keyring. Touches nothing. Refused in a test process
  // (refusedInTestProcess), whatever the service.
  static Result<KeychainTokenStore, TokenStoreError> open(std::string service,
                                                          std::optional<std::string> accessGroup = std::nullopt);

  // For the live keyring test only: items are written to the Secret
  // Service's in-memory "session" collection, which vanishes with the
  // service, and the service name must not be the agent's, so the owner's
  // items are neither read nor written. Allowed in a test process.
  // `callTimeout` lets a test see an unresponsive service give up quickly.
  static Result<KeychainTokenStore, TokenStoreError> openThrowawaySessionKeyringForTests(
      std::string service, std::chrono::milliseconds callTimeout = kCallTimeout);

  // The side-effect-free form of the test-process check.
  static Availability availability(const std::string& service, bool runningUnderTests);

  const std::string& service() const { return service_; }
  const std::optional<std::string>& accessGroup() const { return accessGroup_; }

  Result<std::optional<std::string>, TokenStoreError> read(VantrelTokenKey key) override;
  Status<TokenStoreError> write(std::string_view value, VantrelTokenKey key) override;
  Status<TokenStoreError> remove(VantrelTokenKey key) override;

 private:
  KeychainTokenStore(std::string service, std::optional<std::string> accessGroup, bool sessionCollection,
                     std::chrono::milliseconds callTimeout)
      : service_(std::move(service)),
        accessGroup_(std::move(accessGroup)),
        sessionCollection_(sessionCollection),
        callTimeout_(callTimeout) {}

  std::string service_;
  std::optional<std::string> accessGroup_;
  bool sessionCollection_ = false;
  std::chrono::milliseconds callTimeout_;
};

}  // namespace vantrel

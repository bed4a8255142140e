#pragma once
// The native account sign-in of an installation through the product's web
// sign-in page, protected by PKCE (S256) and bound to this installation by
// its identifier, platform, an attempt id and a state value.
//
// No networking here: beginSignIn stores a pending attempt and returns the
// page URL the caller opens in a browser; the browser comes back through the
// installation's own URL scheme, and completeSignIn checks that callback
// against the stored attempt and gives the body the caller redeems with
// VantrelAPIClient::redeemNativeAuthorization.
//
// Every operation that touches the token store runs under one process-wide
// lock, so sign-ins of the process never interleave, even over different
// stores.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/api/NativeAccountRecords.h"
#include "core/concurrency/Clock.h"
#include "core/storage/TokenStore.h"
#include "core/util/Result.h"

namespace vantrel {

class VantrelNativeAccountLoginError {
 public:
  enum class Kind {
    serverError,
    randomnessUnavailable,
    pendingAttemptUnavailable,
    pendingAttemptExpired,
    invalidCallback,
    callbackBindingMismatch,
    updateRequired,
  };

  // `message`: an error code the web sign-in returned, or a caller's reason code.
  static VantrelNativeAccountLoginError serverError(std::string message);
  static VantrelNativeAccountLoginError randomnessUnavailable() { return {Kind::randomnessUnavailable}; }
  static VantrelNativeAccountLoginError pendingAttemptUnavailable() { return {Kind::pendingAttemptUnavailable}; }
  static VantrelNativeAccountLoginError pendingAttemptExpired() { return {Kind::pendingAttemptExpired}; }
  static VantrelNativeAccountLoginError invalidCallback() { return {Kind::invalidCallback}; }
  static VantrelNativeAccountLoginError callbackBindingMismatch() { return {Kind::callbackBindingMismatch}; }
  static VantrelNativeAccountLoginError updateRequired() { return {Kind::updateRequired}; }

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }  // serverError only
  std::string errorDescription() const;

  friend bool operator==(const VantrelNativeAccountLoginError&, const VantrelNativeAccountLoginError&) = default;

 private:
  VantrelNativeAccountLoginError(Kind kind) : kind_(kind) {}  // NOLINT
  Kind kind_;
  std::string message_;
};

// A sign-in fails with its own error or with the token store's, passed on.
class VantrelNativeAccountLoginFailure {
 public:
  VantrelNativeAccountLoginFailure(VantrelNativeAccountLoginError error) : error_(std::move(error)) {}  // NOLINT
  VantrelNativeAccountLoginFailure(TokenStoreError error) : error_(std::move(error)) {}                 // NOLINT

  const VantrelNativeAccountLoginError* loginError() const {
    return std::get_if<VantrelNativeAccountLoginError>(&error_);
  }
  const TokenStoreError* tokenStoreError() const { return std::get_if<TokenStoreError>(&error_); }
  std::string description() const;

  friend bool operator==(const VantrelNativeAccountLoginFailure&, const VantrelNativeAccountLoginFailure&) = default;

 private:
  std::variant<VantrelNativeAccountLoginError, TokenStoreError> error_;
};

template <class T>
using NativeAccountLoginResult = Result<T, VantrelNativeAccountLoginFailure>;

// A value type; copies share the token store and clock, which must outlive them.
class VantrelNativeAccountLogin {
 public:
  // A fresh secret, or absent when no secure randomness could be had.
  using RandomSecret = std::function<std::optional<std::string>()>;

  static constexpr std::chrono::seconds kAttemptLifetime{300};
  static constexpr std::string_view kDefaultWebOrigin = "https://vantrel.app";
  static constexpr std::string_view kSignInPath = "/account/sign-in";
  static constexpr std::string_view kCallbackPath = "/account/native-callback";
  static constexpr std::string_view kCallbackHost = "account";
  static constexpr std::string_view kCallbackVersion = "2";
  static constexpr std::string_view kPurpose = "native_account_login";
  static constexpr std::string_view kAudience = "vantrel.native.installation";
  static constexpr std::string_view kCodeChallengeMethod = "S256";
  static constexpr std::string_view kUpdateRequiredErrorCode = "native_login_update_required";

  // `webOrigin`: scheme and authority of the sign-in page, without a path.
  VantrelNativeAccountLogin(TokenStore& tokenStore, VantrelNativeAccountPlatform platform,
                            const Clock& clock = SystemClock::shared(),
                            std::string webOrigin = std::string(kDefaultWebOrigin));

  VantrelNativeAccountPlatform platform() const { return platform_; }
  void setRandomSecret(RandomSecret source) { randomSecret_ = std::move(source); }

  // Stores a new pending attempt (replacing any earlier one) and returns the
  // web sign-in URL.
  NativeAccountLoginResult<std::string> beginSignIn();
  // Checks the callback URL against the pending attempt and consumes it.
  NativeAccountLoginResult<VantrelNativeAccountRedemptionPayload> completeSignIn(std::string_view callbackURL);
  // The installation identifier, created and stored on first use; a damaged
  // stored one is silently replaced.
  NativeAccountLoginResult<std::string> installationId();
  // Drops the pending attempt; a token-store error is ignored.
  void clearPendingLogin();

  // 32 secure random bytes as unpadded base64url (43 characters).
  static std::optional<std::string> randomSecret();
  // The S256 challenge: unpadded base64url of SHA-256 of the verifier.
  static std::string codeChallenge(std::string_view verifier);

  static bool isInstallationId(std::string_view text);
  static bool isAuthorizationCode(std::string_view text);
  // The prefix and exactly 43 base64url characters, as activation issues them.
  static bool isNativeSessionToken(std::string_view text);
  static bool isErrorCode(std::string_view text);

 private:
  NativeAccountLoginResult<std::string> installationIdLocked();
  NativeAccountLoginResult<std::string> nextSecret() const;
  NativeAccountLoginResult<VantrelPendingNativeAccountLogin> loadPendingLocked();
  NativeAccountLoginResult<std::string> signInURL(const VantrelPendingNativeAccountLogin& attempt) const;

  TokenStore* tokenStore_;
  VantrelNativeAccountPlatform platform_;
  const Clock* clock_;
  std::string webOrigin_;
  RandomSecret randomSecret_;
};

}  // namespace vantrel

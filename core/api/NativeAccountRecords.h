#pragma once
// The value types of an installation's native account sign-in: its platform,
// the pending attempt kept in the token store between opening the web page
// and its callback, and the bodies and replies of the native-session
// operations (redeem, activate, revoke). JSON keys are the member names.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/Json.h"

namespace vantrel {

enum class VantrelNativeAccountPlatform { iOS, macOS };

// "ios" or "macos".
std::string_view rawValue(VantrelNativeAccountPlatform platform);
// Exactly "ios" or "macos"; anything else ("MacOS" included) is absent.
std::optional<VantrelNativeAccountPlatform> nativeAccountPlatformFromRawValue(std::string_view text);
// The URL scheme the web sign-in returns to: "vantrel" or "vantrel-mac".
std::string_view callbackScheme(VantrelNativeAccountPlatform platform);

// Stored attempts date themselves as seconds (with fraction) since
// 2001-01-01T00:00:00Z, the layout earlier installations wrote.
double secondsSinceReferenceDate(std::chrono::system_clock::time_point time);
std::chrono::system_clock::time_point timeFromSecondsSinceReferenceDate(double seconds);

struct VantrelPendingNativeAccountLogin {
  std::string attemptId;
  std::string state;
  std::string nonce;
  std::string codeVerifier;
  std::string codeChallenge;
  std::string installationId;
  VantrelNativeAccountPlatform platform = VantrelNativeAccountPlatform::macOS;
  std::chrono::system_clock::time_point createdAt;
  std::chrono::system_clock::time_point expiresAt;

  static VantrelPendingNativeAccountLogin fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const VantrelPendingNativeAccountLogin&, const VantrelPendingNativeAccountLogin&) = default;
};

struct VantrelNativeAccountRedemptionPayload {
  std::string code;
  std::string attemptId;
  std::string state;
  std::string nonce;
  std::string codeVerifier;
  std::string installationId;
  VantrelNativeAccountPlatform platform = VantrelNativeAccountPlatform::macOS;

  static VantrelNativeAccountRedemptionPayload fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const VantrelNativeAccountRedemptionPayload&,
                         const VantrelNativeAccountRedemptionPayload&) = default;
};

// The hosted control plane begins the account session tokens of its native
// sign-in with this; such a token is only ever sent with its binding.
inline constexpr std::string_view kNativeAccountSessionTokenPrefix = "vn_native_";

// The installation a native account session belongs to; the account
// operations send it as "x-vantrel-installation-id" and "x-vantrel-platform".
struct VantrelNativeAccountSessionBinding {
  std::string installationId;
  VantrelNativeAccountPlatform platform = VantrelNativeAccountPlatform::macOS;

  static VantrelNativeAccountSessionBinding fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const VantrelNativeAccountSessionBinding&,
                         const VantrelNativeAccountSessionBinding&) = default;
};

struct VantrelNativeAccountAuthorizationUser {
  std::string id;
  std::optional<std::string> email;
  std::optional<std::string> name;

  static VantrelNativeAccountAuthorizationUser fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const VantrelNativeAccountAuthorizationUser&,
                         const VantrelNativeAccountAuthorizationUser&) = default;
};

struct VantrelNativeAccountRedemptionResponse {
  std::string accessToken;
  std::string expiresAt;  // as the server sends it
  VantrelNativeAccountAuthorizationUser user;

  static VantrelNativeAccountRedemptionResponse fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const VantrelNativeAccountRedemptionResponse&,
                         const VantrelNativeAccountRedemptionResponse&) = default;
};

struct VantrelNativeAccountActivationPayload {
  bool confirmedAccountReplacement = false;

  static VantrelNativeAccountActivationPayload fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const VantrelNativeAccountActivationPayload&,
                         const VantrelNativeAccountActivationPayload&) = default;
};

struct VantrelNativeAccountActivationResponse {
  std::string status;  // accepted only when "activated"
  std::string accessToken;

  static VantrelNativeAccountActivationResponse fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const VantrelNativeAccountActivationResponse&,
                         const VantrelNativeAccountActivationResponse&) = default;
};

struct VantrelNativeAccountRevocationPayload {
  std::string reason;

  static VantrelNativeAccountRevocationPayload fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const VantrelNativeAccountRevocationPayload&,
                         const VantrelNativeAccountRevocationPayload&) = default;
};

struct VantrelNativeAccountRevocationResponse {
  bool revoked = false;

  static VantrelNativeAccountRevocationResponse fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const VantrelNativeAccountRevocationResponse&,
                         const VantrelNativeAccountRevocationResponse&) = default;
};

}  // namespace vantrel

namespace vantrel::json {

template <>
struct Decoder<VantrelNativeAccountPlatform> {
  static VantrelNativeAccountPlatform decode(const ValueReader& reader);
};
template <>
struct Encoder<VantrelNativeAccountPlatform> {
  static void encode(const ValueWriter& writer, VantrelNativeAccountPlatform platform) {
    writer.setString(rawValue(platform));
  }
};

}  // namespace vantrel::json

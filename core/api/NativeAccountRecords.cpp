#include "core/api/NativeAccountRecords.h"

#include <cmath>

namespace vantrel {

namespace {
// 2001-01-01T00:00:00Z in seconds since 1970.
constexpr std::chrono::seconds kReferenceDate{978'307'200};

struct StoredDate {
  std::chrono::system_clock::time_point time;
};
}  // namespace

std::string_view rawValue(VantrelNativeAccountPlatform platform) {
  return platform == VantrelNativeAccountPlatform::iOS ? "ios" : "macos";
}

std::optional<VantrelNativeAccountPlatform> nativeAccountPlatformFromRawValue(std::string_view text) {
  if (text == "ios") return VantrelNativeAccountPlatform::iOS;
  if (text == "macos") return VantrelNativeAccountPlatform::macOS;
  return std::nullopt;
}

std::string_view callbackScheme(VantrelNativeAccountPlatform platform) {
  return platform == VantrelNativeAccountPlatform::iOS ? "vantrel" : "vantrel-mac";
}

double secondsSinceReferenceDate(std::chrono::system_clock::time_point time) {
  using Seconds = std::chrono::duration<double>;
  return std::chrono::duration_cast<Seconds>(time.time_since_epoch() - kReferenceDate).count();
}

std::chrono::system_clock::time_point timeFromSecondsSinceReferenceDate(double seconds) {
  using Seconds = std::chrono::duration<double>;
  return std::chrono::system_clock::time_point(
      kReferenceDate + std::chrono::round<std::chrono::system_clock::duration>(Seconds(seconds)));
}

}  // namespace vantrel

namespace vantrel::json {

VantrelNativeAccountPlatform Decoder<VantrelNativeAccountPlatform>::decode(const ValueReader& reader) {
  const std::string text = reader.string();
  auto platform = nativeAccountPlatformFromRawValue(text);
  if (!platform) reader.corrupted("Cannot initialize VantrelNativeAccountPlatform from invalid String value " + text);
  return *platform;
}

template <>
struct Decoder<StoredDate> {
  static StoredDate decode(const ValueReader& reader) {
    const double seconds = reader.number();
    // Far outside the clock's range would overflow the conversion.
    if (!(std::fabs(seconds) < 1e11)) reader.corrupted("Date is out of range.");
    return StoredDate{timeFromSecondsSinceReferenceDate(seconds)};
  }
};
template <>
struct Encoder<StoredDate> {
  static void encode(const ValueWriter& writer, StoredDate date) {
    writer.setDouble(secondsSinceReferenceDate(date.time));
  }
};

}  // namespace vantrel::json

namespace vantrel {

VantrelPendingNativeAccountLogin VantrelPendingNativeAccountLogin::fromJSON(const json::ObjectReader& r) {
  return VantrelPendingNativeAccountLogin{
      r.required<std::string>("attemptId"),
      r.required<std::string>("state"),
      r.required<std::string>("nonce"),
      r.required<std::string>("codeVerifier"),
      r.required<std::string>("codeChallenge"),
      r.required<std::string>("installationId"),
      r.required<VantrelNativeAccountPlatform>("platform"),
      r.required<StoredDate>("createdAt").time,
      r.required<StoredDate>("expiresAt").time,
  };
}

void VantrelPendingNativeAccountLogin::toJSON(const json::ObjectWriter& w) const {
  w.put("attemptId", attemptId);
  w.put("state", state);
  w.put("nonce", nonce);
  w.put("codeVerifier", codeVerifier);
  w.put("codeChallenge", codeChallenge);
  w.put("installationId", installationId);
  w.put("platform", platform);
  w.put("createdAt", StoredDate{createdAt});
  w.put("expiresAt", StoredDate{expiresAt});
}

VantrelNativeAccountRedemptionPayload VantrelNativeAccountRedemptionPayload::fromJSON(const json::ObjectReader& r) {
  return VantrelNativeAccountRedemptionPayload{
      r.required<std::string>("code"),
      r.required<std::string>("attemptId"),
      r.required<std::string>("state"),
      r.required<std::string>("nonce"),
      r.required<std::string>("codeVerifier"),
      r.required<std::string>("installationId"),
      r.required<VantrelNativeAccountPlatform>("platform"),
  };
}

void VantrelNativeAccountRedemptionPayload::toJSON(const json::ObjectWriter& w) const {
  w.put("code", code);
  w.put("attemptId", attemptId);
  w.put("state", state);
  w.put("nonce", nonce);
  w.put("codeVerifier", codeVerifier);
  w.put("installationId", installationId);
  w.put("platform", platform);
}

VantrelNativeAccountSessionBinding VantrelNativeAccountSessionBinding::fromJSON(const json::ObjectReader& r) {
  return VantrelNativeAccountSessionBinding{r.required<std::string>("installationId"),
                                            r.required<VantrelNativeAccountPlatform>("platform")};
}

void VantrelNativeAccountSessionBinding::toJSON(const json::ObjectWriter& w) const {
  w.put("installationId", installationId);
  w.put("platform", platform);
}

VantrelNativeAccountAuthorizationUser VantrelNativeAccountAuthorizationUser::fromJSON(const json::ObjectReader& r) {
  return VantrelNativeAccountAuthorizationUser{r.required<std::string>("id"), r.optional<std::string>("email"),
                                               r.optional<std::string>("name")};
}

void VantrelNativeAccountAuthorizationUser::toJSON(const json::ObjectWriter& w) const {
  w.put("id", id);
  w.put("email", email);
  w.put("name", name);
}

VantrelNativeAccountRedemptionResponse VantrelNativeAccountRedemptionResponse::fromJSON(const json::ObjectReader& r) {
  return VantrelNativeAccountRedemptionResponse{r.required<std::string>("accessToken"),
                                                r.required<std::string>("expiresAt"),
                                                r.required<VantrelNativeAccountAuthorizationUser>("user")};
}

void VantrelNativeAccountRedemptionResponse::toJSON(const json::ObjectWriter& w) const {
  w.put("accessToken", accessToken);
  w.put("expiresAt", expiresAt);
  w.put("user", user);
}

VantrelNativeAccountActivationPayload VantrelNativeAccountActivationPayload::fromJSON(const json::ObjectReader& r) {
  return VantrelNativeAccountActivationPayload{r.required<bool>("confirmedAccountReplacement")};
}

void VantrelNativeAccountActivationPayload::toJSON(const json::ObjectWriter& w) const {
  w.put("confirmedAccountReplacement", confirmedAccountReplacement);
}

VantrelNativeAccountActivationResponse VantrelNativeAccountActivationResponse::fromJSON(const json::ObjectReader& r) {
  return VantrelNativeAccountActivationResponse{r.required<std::string>("status"),
                                                r.required<std::string>("accessToken")};
}

void VantrelNativeAccountActivationResponse::toJSON(const json::ObjectWriter& w) const {
  w.put("status", status);
  w.put("accessToken", accessToken);
}

VantrelNativeAccountRevocationPayload VantrelNativeAccountRevocationPayload::fromJSON(const json::ObjectReader& r) {
  return VantrelNativeAccountRevocationPayload{r.required<std::string>("reason")};
}

void VantrelNativeAccountRevocationPayload::toJSON(const json::ObjectWriter& w) const { w.put("reason", reason); }

VantrelNativeAccountRevocationResponse VantrelNativeAccountRevocationResponse::fromJSON(const json::ObjectReader& r) {
  return VantrelNativeAccountRevocationResponse{r.required<bool>("revoked")};
}

void VantrelNativeAccountRevocationResponse::toJSON(const json::ObjectWriter& w) const { w.put("revoked", revoked); }

}  // namespace vantrel

#include "core/api/NativeAccountSignIn.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "core/encoding/Base64.h"
#include "core/identity/Digest.h"
#include "core/json/Json.h"
#include "core/util/Text.h"
#include "core/util/URLEncoding.h"

namespace vantrel {

namespace {

// Shared by every login of the process, whatever its token store; never
// destroyed, so a login running at exit cannot find it gone.
std::mutex& nativeAccountLoginLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

bool isBase64URLCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool allBase64URL(std::string_view text) { return std::all_of(text.begin(), text.end(), isBase64URLCharacter); }

std::string joinQuery(const std::vector<std::pair<std::string_view, std::string_view>>& items) {
  std::string out;
  for (const auto& [name, value] : items) {
    if (!out.empty()) out.push_back('&');
    out += percentEncodedQueryComponent(name);
    out.push_back('=');
    out += percentEncodedQueryComponent(value);
  }
  return out;
}

// Characters a URL may carry unescaped (RFC 3986 reserved and unreserved).
bool isURLCharacter(unsigned char c) { return isURLUnreserved(c) || isURLReserved(c) || c == '%'; }

struct CallbackComponents {
  std::optional<std::string> scheme;
  bool hasUser = false;
  bool hasPassword = false;
  std::optional<std::string> host;
  bool hasPort = false;
  std::string path;
  std::optional<std::string> query;
  bool hasFragment = false;
};

// Splits a URL reference into its parts without resolving it; absent when
// it is not a well-formed reference.
std::optional<CallbackComponents> splitCallbackURL(std::string_view url) {
  for (char ch : url) {
    if (!isURLCharacter(static_cast<unsigned char>(ch))) return std::nullopt;
  }
  for (std::size_t i = 0; i < url.size(); ++i) {
    if (url[i] == '%' && (i + 2 >= url.size() || !isHexDigit(url[i + 1]) || !isHexDigit(url[i + 2])))
      return std::nullopt;
  }
  CallbackComponents parts;
  std::string_view rest = url;
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    parts.hasFragment = true;
    rest = rest.substr(0, hash);
  }
  if (auto question = rest.find('?'); question != std::string_view::npos) {
    parts.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  // A scheme is letters first, then letters, digits, "+", "-", "."; before the first ":".
  if (auto colon = rest.find(':'); colon != std::string_view::npos && colon > 0) {
    std::string_view candidate = rest.substr(0, colon);
    const bool before = candidate.find('/') == std::string_view::npos;
    bool valid = before && std::isalpha(static_cast<unsigned char>(candidate[0]));
    for (char c : candidate) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') valid = false;
    }
    if (before && !valid) return std::nullopt;
    if (valid) {
      parts.scheme = std::string(candidate);
      rest = rest.substr(colon + 1);
    }
  }
  if (rest.starts_with("//")) {
    rest = rest.substr(2);
    const std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view userInfo = authority.substr(0, at);
      parts.hasUser = true;
      parts.hasPassword = userInfo.find(':') != std::string_view::npos;
      authority = authority.substr(at + 1);
    }
    std::string_view host = authority;
    if (auto colon = authority.rfind(':');
        colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
      std::string_view port = authority.substr(colon + 1);
      if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
      parts.hasPort = true;
      host = authority.substr(0, colon);
    }
    auto decodedHost = percentDecoded(host);
    if (!decodedHost) return std::nullopt;
    parts.host = std::move(*decodedHost);
  }
  parts.path = std::string(rest);
  return parts;
}

struct QueryParameter {
  std::string name;
  std::string value;
};

std::optional<std::vector<QueryParameter>> splitQuery(const std::optional<std::string>& query) {
  std::vector<QueryParameter> out;
  if (!query || query->empty()) return out;
  std::string_view rest = *query;
  while (true) {
    const std::size_t amp = rest.find('&');
    std::string_view piece = rest.substr(0, amp);
    const std::size_t equals = piece.find('=');
    auto name = percentDecoded(piece.substr(0, equals));
    auto value =
        equals == std::string_view::npos ? std::optional<std::string>("") : percentDecoded(piece.substr(equals + 1));
    if (!name || !value) return std::nullopt;
    out.push_back(QueryParameter{std::move(*name), std::move(*value)});
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return out;
}

const std::string* parameter(const std::vector<QueryParameter>& parameters, std::string_view name) {
  for (const auto& p : parameters) {
    if (p.name == name) return &p.value;
  }
  return nullptr;
}

const std::set<std::string, std::less<>> kTokenParameterNames = {"access_token", "token", "workos_access_token"};
const std::set<std::string, std::less<>> kCodeCallbackNames = {"version",         "code",    "attempt_id", "state",
                                                               "installation_id", "platform"};
const std::set<std::string, std::less<>> kErrorCallbackNames = {"version", "error",           "attempt_id",
                                                                "state",   "installation_id", "platform"};

using Failure = VantrelNativeAccountLoginFailure;
using LoginError = VantrelNativeAccountLoginError;

}  // namespace

// ---- errors ----

VantrelNativeAccountLoginError VantrelNativeAccountLoginError::serverError(std::string message) {
  VantrelNativeAccountLoginError error(Kind::serverError);
  error.message_ = std::move(message);
  return error;
}

std::string VantrelNativeAccountLoginError::errorDescription() const {
  switch (kind_) {
    case Kind::serverError: return "Account sign-in could not be completed (" + message_ + "). Try again.";
    case Kind::randomnessUnavailable: return "Secure account sign-in could not start. Try again.";
    case Kind::pendingAttemptUnavailable: return "No account sign-in is waiting. Start sign-in from this app.";
    case Kind::pendingAttemptExpired: return "Account sign-in expired. Start again.";
    case Kind::invalidCallback:
    case Kind::callbackBindingMismatch: return "Account sign-in could not be verified. Start again from this app.";
    case Kind::updateRequired: return "Update Vantrel, then start account sign-in again.";
  }
  return {};
}

std::string VantrelNativeAccountLoginFailure::description() const {
  if (const auto* login = loginError()) return login->errorDescription();
  return tokenStoreError()->description();
}

// ---- the login ----

VantrelNativeAccountLogin::VantrelNativeAccountLogin(TokenStore& tokenStore, VantrelNativeAccountPlatform platform,
                                                     const Clock& clock, std::string webOrigin)
    : tokenStore_(&tokenStore),
      platform_(platform),
      clock_(&clock),
      webOrigin_(std::move(webOrigin)),
      randomSecret_([] { return VantrelNativeAccountLogin::randomSecret(); }) {}

std::optional<std::string> VantrelNativeAccountLogin::randomSecret() {
  // secureRandomBytes aborts rather than hand out weak bytes.
  return base64URLEncodedString(secureRandomBytes(32));
}

std::string VantrelNativeAccountLogin::codeChallenge(std::string_view verifier) {
  const SHA256Digest digest = sha256(verifier);
  return base64URLEncodedString(Bytes(digest.begin(), digest.end()));
}

bool VantrelNativeAccountLogin::isInstallationId(std::string_view text) {
  return text.size() >= 43 && text.size() <= 128 && allBase64URL(text);
}

bool VantrelNativeAccountLogin::isAuthorizationCode(std::string_view text) {
  constexpr std::string_view prefix = "vn_auth_code_";
  return text.starts_with(prefix) && text.size() == prefix.size() + 43 && allBase64URL(text.substr(prefix.size()));
}

bool VantrelNativeAccountLogin::isNativeSessionToken(std::string_view text) {
  const std::string_view prefix = kNativeAccountSessionTokenPrefix;
  return text.starts_with(prefix) && text.size() == prefix.size() + 43 && allBase64URL(text.substr(prefix.size()));
}

bool VantrelNativeAccountLogin::isErrorCode(std::string_view text) {
  return !text.empty() && text.size() <= 64 && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

NativeAccountLoginResult<std::string> VantrelNativeAccountLogin::nextSecret() const {
  auto secret = randomSecret_ ? randomSecret_() : std::nullopt;
  if (!secret) return Unexpected{LoginError::randomnessUnavailable()};
  return std::move(*secret);
}

NativeAccountLoginResult<std::string> VantrelNativeAccountLogin::installationIdLocked() {
  auto stored = tokenStore_->read(VantrelTokenKey::nativeAccountInstallationId);
  if (!stored.ok()) return Unexpected{stored.error()};
  if (*stored) {
    std::string_view trimmed = trimmedWhitespaceAndNewlines(**stored);
    if (isInstallationId(trimmed)) return std::string(trimmed);
  }
  auto fresh = nextSecret();
  if (!fresh.ok()) return fresh;
  if (!isInstallationId(*fresh)) return Unexpected{LoginError::randomnessUnavailable()};
  auto written = tokenStore_->write(*fresh, VantrelTokenKey::nativeAccountInstallationId);
  if (!written.ok()) return Unexpected{written.error()};
  return fresh;
}

NativeAccountLoginResult<std::string> VantrelNativeAccountLogin::installationId() {
  std::lock_guard lock(nativeAccountLoginLock());
  return installationIdLocked();
}

NativeAccountLoginResult<std::string> VantrelNativeAccountLogin::beginSignIn() {
  std::lock_guard lock(nativeAccountLoginLock());
  auto installation = installationIdLocked();
  if (!installation.ok()) return installation;
  const Clock::WallTime startedAt = clock_->wallNow();

  VantrelPendingNativeAccountLogin attempt;
  std::string* secrets[] = {&attempt.codeVerifier, &attempt.attemptId, &attempt.state, &attempt.nonce};
  for (std::string* secret : secrets) {
    auto next = nextSecret();
    if (!next.ok()) return Unexpected{next.error()};
    *secret = std::move(next).value();
  }
  attempt.codeChallenge = codeChallenge(attempt.codeVerifier);
  attempt.installationId = std::move(installation).value();
  attempt.platform = platform_;
  attempt.createdAt = startedAt;
  attempt.expiresAt = startedAt + kAttemptLifetime;

  auto encoded = json::encode(attempt);
  if (!encoded.ok()) return Unexpected{TokenStoreError::invalidData()};
  auto written = tokenStore_->write(*encoded, VantrelTokenKey::nativeAccountPendingLogin);
  if (!written.ok()) return Unexpected{written.error()};
  return signInURL(attempt);
}

NativeAccountLoginResult<std::string> VantrelNativeAccountLogin::signInURL(
    const VantrelPendingNativeAccountLogin& attempt) const {
  const std::string returnTo = std::string(kCallbackPath) + "?" +
                               joinQuery({{"version", kCallbackVersion},
                                          {"platform", rawValue(attempt.platform)},
                                          {"attempt_id", attempt.attemptId},
                                          {"state", attempt.state},
                                          {"nonce", attempt.nonce},
                                          {"code_challenge", attempt.codeChallenge},
                                          {"code_challenge_method", kCodeChallengeMethod},
                                          {"installation_id", attempt.installationId},
                                          {"purpose", kPurpose},
                                          {"audience", kAudience}});

  // The page lives on an http(s) origin with no path, query or fragment of its own.
  std::string_view origin = webOrigin_;
  if (origin.ends_with('/')) origin.remove_suffix(1);
  const bool https = origin.starts_with("https://");
  if (!https && !origin.starts_with("http://")) return Unexpected{LoginError::invalidCallback()};
  std::string_view authority = origin.substr(https ? 8 : 7);
  if (authority.empty() || authority.find_first_of("/?#@ ") != std::string_view::npos)
    return Unexpected{LoginError::invalidCallback()};
  for (char ch : authority) {
    if (!isURLCharacter(static_cast<unsigned char>(ch))) return Unexpected{LoginError::invalidCallback()};
  }

  std::vector<std::pair<std::string_view, std::string_view>> query{{"returnTo", returnTo}};
  if (platform_ == VantrelNativeAccountPlatform::macOS) query.emplace_back("auto", "1");
  return std::string(origin) + std::string(kSignInPath) + "?" + joinQuery(query);
}

NativeAccountLoginResult<VantrelPendingNativeAccountLogin> VantrelNativeAccountLogin::loadPendingLocked() {
  auto stored = tokenStore_->read(VantrelTokenKey::nativeAccountPendingLogin);
  if (!stored.ok()) return Unexpected{stored.error()};
  if (*stored) {
    auto attempt = json::decode<VantrelPendingNativeAccountLogin>(**stored);
    if (attempt.ok()) {
      if (attempt->expiresAt > clock_->wallNow()) {
        if (attempt->platform != platform_) return Unexpected{LoginError::callbackBindingMismatch()};
        return std::move(attempt).value();
      }
      (void)tokenStore_->remove(VantrelTokenKey::nativeAccountPendingLogin);
      return Unexpected{LoginError::pendingAttemptExpired()};
    }
  }
  (void)tokenStore_->remove(VantrelTokenKey::nativeAccountPendingLogin);
  return Unexpected{LoginError::pendingAttemptUnavailable()};
}

NativeAccountLoginResult<VantrelNativeAccountRedemptionPayload> VantrelNativeAccountLogin::completeSignIn(
    std::string_view callbackURL) {
  std::lock_guard lock(nativeAccountLoginLock());

  auto parts = splitCallbackURL(callbackURL);
  if (!parts) return Unexpected{LoginError::invalidCallback()};
  if (!parts->path.empty() || parts->hasUser || parts->hasPassword || parts->hasPort || parts->hasFragment)
    return Unexpected{LoginError::invalidCallback()};

  auto parameters = splitQuery(parts->query);
  if (!parameters) return Unexpected{LoginError::invalidCallback()};
  std::set<std::string, std::less<>> names;
  for (const auto& p : *parameters) {
    if (!names.insert(asciiLowercased(p.name)).second) return Unexpected{LoginError::invalidCallback()};
  }
  // A callback that carries a token comes from an older web flow: checked
  // before anything else, even with no attempt pending.
  for (const auto& name : names) {
    if (kTokenParameterNames.count(name)) return Unexpected{LoginError::updateRequired()};
  }

  auto pending = loadPendingLocked();
  if (!pending.ok()) return Unexpected{pending.error()};
  const VantrelPendingNativeAccountLogin& attempt = *pending;

  if (!parts->scheme || asciiLowercased(*parts->scheme) != callbackScheme(attempt.platform))
    return Unexpected{LoginError::callbackBindingMismatch()};
  if (!parts->host || asciiLowercased(*parts->host) != kCallbackHost)
    return Unexpected{LoginError::callbackBindingMismatch()};

  const std::pair<std::string_view, std::string_view> bound[] = {
      {"version", kCallbackVersion}, {"platform", rawValue(attempt.platform)},    {"attempt_id", attempt.attemptId},
      {"state", attempt.state},      {"installation_id", attempt.installationId},
  };
  for (const auto& [name, expected] : bound) {
    const std::string* value = parameter(*parameters, name);
    if (!value || *value != expected) return Unexpected{LoginError::callbackBindingMismatch()};
  }

  const std::set<std::string, std::less<>>& expectedNames = kCodeCallbackNames;
  if (const std::string* error = parameter(*parameters, "error"); error && !error->empty()) {
    if (names != kErrorCallbackNames) return Unexpected{LoginError::invalidCallback()};
    auto removed = tokenStore_->remove(VantrelTokenKey::nativeAccountPendingLogin);
    if (!removed.ok()) return Unexpected{removed.error()};
    if (!isErrorCode(*error)) return Unexpected{LoginError::invalidCallback()};
    if (*error == kUpdateRequiredErrorCode) return Unexpected{LoginError::updateRequired()};
    return Unexpected{LoginError::serverError(*error)};
  }
  if (names != expectedNames) return Unexpected{LoginError::invalidCallback()};

  const std::string* code = parameter(*parameters, "code");
  if (!code || !isAuthorizationCode(*code)) return Unexpected{LoginError::callbackBindingMismatch()};

  auto removed = tokenStore_->remove(VantrelTokenKey::nativeAccountPendingLogin);
  if (!removed.ok()) return Unexpected{removed.error()};
  return VantrelNativeAccountRedemptionPayload{*code,           attempt.attemptId,    attempt.state,
                                               attempt.nonce,   attempt.codeVerifier, attempt.installationId,
                                               attempt.platform};
}

void VantrelNativeAccountLogin::clearPendingLogin() {
  std::lock_guard lock(nativeAccountLoginLock());
  (void)tokenStore_->remove(VantrelTokenKey::nativeAccountPendingLogin);
}

}  // namespace vantrel

#include "core/api/NativeAccountSignIn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/concurrency/ManualClock.h"
#include "core/encoding/Base64.h"
#include "core/identity/Digest.h"
#include "core/json/Json.h"
#include "tests/support/FaultyTokenStore.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using Kind = VantrelNativeAccountLoginError::Kind;
using Platform = VantrelNativeAccountPlatform;

// 2026-01-01T00:00:00Z, where a ManualClock starts, in seconds since 2001-01-01.
constexpr double kStartSinceReference = 788'918'400;

std::string percentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// name → raw value, in order.
std::vector<std::pair<std::string, std::string>> queryOf(std::string_view url) {
  std::vector<std::pair<std::string, std::string>> out;
  auto question = url.find('?');
  if (question == std::string_view::npos) return out;
  std::string_view rest = url.substr(question + 1);
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view piece = rest.substr(0, amp);
    auto eq = piece.find('=');
    out.emplace_back(std::string(piece.substr(0, eq)), std::string(piece.substr(eq + 1)));
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return out;
}

bool isBase64URL43(const std::string& text) {
  if (text.size() != 43) return false;
  for (char c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  }
  return true;
}

const std::string kCode = "vn_auth_code_" + std::string(40, 'A') + "-_9";

class NativeAccountSignInTest : public ::testing::Test {
 protected:
  VantrelNativeAccountLogin login(Platform platform = Platform::macOS) {
    return VantrelNativeAccountLogin(store, platform, clock, "https://web.test");
  }

  std::optional<VantrelPendingNativeAccountLogin> pending() {
    auto text = store.peek(VantrelTokenKey::nativeAccountPendingLogin);
    if (!text) return std::nullopt;
    auto decoded = json::decode<VantrelPendingNativeAccountLogin>(*text);
    if (!decoded.ok()) return std::nullopt;
    return *decoded;
  }

  // The callback the web side sends for `attempt`, with `code`.
  static std::string callbackFor(const VantrelPendingNativeAccountLogin& attempt, const std::string& code = kCode) {
    return std::string(callbackScheme(attempt.platform)) + "://account?version=2&code=" + code +
           "&attempt_id=" + attempt.attemptId + "&state=" + attempt.state +
           "&installation_id=" + attempt.installationId + "&platform=" + std::string(rawValue(attempt.platform));
  }

  VantrelPendingNativeAccountLogin begin(VantrelNativeAccountLogin& l) {
    auto url = l.beginSignIn();
    EXPECT_TRUE(url.ok()) << (url.ok() ? "" : url.error().description());
    auto stored = pending();
    EXPECT_TRUE(stored);
    return stored.value_or(VantrelPendingNativeAccountLogin{});
  }

  ManualClock clock;
  testing::FaultyTokenStore store;
};

TEST_F(NativeAccountSignInTest, BeginStoresAnAttemptAndBuildsTheSignInURL) {
  auto l = login();
  auto url = l.beginSignIn();
  ASSERT_TRUE(url.ok());
  auto attempt = pending();
  ASSERT_TRUE(attempt);

  for (const std::string* secret : {&attempt->attemptId, &attempt->state, &attempt->nonce, &attempt->codeVerifier,
                                    &attempt->codeChallenge, &attempt->installationId}) {
    EXPECT_TRUE(isBase64URL43(*secret)) << *secret;
  }
  const SHA256Digest digest = sha256(attempt->codeVerifier);
  EXPECT_EQ(attempt->codeChallenge, base64URLEncodedString(Bytes(digest.begin(), digest.end())));
  EXPECT_EQ(attempt->codeChallenge, VantrelNativeAccountLogin::codeChallenge(attempt->codeVerifier));
  EXPECT_NE(attempt->attemptId, attempt->state);
  EXPECT_EQ(attempt->platform, Platform::macOS);
  EXPECT_EQ(attempt->createdAt, clock.wallNow());
  EXPECT_EQ(attempt->expiresAt, clock.wallNow() + 300s);
  EXPECT_EQ(store.peek(VantrelTokenKey::nativeAccountInstallationId), attempt->installationId);

  // The stored layout: nine keys, dates as seconds since 2001-01-01.
  auto stored = json::Document::parse(*store.peek(VantrelTokenKey::nativeAccountPendingLogin));
  auto object = stored.root().object();
  EXPECT_EQ(object.keys().size(), 9u);
  EXPECT_DOUBLE_EQ(object.at("createdAt").number(), kStartSinceReference);
  EXPECT_DOUBLE_EQ(object.at("expiresAt").number(), kStartSinceReference + 300);
  EXPECT_EQ(object.at("platform").string(), "macos");

  ASSERT_TRUE(url->starts_with("https://web.test/account/sign-in?returnTo=%2Faccount%2Fnative-callback%3F"));
  auto outer = queryOf(*url);
  ASSERT_EQ(outer.size(), 2u) << "returnTo arrives as one value";
  EXPECT_EQ(outer[0].first, "returnTo");
  EXPECT_EQ(outer[1], (std::pair<std::string, std::string>{"auto", "1"}));
  const std::string returnTo = percentDecode(outer[0].second);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"version", "2"},
      {"platform", "macos"},
      {"attempt_id", attempt->attemptId},
      {"state", attempt->state},
      {"nonce", attempt->nonce},
      {"code_challenge", attempt->codeChallenge},
      {"code_challenge_method", "S256"},
      {"installation_id", attempt->installationId},
      {"purpose", "native_account_login"},
      {"audience", "vantrel.native.installation"},
  };
  EXPECT_TRUE(returnTo.starts_with("/account/native-callback?"));
  EXPECT_EQ(queryOf(returnTo), expected);
}

TEST_F(NativeAccountSignInTest, AnIOSSignInURLHasNoAutoParameter) {
  auto l = login(Platform::iOS);
  auto url = l.beginSignIn();
  ASSERT_TRUE(url.ok());
  auto outer = queryOf(*url);
  ASSERT_EQ(outer.size(), 1u);
  EXPECT_EQ(outer[0].first, "returnTo");
  EXPECT_NE(percentDecode(outer[0].second).find("platform=ios&"), std::string::npos);
}

TEST_F(NativeAccountSignInTest, AGoodCallbackGivesTheRedemptionAndConsumesTheAttempt) {
  auto l = login();
  auto attempt = begin(l);
  auto payload = l.completeSignIn(callbackFor(attempt));
  ASSERT_TRUE(payload.ok()) << payload.error().description();
  EXPECT_EQ(*payload,
            (VantrelNativeAccountRedemptionPayload{kCode, attempt.attemptId, attempt.state, attempt.nonce,
                                                   attempt.codeVerifier, attempt.installationId, Platform::macOS}));
  EXPECT_FALSE(store.peek(VantrelTokenKey::nativeAccountPendingLogin));
  auto again = l.completeSignIn(callbackFor(attempt));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(),
            VantrelNativeAccountLoginFailure(VantrelNativeAccountLoginError::pendingAttemptUnavailable()));
}

struct CallbackRow {
  const char* reason;
  std::function<std::string(const VantrelPendingNativeAccountLogin&)> callback;
  std::optional<Kind> error;  // none: accepted
  bool attemptStays;
  std::string serverMessage = {};
};

std::string good(const VantrelPendingNativeAccountLogin& a) {
  return "vantrel-mac://account?version=2&code=" + kCode + "&attempt_id=" + a.attemptId + "&state=" + a.state +
         "&installation_id=" + a.installationId + "&platform=macos";
}
std::string bound(const VantrelPendingNativeAccountLogin& a) {
  return "&attempt_id=" + a.attemptId + "&state=" + a.state + "&installation_id=" + a.installationId +
         "&platform=macos";
}
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

const CallbackRow kCallbackRows[] = {
    {"scheme and host in capitals are accepted",
     [](auto& a) { return replaced(good(a), "vantrel-mac://account", "VANTREL-MAC://ACCOUNT"); }, std::nullopt, false},
    {"parameters in another order are accepted",
     [](auto& a) {
       return "vantrel-mac://account?platform=macos&code=" + kCode + "&version=2" +
              replaced(bound(a), "&platform=macos", "");
     },
     std::nullopt, false},
    {"a token parameter means an old web flow", [](auto& a) { return good(a) + "&token=x"; }, Kind::updateRequired,
     true},
    {"token names compare lower-cased", [](auto& a) { return good(a) + "&ACCESS_TOKEN=x"; }, Kind::updateRequired,
     true},
    {"a name repeated in another case", [](auto& a) { return good(a) + "&STATE=x"; }, Kind::invalidCallback, true},
    {"host accounts", [](auto& a) { return replaced(good(a), "://account?", "://accounts?"); },
     Kind::callbackBindingMismatch, true},
    {"the iOS scheme for a Mac attempt", [](auto& a) { return replaced(good(a), "vantrel-mac:", "vantrel:"); },
     Kind::callbackBindingMismatch, true},
    {"no scheme at all", [](auto& a) { return replaced(good(a), "vantrel-mac:", ""); }, Kind::callbackBindingMismatch,
     true},
    {"a path, even /", [](auto& a) { return replaced(good(a), "://account?", "://account/?"); }, Kind::invalidCallback,
     true},
    {"a port", [](auto& a) { return replaced(good(a), "://account?", "://account:80?"); }, Kind::invalidCallback, true},
    {"a user", [](auto& a) { return replaced(good(a), "://account?", "://me@account?"); }, Kind::invalidCallback, true},
    {"a fragment", [](auto& a) { return good(a) + "#x"; }, Kind::invalidCallback, true},
    {"a broken escape", [](auto& a) { return good(a) + "&x=%zz"; }, Kind::invalidCallback, true},
    {"a space cannot be in a URL", [](auto& a) { return good(a) + "&x=a b"; }, Kind::invalidCallback, true},
    {"another version", [](auto& a) { return replaced(good(a), "version=2", "version=3"); },
     Kind::callbackBindingMismatch, true},
    {"another state", [](auto& a) { return replaced(good(a), "state=" + a.state, "state=x" + a.state); },
     Kind::callbackBindingMismatch, true},
    {"another installation",
     [](auto& a) { return replaced(good(a), "installation_id=" + a.installationId, "installation_id=x"); },
     Kind::callbackBindingMismatch, true},
    {"the platform named in capitals", [](auto& a) { return replaced(good(a), "platform=macos", "platform=MACOS"); },
     Kind::callbackBindingMismatch, true},
    {"an echoed nonce is one parameter too many", [](auto& a) { return good(a) + "&nonce=" + a.nonce; },
     Kind::invalidCallback, true},
    {"Code with a capital passes the name set but is not found",
     [](auto& a) { return replaced(good(a), "&code=", "&Code="); }, Kind::callbackBindingMismatch, true},
    {"a code one character short", [](auto& a) { return replaced(good(a), kCode, kCode.substr(0, kCode.size() - 1)); },
     Kind::callbackBindingMismatch, true},
    {"a code with a foreign character",
     [](auto& a) { return replaced(good(a), kCode, kCode.substr(0, kCode.size() - 1) + "."); },
     Kind::callbackBindingMismatch, true},
    {"an empty error next to a good code", [](auto& a) { return good(a) + "&error="; }, Kind::invalidCallback, true},
    {"an error without the bound names",
     [](auto& a) { return "vantrel-mac://account?version=2&error=denied" + replaced(bound(a), "&platform=macos", ""); },
     Kind::callbackBindingMismatch, true},
    {"an error next to a code", [](auto& a) { return good(a) + "&error=access_denied"; }, Kind::invalidCallback, true},
    {"a well-formed error code",
     [](auto& a) { return "vantrel-mac://account?version=2&error=access_denied" + bound(a); }, Kind::serverError, false,
     "access_denied"},
    {"an error code with a capital",
     [](auto& a) { return "vantrel-mac://account?version=2&error=Access_denied" + bound(a); }, Kind::invalidCallback,
     false},
    {"an error code with a hyphen",
     [](auto& a) { return "vantrel-mac://account?version=2&error=access-denied" + bound(a); }, Kind::invalidCallback,
     false},
    {"an error code of 65 characters",
     [](auto& a) { return "vantrel-mac://account?version=2&error=" + std::string(65, 'e') + bound(a); },
     Kind::invalidCallback, false},
    {"the update-required error code",
     [](auto& a) { return "vantrel-mac://account?version=2&error=native_login_update_required" + bound(a); },
     Kind::updateRequired, false},
};

TEST_F(NativeAccountSignInTest, CallbackChecks) {
  for (const auto& row : kCallbackRows) {
    SCOPED_TRACE(row.reason);
    auto l = login();
    auto attempt = begin(l);
    const std::string url = row.callback(attempt);
    auto result = l.completeSignIn(url);
    if (!row.error) {
      EXPECT_TRUE(result.ok()) << url << ": " << (result.ok() ? "" : result.error().description());
    } else {
      ASSERT_FALSE(result.ok()) << url;
      const auto* error = result.error().loginError();
      ASSERT_TRUE(error);
      EXPECT_EQ(error->kind(), *row.error) << url;
      EXPECT_EQ(error->message(), row.serverMessage);
    }
    EXPECT_EQ(pending().has_value(), row.attemptStays);
    if (row.attemptStays) {
      // The right callback still completes the same attempt.
      EXPECT_TRUE(l.completeSignIn(callbackFor(attempt)).ok());
    }
  }
}

TEST_F(NativeAccountSignInTest, TokenParameterIsRefusedEvenWithNothingPending) {
  auto l = login();
  auto result = l.completeSignIn("vantrel-mac://account?Access_Token=abc");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().loginError()->kind(), Kind::updateRequired);
  auto duplicate = l.completeSignIn("vantrel-mac://account?state=a&State=b");
  ASSERT_FALSE(duplicate.ok());
  EXPECT_EQ(duplicate.error().loginError()->kind(), Kind::invalidCallback);
  auto nothing = l.completeSignIn("vantrel-mac://account?version=2");
  ASSERT_FALSE(nothing.ok());
  EXPECT_EQ(nothing.error().loginError()->kind(), Kind::pendingAttemptUnavailable);
}

TEST_F(NativeAccountSignInTest, AnAttemptExpiresExactlyAtItsEnd) {
  {
    auto l = login();
    auto attempt = begin(l);
    clock.advance(299s);
    EXPECT_TRUE(l.completeSignIn(callbackFor(attempt)).ok()) << "one second before the end";
  }
  {
    auto l = login();
    auto attempt = begin(l);
    clock.advance(300s);
    auto result = l.completeSignIn(callbackFor(attempt));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().loginError()->kind(), Kind::pendingAttemptExpired);
    EXPECT_FALSE(store.peek(VantrelTokenKey::nativeAccountPendingLogin)) << "an expired attempt is dropped";
  }
}

TEST_F(NativeAccountSignInTest, ANewerAttemptReplacesTheOlder) {
  auto l = login();
  auto first = begin(l);
  auto second = begin(l);
  ASSERT_NE(first.attemptId, second.attemptId);
  EXPECT_EQ(first.installationId, second.installationId);
  auto stale = l.completeSignIn(callbackFor(first));
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error().loginError()->kind(), Kind::callbackBindingMismatch);
  EXPECT_TRUE(l.completeSignIn(callbackFor(second)).ok());
}

TEST_F(NativeAccountSignInTest, AnAttemptOfAnotherPlatformStaysStored) {
  auto phone = login(Platform::iOS);
  auto attempt = begin(phone);
  auto mac = login(Platform::macOS);
  auto result = mac.completeSignIn(callbackFor(attempt));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().loginError()->kind(), Kind::callbackBindingMismatch);
  EXPECT_TRUE(pending());
  EXPECT_TRUE(phone.completeSignIn(callbackFor(attempt)).ok());
}

TEST_F(NativeAccountSignInTest, AnUnreadableAttemptCountsAsNoneAndIsDropped) {
  const char* stored[] = {
      "not json", R"({"attemptId":"a"})",
      R"({"attemptId":"a","state":"s","nonce":"n","codeVerifier":"v","codeChallenge":"c","installationId":"i","platform":"MacOS","createdAt":0,"expiresAt":1e9})",
      R"({"attemptId":"a","state":"s","nonce":"n","codeVerifier":"v","codeChallenge":"c","installationId":"i","platform":"macos","createdAt":"2026-01-01T00:00:00Z","expiresAt":"2026-01-01T00:05:00Z"})"};
  for (const char* text : stored) {
    SCOPED_TRACE(text);
    store.put(VantrelTokenKey::nativeAccountPendingLogin, text);
    auto result = login().completeSignIn("vantrel-mac://account?version=2");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().loginError()->kind(), Kind::pendingAttemptUnavailable);
    EXPECT_FALSE(store.peek(VantrelTokenKey::nativeAccountPendingLogin));
  }
}

TEST_F(NativeAccountSignInTest, InstallationIdIsKeptTrimmedOrReplacedWhenDamaged) {
  const std::string valid(43, 'a');
  store.put(VantrelTokenKey::nativeAccountInstallationId, "  " + valid + "\n");
  auto kept = login().installationId();
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(*kept, valid);
  EXPECT_EQ(store.peek(VantrelTokenKey::nativeAccountInstallationId), "  " + valid + "\n") << "not rewritten";

  const std::string damaged[] = {std::string(42, 'a'), std::string(129, 'a'), std::string(42, 'a') + "+"};
  for (const auto& text : damaged) {
    SCOPED_TRACE(text);
    store.put(VantrelTokenKey::nativeAccountInstallationId, text);
    auto fresh = login().installationId();
    ASSERT_TRUE(fresh.ok());
    EXPECT_TRUE(isBase64URL43(*fresh));
    EXPECT_EQ(store.peek(VantrelTokenKey::nativeAccountInstallationId), *fresh);
    EXPECT_EQ(*login().installationId(), *fresh) << "stable once stored";
  }
  const std::string longest(128, '_');
  store.put(VantrelTokenKey::nativeAccountInstallationId, longest);
  EXPECT_EQ(*login().installationId(), longest);
}

TEST_F(NativeAccountSignInTest, RandomnessFailuresStoreNothing) {
  int calls = 0;
  auto l = login();
  // The installation id and the verifier come through; the attempt id does not.
  l.setRandomSecret([&]() -> std::optional<std::string> {
    if (++calls > 2) return std::nullopt;
    return VantrelNativeAccountLogin::randomSecret();
  });
  auto url = l.beginSignIn();
  ASSERT_FALSE(url.ok());
  EXPECT_EQ(url.error().loginError()->kind(), Kind::randomnessUnavailable);
  EXPECT_FALSE(store.peek(VantrelTokenKey::nativeAccountPendingLogin));

  // A source that hands out something that cannot be an identifier.
  auto weak = login();
  store.put(VantrelTokenKey::nativeAccountInstallationId, "");
  weak.setRandomSecret([] { return std::optional<std::string>("short"); });
  auto id = weak.installationId();
  ASSERT_FALSE(id.ok());
  EXPECT_EQ(id.error().loginError()->kind(), Kind::randomnessUnavailable);
}

TEST_F(NativeAccountSignInTest, TokenStoreErrorsPassOnWhereTheAttemptIsConsumed) {
  auto l = login();
  store.failWrites(VantrelTokenKey::nativeAccountPendingLogin);
  auto url = l.beginSignIn();
  ASSERT_FALSE(url.ok());
  ASSERT_TRUE(url.error().tokenStoreError());
  store.failWrites(VantrelTokenKey::nativeAccountPendingLogin, false);

  auto attempt = begin(l);
  store.failRemovals(VantrelTokenKey::nativeAccountPendingLogin);
  auto consumed = l.completeSignIn(callbackFor(attempt));
  ASSERT_FALSE(consumed.ok()) << "no payload when the attempt cannot be consumed";
  EXPECT_TRUE(consumed.error().tokenStoreError());
  l.clearPendingLogin();  // ignores the failure
  EXPECT_TRUE(pending());
  store.failRemovals(VantrelTokenKey::nativeAccountPendingLogin, false);
  l.clearPendingLogin();
  EXPECT_FALSE(pending());

  store.failReads(VantrelTokenKey::nativeAccountInstallationId);
  auto id = l.installationId();
  ASSERT_FALSE(id.ok());
  EXPECT_TRUE(id.error().tokenStoreError());
}

TEST_F(NativeAccountSignInTest, AnUnusableWebOriginIsAnInvalidCallbackButTheAttemptStays) {
  VantrelNativeAccountLogin l(store, Platform::macOS, clock, "ftp://web.test");
  auto url = l.beginSignIn();
  ASSERT_FALSE(url.ok());
  EXPECT_EQ(url.error().loginError()->kind(), Kind::invalidCallback);
  EXPECT_TRUE(pending());
}

// A store whose first read of the installation id waits for the test.
class GatedTokenStore final : public TokenStore {
 public:
  Result<std::optional<std::string>, TokenStoreError> read(VantrelTokenKey key) override {
    if (key == VantrelTokenKey::nativeAccountInstallationId && !passed_.exchange(true)) {
      entered.set_value();
      release.get_future().wait();
    }
    return inner_.read(key);
  }
  Status<TokenStoreError> write(std::string_view value, VantrelTokenKey key) override {
    return inner_.write(value, key);
  }
  Status<TokenStoreError> remove(VantrelTokenKey key) override { return inner_.remove(key); }

  std::promise<void> entered;
  std::promise<void> release;

 private:
  std::atomic<bool> passed_{false};
  MemoryTokenStore inner_;
};

TEST(NativeAccountLoginLock, SignInsOfTheProcessRunOneAtATimeEvenOverDifferentStores) {
  GatedTokenStore gated;
  MemoryTokenStore other;
  auto entered = gated.entered.get_future();
  auto first = std::async(std::launch::async,
                          [&] { return VantrelNativeAccountLogin(gated, Platform::macOS).beginSignIn().ok(); });
  entered.wait();
  auto second = std::async(std::launch::async,
                           [&] { return VantrelNativeAccountLogin(other, Platform::iOS).installationId().ok(); });
  EXPECT_EQ(second.wait_for(200ms), std::future_status::timeout) << "waits for the sign-in holding the lock";
  gated.release.set_value();
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
}

TEST(NativeAccountLoginError, DescriptionsAndEquality) {
  using E = VantrelNativeAccountLoginError;
  const std::pair<E, const char*> rows[] = {
      {E::serverError("access_denied"), "Account sign-in could not be completed (access_denied). Try again."},
      {E::randomnessUnavailable(), "Secure account sign-in could not start. Try again."},
      {E::pendingAttemptUnavailable(), "No account sign-in is waiting. Start sign-in from this app."},
      {E::pendingAttemptExpired(), "Account sign-in expired. Start again."},
      {E::invalidCallback(), "Account sign-in could not be verified. Start again from this app."},
      {E::callbackBindingMismatch(), "Account sign-in could not be verified. Start again from this app."},
      {E::updateRequired(), "Update Vantrel, then start account sign-in again."},
  };
  for (const auto& [error, text] : rows) EXPECT_EQ(error.errorDescription(), text);
  EXPECT_NE(E::invalidCallback(), E::callbackBindingMismatch()) << "same text, different cases";
  EXPECT_EQ(E::serverError("a"), E::serverError("a"));
  EXPECT_NE(E::serverError("a"), E::serverError("b"));
}

// ---- records ----

TEST(NativeAccountRecords, PlatformRawValuesAreExact) {
  EXPECT_EQ(nativeAccountPlatformFromRawValue("ios"), Platform::iOS);
  EXPECT_EQ(nativeAccountPlatformFromRawValue("macos"), Platform::macOS);
  EXPECT_FALSE(nativeAccountPlatformFromRawValue("MacOS"));
  EXPECT_EQ(callbackScheme(Platform::iOS), "vantrel");
  EXPECT_EQ(callbackScheme(Platform::macOS), "vantrel-mac");
  EXPECT_FALSE(json::decode<VantrelNativeAccountSessionBinding>(R"({"installationId":"i","platform":"MacOS"})").ok());
}

TEST(NativeAccountRecords, PendingAttemptDatesRoundTripAsReferenceSeconds) {
  VantrelPendingNativeAccountLogin attempt{"a",
                                           "s",
                                           "n",
                                           "v",
                                           "c",
                                           "i",
                                           Platform::iOS,
                                           timeFromSecondsSinceReferenceDate(1.5),
                                           timeFromSecondsSinceReferenceDate(301.5)};
  const std::string text = *json::encode(attempt);
  EXPECT_EQ(
      text,
      R"({"attemptId":"a","state":"s","nonce":"n","codeVerifier":"v","codeChallenge":"c","installationId":"i","platform":"ios","createdAt":1.5,"expiresAt":301.5})");
  EXPECT_EQ(*json::decode<VantrelPendingNativeAccountLogin>(text), attempt);
  EXPECT_EQ(timeFromSecondsSinceReferenceDate(0).time_since_epoch(), std::chrono::seconds(978'307'200));
  EXPECT_FALSE(
      json::decode<VantrelPendingNativeAccountLogin>(
          R"({"attemptId":"a","state":"s","nonce":"n","codeVerifier":"v","codeChallenge":"c","installationId":"i","platform":"ios","createdAt":1.5})")
          .ok());
  EXPECT_FALSE(
      json::decode<VantrelPendingNativeAccountLogin>(
          R"({"attemptId":"a","state":"s","nonce":"n","codeVerifier":"v","codeChallenge":"c","installationId":"i","platform":"ios","createdAt":1.5,"expiresAt":1e300})")
          .ok())
      << "a date past the clock's range";
}

TEST(NativeAccountRecords, OptionalUserFieldsAreLeftOut) {
  EXPECT_EQ(*json::encode(VantrelNativeAccountAuthorizationUser{"u", std::nullopt, std::nullopt}), R"({"id":"u"})");
  auto user = json::decode<VantrelNativeAccountAuthorizationUser>(R"({"id":"u","email":null,"extra":1})");
  ASSERT_TRUE(user.ok());
  EXPECT_FALSE(user->email);
  EXPECT_EQ(*json::encode(VantrelNativeAccountActivationPayload{false}), R"({"confirmedAccountReplacement":false})");
  EXPECT_FALSE(json::decode<VantrelNativeAccountRevocationResponse>(R"({"revoked":"yes"})").ok());
}

}  // namespace
}  // namespace vantrel

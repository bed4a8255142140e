#pragma once
// Account changes as the user makes them, for tests that stop one after a
// durable step and start again: what the store holds before, the operations
// that make the change, what the user does after a restart to finish it,
// and the account it must end with.

#include <asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "agent/local/NativeAccountTransitions.h"
#include "core/storage/TokenStore.h"

namespace vantrel::test {

enum class AccountTransitionScenario { firstSignIn, replaceAccount, signOut, rollback };

inline constexpr AccountTransitionScenario kAllAccountTransitionScenarios[] = {
    AccountTransitionScenario::firstSignIn, AccountTransitionScenario::replaceAccount,
    AccountTransitionScenario::signOut, AccountTransitionScenario::rollback};

struct StoredAccount {
  std::optional<std::string> ownerId;
  std::optional<std::string> accessToken;
  friend bool operator==(const StoredAccount&, const StoredAccount&) = default;
};

inline const StoredAccount kPreviousAccount{"owner-previous", "vn_native_previous"};
inline const StoredAccount kIncomingAccount{"owner-incoming", "vn_native_incoming"};
inline const StoredAccount kNoAccount{};

inline std::string_view scenarioName(AccountTransitionScenario s) {
  switch (s) {
    case AccountTransitionScenario::firstSignIn: return "first-sign-in";
    case AccountTransitionScenario::replaceAccount: return "replace-account";
    case AccountTransitionScenario::signOut: return "sign-out";
    case AccountTransitionScenario::rollback: return "rollback";
  }
  return "";
}

inline std::optional<AccountTransitionScenario> scenarioNamed(std::string_view name) {
  for (auto s : kAllAccountTransitionScenarios) {
    if (scenarioName(s) == name) return s;
  }
  return std::nullopt;
}

inline StoredAccount initialAccount(AccountTransitionScenario s) {
  return s == AccountTransitionScenario::firstSignIn ? kNoAccount : kPreviousAccount;
}

inline StoredAccount finalAccount(AccountTransitionScenario s) {
  switch (s) {
    case AccountTransitionScenario::firstSignIn:
    case AccountTransitionScenario::replaceAccount: return kIncomingAccount;
    case AccountTransitionScenario::signOut: return kNoAccount;
    case AccountTransitionScenario::rollback: return kPreviousAccount;
  }
  return kNoAccount;
}

inline void storeAccount(TokenStore& store, const StoredAccount& account) {
  if (account.ownerId) (void)store.write(*account.ownerId, VantrelTokenKey::accountOwnerId);
  if (account.accessToken) (void)store.write(*account.accessToken, VantrelTokenKey::authSessionToken);
}

inline StoredAccount readAccount(TokenStore& store) {
  StoredAccount account;
  if (auto owner = store.read(VantrelTokenKey::accountOwnerId); owner) account.ownerId = *owner;
  if (auto token = store.read(VantrelTokenKey::authSessionToken); token) account.accessToken = *token;
  return account;
}

// The change itself, as the coordinator makes it.
inline asio::awaitable<NativeAccountTransitionStatus> runScenario(std::shared_ptr<NativeAccountTransitions> t,
                                                                  AccountTransitionScenario s) {
  switch (s) {
    case AccountTransitionScenario::firstSignIn:
    case AccountTransitionScenario::replaceAccount: {
      auto handle = co_await t->prepareCredentialTransition();
      if (!handle) co_return Unexpected{handle.error()};
      co_return co_await t->commitCredentialTransition(*kIncomingAccount.accessToken, *kIncomingAccount.ownerId,
                                                       *handle, {});
    }
    case AccountTransitionScenario::signOut: co_return co_await t->signOutNativeAccount({});
    case AccountTransitionScenario::rollback: {
      auto handle = co_await t->prepareCredentialTransition();
      if (!handle) co_return Unexpected{handle.error()};
      co_return co_await t->rollbackCredentialTransition(*handle);
    }
  }
  co_return NativeAccountTransitionStatus{};
}

// What the user does after a restart that left the change pending: sign in
// again, sign out again, or abandon the sign-in again.
inline asio::awaitable<NativeAccountTransitionStatus> finishScenario(std::shared_ptr<NativeAccountTransitions> t,
                                                                     AccountTransitionScenario s) {
  switch (s) {
    case AccountTransitionScenario::firstSignIn:
    case AccountTransitionScenario::replaceAccount:
      co_return co_await t->commitCredentialTransition(*kIncomingAccount.accessToken, *kIncomingAccount.ownerId,
                                                       std::nullopt, {});
    case AccountTransitionScenario::signOut: co_return co_await t->signOutNativeAccount({});
    case AccountTransitionScenario::rollback: {
      auto handle = co_await t->prepareCredentialTransition();
      if (!handle) co_return Unexpected{handle.error()};
      co_return co_await t->rollbackCredentialTransition(*handle);
    }
  }
  co_return NativeAccountTransitionStatus{};
}

}  // namespace vantrel::test

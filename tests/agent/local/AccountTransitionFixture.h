#pragma once
// A control plane stand-in for account transitions: the transitions over a
// token store the test chooses, an io_context as the main executor (so
// detached admission updates run too), a fake local authorization host, and
// a record of every call the transitions make into the plane.

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/local/NativeAccountTransitions.h"
#include "core/approval/ControllerApproval.h"
#include "core/concurrency/ManualClock.h"
#include "tests/support/AccountTransitionScenarios.h"

namespace vantrel::test {

// Remembers what the transitions asked of it; resetAll can be made to fail.
struct FakeLocalAuthorizationHost {
  std::vector<std::pair<bool, std::uint64_t>> admissions;
  int resets = 0;
  std::optional<VantrelLocalAuthorizationHostError> resetFailure;
};

inline asio::awaitable<void> fakeSetAdmission(FakeLocalAuthorizationHost* host, bool enabled, std::uint64_t gen) {
  host->admissions.emplace_back(enabled, gen);
  co_return;
}

inline asio::awaitable<Status<VantrelLocalAuthorizationHostError>> fakeResetAll(FakeLocalAuthorizationHost* host) {
  ++host->resets;
  if (host->resetFailure) co_return Unexpected{*host->resetFailure};
  co_return Status<VantrelLocalAuthorizationHostError>{};
}

inline LocalAuthorizationHostAccess accessTo(FakeLocalAuthorizationHost& host) {
  LocalAuthorizationHostAccess access;
  access.identity = &host;
  access.setAdmission = [h = &host](bool enabled, std::uint64_t gen) { return fakeSetAdmission(h, enabled, gen); };
  access.resetAll = [h = &host] { return fakeResetAll(h); };
  return access;
}

// Suspends once, as ending sessions does, so other work can run meanwhile.
inline asio::awaitable<std::vector<std::string>> recordReason(std::vector<std::string>* log, std::string reason) {
  log->push_back(std::move(reason));
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  co_return std::vector<std::string>{};
}

class AccountTransitionPlane {
 public:
  explicit AccountTransitionPlane(TokenStore& store) : store_(store) {}

  // A fresh transitions object over the store, as after a process start.
  std::shared_ptr<NativeAccountTransitions> start() {
    NativeAccountTransitionHooks hooks;
    hooks.tokenStore = &store_;
    hooks.clock = &clock;
    hooks.executor = io.get_executor();
    hooks.localAuthorizationHost = [this]() -> std::optional<LocalAuthorizationHostAccess> {
      if (!hostRunning) return std::nullopt;
      return accessTo(host);
    };
    hooks.terminateLocalAuthorizationV2Sessions = [this](std::string reason) {
      return recordReason(&terminated, std::move(reason));
    };
    hooks.endAllSessions = [this](std::string reason) { return recordReason(&endedAll, std::move(reason)); };
    hooks.hasActiveSessions = [this] { return sessionsActive; };
    hooks.onControllerApprovalsChange = [this] { ++approvalChanges; };
    hooks.showStatusMessage = [this](const std::string& m) { shown.push_back(m); };
    hooks.withdrawStatusMessage = [this](const std::string& m) { withdrawn.push_back(m); };
    hooks.afterDurableStep = [this](std::string_view step) {
      steps.emplace_back(step);
      if (onStep) onStep(step);
    };
    transitions = std::make_shared<NativeAccountTransitions>(std::move(hooks));
    return transitions;
  }

  // Runs the operation and everything it started on the io_context.
  template <class T>
  T run(asio::awaitable<T> task) {
    std::optional<T> out;
    std::exception_ptr failure;
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(task)); },
        [&](std::exception_ptr e) { failure = e; });
    io.restart();
    io.run();
    if (failure) std::rethrow_exception(failure);
    return std::move(*out);
  }
  void run(asio::awaitable<void> task) {
    asio::co_spawn(io, std::move(task), asio::detached);
    io.restart();
    io.run();
  }
  void settle() {
    io.restart();
    io.run();
  }

  NativeAccountTransitionOutcome<NativeAccountSessionTransitionHandle> prepare() {
    return run(transitions->prepareCredentialTransition());
  }
  NativeAccountTransitionStatus commit(std::string token, std::string owner,
                                       std::optional<NativeAccountSessionTransitionHandle> handle = std::nullopt,
                                       NativeAccountTransitions::CurrencyCheck check = {}) {
    return run(transitions->commitCredentialTransition(std::move(token), std::move(owner), std::move(handle),
                                                       std::move(check)));
  }
  NativeAccountTransitionStatus rollback(NativeAccountSessionTransitionHandle handle) {
    return run(transitions->rollbackCredentialTransition(std::move(handle)));
  }
  NativeAccountTransitionStatus signOut(std::function<void()> hook = {}) {
    return run(transitions->signOutNativeAccount(std::move(hook)));
  }
  void recover() { run(transitions->recoverNativeAccountTransition()); }

  // ---- the approval ledger ----
  VantrelControllerApproval ledger() { return VantrelControllerApproval(store_, clock); }
  std::string bucket(VantrelControllerApproval::CredentialKind kind, std::string_view secret) {
    return ledger().credentialIdentity(kind, secret).value();
  }
  std::string ownerBucket(std::string_view ownerId) {
    return bucket(VantrelControllerApproval::CredentialKind::accountOwner, ownerId);
  }
  // A controller key waiting in the bucket, so the bucket exists.
  void fillBucket(const std::string& bucketId) {
    ASSERT_TRUE(ledger().admit(bucketId, "controller-key-" + bucketId, "192.168.1.5").ok());
  }
  bool hasBucket(const std::string& bucketId) { return !ledger().pendingControllers(bucketId).empty(); }

  ManualClock clock;
  asio::io_context io;
  FakeLocalAuthorizationHost host;
  bool hostRunning = true;
  bool sessionsActive = false;
  int approvalChanges = 0;
  std::vector<std::string> terminated;
  std::vector<std::string> endedAll;
  std::vector<std::string> shown;
  std::vector<std::string> withdrawn;
  std::vector<std::string> steps;
  std::function<void(std::string_view)> onStep;
  std::shared_ptr<NativeAccountTransitions> transitions;

 private:
  TokenStore& store_;
};

// Starts afresh over what a stopped change left in `store` and checks the
// result: admission shut until recovery has run; then either the change is
// complete, or it is still pending with admission shut and the account on
// one side of the change (never half of each), and finishing it as the user
// would completes it. True when it was still pending.
inline bool expectRecoversConsistently(TokenStore& store, AccountTransitionScenario scenario) {
  AccountTransitionPlane plane(store);
  auto t = plane.start();
  EXPECT_FALSE(t->isControllerAdmissionOpen());
  plane.recover();
  EXPECT_FALSE(t->isTransitionUnreadable());

  const bool pending = t->transition().has_value();
  const StoredAccount account = readAccount(store);
  if (pending) {
    EXPECT_FALSE(t->isControllerAdmissionOpen());
    EXPECT_EQ(t->recoveryStatusMessage(), std::string(kNativeAccountRecoveryInterruptedMessage));
    EXPECT_TRUE(account == initialAccount(scenario) || account == finalAccount(scenario));
    auto finished = plane.run(finishScenario(t, scenario));
    EXPECT_TRUE(finished.ok()) << finished.error().description();
  } else {
    EXPECT_EQ(account, finalAccount(scenario));
  }
  EXPECT_EQ(readAccount(store), finalAccount(scenario));
  auto record = store.read(VantrelTokenKey::nativeAccountSessionTransition);
  EXPECT_TRUE(record.ok() && !record->has_value());
  EXPECT_TRUE(t->isControllerAdmissionOpen());
  EXPECT_FALSE(t->recoveryStatusMessage());
  return pending;
}

// Nothing is left to finish after the last step, nor after the reconciled
// record, which recovery deletes once the stored account matches it.
inline int stepsLeavingNothingPending(AccountTransitionScenario scenario) {
  return scenario == AccountTransitionScenario::rollback ? 1 : 2;
}

}  // namespace vantrel::test

#pragma once
// Account tests: a coordinator (loop not started) against the fake control
// plane, the browser played by one GET of the sign-in page, and fake
// credential transitions that log each call, can fail, and can park on the
// manual clock so another account operation runs in between.

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "agent/host/HostAccount.h"
#include "core/concurrency/Tasks.h"
#include "tests/agent/coordinator/CoordinatorHarness.h"
#include "tests/support/AsyncTest.h"
#include "tests/support/JsonBody.h"

namespace vantrel::test {

struct FakeTransitions {
  using Handle = NativeAccountSessionTransitionHandle;

  TokenStore* tokens = nullptr;
  Sleeper* sleeper = nullptr;
  std::vector<std::string> log;
  std::optional<HostAccountError> prepareFailure;
  std::optional<HostAccountError> commitFailure;
  std::optional<HostAccountError> signOutFailure;
  // Parks on the sleeper before finishing (the commit between two checks).
  std::chrono::milliseconds prepareWait{0};
  std::chrono::milliseconds commitWait{0};

  NativeAccountSessionTransitions closures();
};

inline asio::awaitable<HostAccountResult<NativeAccountSessionTransitionHandle>> fakePrepare(FakeTransitions* f) {
  f->log.push_back("prepare");
  if (f->prepareWait.count() > 0) co_await sleepFor(*f->sleeper, f->prepareWait);
  if (f->prepareFailure) co_return Unexpected{*f->prepareFailure};
  co_return NativeAccountSessionTransitionHandle{"transition_1"};
}

inline asio::awaitable<HostAccountStatus> fakeRollback(FakeTransitions* f, NativeAccountSessionTransitionHandle h) {
  f->log.push_back("rollback " + h.id);
  co_return std::monostate{};
}

inline asio::awaitable<HostAccountStatus> fakeCommit(FakeTransitions* f, std::string token, std::string owner,
                                                     std::optional<NativeAccountSessionTransitionHandle> h,
                                                     NativeAccountSessionTransitions::Check check) {
  f->log.push_back("commit " + owner + " " + (h ? h->id : std::string("-")));
  if (auto checked = check(); !checked) co_return checked;
  if (f->commitWait.count() > 0) co_await sleepFor(*f->sleeper, f->commitWait);
  if (auto checked = check(); !checked) co_return checked;
  if (f->commitFailure) co_return Unexpected{*f->commitFailure};
  (void)f->tokens->write(owner, VantrelTokenKey::accountOwnerId);
  (void)f->tokens->write(token, VantrelTokenKey::authSessionToken);
  f->log.push_back("committed");
  co_return std::monostate{};
}

inline asio::awaitable<HostAccountStatus> fakeSignOut(FakeTransitions* f,
                                                      NativeAccountSessionTransitions::Completion done) {
  f->log.push_back("signOut");
  if (f->signOutFailure) co_return Unexpected{*f->signOutFailure};
  (void)f->tokens->remove(VantrelTokenKey::authSessionToken);
  (void)f->tokens->remove(VantrelTokenKey::accountOwnerId);
  done();
  f->log.push_back("sessions ended");
  co_return std::monostate{};
}

inline NativeAccountSessionTransitions FakeTransitions::closures() {
  NativeAccountSessionTransitions t;
  t.prepareCredentialTransition = [this] { return fakePrepare(this); };
  t.rollbackCredentialTransition = [this](Handle h) { return fakeRollback(this, std::move(h)); };
  t.commit = [this](std::string token, std::string owner, std::optional<Handle> h,
                    NativeAccountSessionTransitions::Check check) {
    return fakeCommit(this, std::move(token), std::move(owner), std::move(h), std::move(check));
  };
  t.signOut = [this](NativeAccountSessionTransitions::Completion done) { return fakeSignOut(this, std::move(done)); };
  return t;
}

template <class T>
asio::awaitable<void> storeResult(asio::awaitable<T> task, std::optional<T>* out) {
  out->emplace(co_await std::move(task));
}

inline asio::awaitable<void> markDone(asio::awaitable<void> task, bool* done) {
  co_await std::move(task);
  *done = true;
}

// One account operation started on the main actor; finish() pumps until it ends.
template <class T>
class Pending {
 public:
  Pending(CoordinatorHarness& h, asio::awaitable<T> task) : h_(h) {
    asio::co_spawn(h.main.asioExecutor(), storeResult(std::move(task), &out_), asio::detached);
    h.main.poll();
  }
  bool done() const { return out_.has_value(); }
  T finish() {
    EXPECT_TRUE(h_.pumpUntil([&] { return out_.has_value(); })) << "the operation did not end";
    return std::move(*out_);
  }

 private:
  CoordinatorHarness& h_;
  std::optional<T> out_;
};

class HostAccountFixture : public ::testing::Test {
 protected:
  HostAccountFixture() : h(false) {
    h.make();
    account().setWebOrigin(h.plane.baseURL());
    transitions.tokens = &h.tokens;
    transitions.sleeper = &h.clock;
  }
  ~HostAccountFixture() override { h.drain(); }

  AgentCoordinator& coordinator() { return *h.coordinator; }
  HostAccountSession& account() { return h.coordinator->account(); }
  void wireTransitions() { coordinator().setNativeAccountSessionTransitions(transitions.closures()); }

  template <class T>
  T run(asio::awaitable<T> task) {
    return Pending<T>(h, std::move(task)).finish();
  }
  void runVoid(asio::awaitable<void> task) {
    bool done = false;
    asio::co_spawn(h.main.asioExecutor(), markDone(std::move(task), &done), asio::detached);
    EXPECT_TRUE(h.pumpUntil([&] { return done; }));
  }

  HostAccountResult<std::string> prepare() {
    std::optional<HostAccountResult<std::string>> url;
    h.onMain([&] { url.emplace(coordinator().prepareAccountSignInURL()); });
    return std::move(*url);
  }

  // Prepares an attempt and plays the browser: the page redirects to the callback.
  std::string callbackFromBrowser() {
    auto url = prepare();
    if (!url) {
      ADD_FAILURE() << url.error().description();
      return {};
    }
    HttpRequest request;
    request.url = *url;
    request.idleTimeout = std::chrono::seconds(5);
    auto reply = runAsync(h.transport->send(request));
    if (!reply.ok()) {
      ADD_FAILURE() << reply.error().description;
      return {};
    }
    const std::string* location = reply->header("location");
    if (!location) {
      ADD_FAILURE() << "the sign-in page did not redirect";
      return {};
    }
    return *location;
  }

  HostAccountResult<NativeAccountSignInOutcome> signIn() {
    return run(coordinator().completeAccountSignIn(callbackFromBrowser()));
  }

  // "token reason" of every revocation the control plane received.
  std::vector<std::string> revocations() const {
    std::vector<std::string> out;
    for (const auto& r : h.plane.requestsTo("POST", "/v1/account/native-sessions/revoke")) {
      const std::string* auth = r.header("authorization");
      const std::string token = auth && auth->starts_with("Bearer ") ? auth->substr(7) : std::string("?");
      out.push_back(token + " " + test::jsonText(test::jsonBody(r.body), "reason"));
    }
    return out;
  }
  bool waitForRevocations(std::size_t count) {
    return h.pumpUntil([&] { return revocations().size() >= count; }, std::chrono::seconds(5));
  }
  std::optional<std::string> stored(VantrelTokenKey key) {
    auto value = h.tokens.read(key);
    return value ? *value : std::nullopt;
  }

  CoordinatorHarness h;
  FakeTransitions transitions;
};

}  // namespace vantrel::test

#pragma once
// The host authorization actor's own state, shared by its implementation
// files only. Everything here is touched on the actor's strand, except the
// settle-once outcomes and the cancellation of detached tasks.

#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/concurrency/SettleOnce.h"
#include "core/concurrency/Tasks.h"
#include "core/localauth/Ceremonies.h"
#include "core/localauth/HostAuthorization.h"

namespace vantrel {

using AttemptOutcome = Result<VantrelAuthorizationReply, VantrelLocalAuthorizationError>;

// Cancels one detached task on its own strand, and only while it runs, so
// the signal and the task's completion never race.
struct HostTaskCancellation {
  explicit HostTaskCancellation(asio::strand<asio::any_io_executor> s) : strand(std::move(s)) {}
  asio::strand<asio::any_io_executor> strand;
  asio::cancellation_signal signal;
  bool finished = false;  // on `strand`
};

struct HostActiveOperation {
  std::string digest;
  VantrelAuthorizedContext context;
  // Settles when the task yields.
  std::shared_ptr<SettleOnce<AttemptOutcome>> task;
  std::shared_ptr<HostTaskCancellation> cancellation;
  bool isLease = true;
  // Callers of the same attempt; all resumed once, with one outcome.
  std::size_t waiterCount = 0;
  std::shared_ptr<SettleOnce<AttemptOutcome>> waiters = std::make_shared<SettleOnce<AttemptOutcome>>();
};

struct HostSession {
  enum class Lifecycle { active, ending, ended };

  std::string id;
  std::string controllerId;
  std::uint64_t epoch = 0;
  VantrelLocalAuthorizationIntent intent = VantrelLocalAuthorizationIntent::guidedView;
  std::optional<SymmetricKey> receiveKey;
  std::optional<SymmetricKey> sendKey;
  Clock::Instant createdAt;
  Clock::Instant lastActivityAt;
  std::uint64_t nextReceiveSequence = 0;
  Lifecycle lifecycle = Lifecycle::active;
  std::shared_ptr<HostActiveOperation> activeOperation;
};

struct AuthorizationTombstone {
  VantrelAuthorizationReply reply;
  Clock::Instant expiresAt;
};

struct EnrollmentReservation {
  std::string controllerId;
  bool reservesNewController = false;
};

struct VantrelLocalAuthorizationHost::State {
  using Strand = asio::strand<asio::any_io_executor>;

  State(DeviceIdentity i, Configuration c, Strand s)
      : identity(std::move(i)),
        configuration(std::move(c)),
        strand(std::move(s)),
        ledger(*configuration.tokenStore, *configuration.clock) {}

  TokenStore& tokenStore() { return *configuration.tokenStore; }
  const Clock& clock() const { return *configuration.clock; }
  Sleeper& sleeper() { return *configuration.lifecycleSleeper; }

  DeviceIdentity identity;
  Configuration configuration;
  Strand strand;
  std::string hostIdentityKey;
  VantrelControllerApproval ledger;

  HostPersistedState persisted;
  LocalAuthorizationCeremonyIssuer ceremonyIssuer;
  LocalAuthorizationConsumedCeremonyTable consumedCeremonies;
  LocalAuthorizationRedemptionBudget redemptionBudget;
  std::map<std::string, EnrollmentReservation> enrollmentReservations;
  std::map<std::string, std::shared_ptr<HostSession>> sessions;
  std::map<std::string, AuthorizationTombstone> replyTombstones;
  bool admissionEnabled = false;
  std::uint64_t admissionGeneration = 0;
  // Holds the periodic sweep; cancelled when the host goes.
  TaskGroup cleanupTasks;
  bool cleanupStarted = false;
};

// The actor's steps. Every function taking State& runs on the strand.
struct HostActor {
  using Host = VantrelLocalAuthorizationHost;
  using State = Host::State;
  using Error = Host::Error;

  static State& state(Host& host) { return *host.state_; }

  // Runs `op` on the actor's strand and resumes the caller on its own executor.
  template <class T>
  static asio::awaitable<T> onActor(State::Strand strand, asio::awaitable<T> op);

  static void sweepAndPersist(State& st);
  static void startCleanupTask(const std::shared_ptr<Host>& host);
  static void endSession(State& st, std::shared_ptr<HostSession> session);
  static void purgeExpiredReplyTombstones(State& st);

  static asio::awaitable<AttemptOutcome> withAuthorization(std::shared_ptr<Host> host,
                                                           VantrelAuthorizationAttempt attempt,
                                                           Host::AttemptWork perform);
};

namespace detail {
// co_spawn hands back a default-constructed value on failure, which results
// do not have; an optional does.
template <class T>
asio::awaitable<std::optional<T>> heldResult(asio::awaitable<T> op) {
  co_return co_await std::move(op);
}
}  // namespace detail

template <class T>
asio::awaitable<T> HostActor::onActor(State::Strand strand, asio::awaitable<T> op) {
  if constexpr (std::is_void_v<T>) {
    co_await asio::co_spawn(strand, std::move(op), asio::use_awaitable);
  } else {
    std::optional<T> out = co_await asio::co_spawn(strand, detail::heldResult(std::move(op)), asio::use_awaitable);
    co_return std::move(*out);
  }
}

}  // namespace vantrel

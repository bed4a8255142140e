#pragma once
// The controller's side of one open local authorization session: every
// command and the end travel as sealed attempts, one command at a time.
// A command whose outcome cannot be confirmed becomes uncertain; it is never
// re-sealed under a new sequence number, only re-posted byte for byte (the
// host answers a repeat from its reply record). Every pending operation
// expires 30 s after it was made; the session dies after 10 minutes without
// a confirmed command or 8 hours after it opened.
//
// An actor: its state lives on a strand of the given executor, and each
// operation runs there. Operations may be awaited from any executor; the
// caller resumes on its own.
//
// Include only from async code (pulls in asio's coroutine types).

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/strand.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/concurrency/Clock.h"
#include "core/identity/SessionCrypto.h"
#include "core/localauth/AuthorizationEnvelopes.h"
#include "core/localauth/LocalAuthorizationTransport.h"

namespace vantrel {

// resultUncertain: the host may or may not have run the operation;
// authorizationFailed: the session is unusable. A command that does not
// encode passes its encoding error on.
class VantrelAuthorizedSessionError {
 public:
  VantrelAuthorizedSessionError(VantrelLocalAuthorizationError error) : error_(error) {}  // NOLINT
  VantrelAuthorizedSessionError(json::EncodingError error) : error_(std::move(error)) {}  // NOLINT

  const VantrelLocalAuthorizationError* authorizationError() const {
    return std::get_if<VantrelLocalAuthorizationError>(&error_);
  }
  const json::EncodingError* encodingError() const { return std::get_if<json::EncodingError>(&error_); }
  bool is(VantrelLocalAuthorizationError error) const {
    const auto* own = authorizationError();
    return own != nullptr && *own == error;
  }

 private:
  std::variant<VantrelLocalAuthorizationError, json::EncodingError> error_;
};

template <class T>
using AuthorizedSessionResult = Result<T, VantrelAuthorizedSessionError>;

struct AuthorizedSessionBackendConfiguration {
  std::string hostId;
  std::string controllerId;
  std::string sessionId;
  std::uint64_t epoch = 0;
  std::string authorizationURL;
  std::shared_ptr<VantrelLocalAuthorizationTransport> transport;
  // Monotonic time of every deadline; must outlive the backend.
  const Clock* clock = nullptr;
  // Sleeps between cleanup passes; held by the cleanup task as well.
  std::shared_ptr<Sleeper> lifecycleSleeper;
  SymmetricKey sendKey;     // controller to host
  SymmetricKey receiveKey;  // host to controller
};

class VantrelAuthorizedSessionBackend : public std::enable_shared_from_this<VantrelAuthorizedSessionBackend> {
 public:
  enum class Lifecycle { active, commandInFlight, commandUncertain, ending, ended };

  static constexpr std::chrono::seconds cleanupInterval{30};
  static constexpr std::chrono::seconds operationLifetime{30};
  static constexpr std::chrono::seconds idleLimit{600};
  static constexpr std::chrono::hours ageLimit{8};
  static constexpr int maximumAttemptsPerCall = 3;
  static constexpr std::size_t maximumWaiters = 16;

  // Starts active at sequence 0, created and last active now.
  static std::shared_ptr<VantrelAuthorizedSessionBackend> make(asio::any_io_executor executor,
                                                               AuthorizedSessionBackendConfiguration configuration);
  ~VantrelAuthorizedSessionBackend();

  // Starts the 30 s cleanup pass unless it runs already. The task holds the
  // backend weakly: dropping the backend ends it, and never ends the session
  // on the host.
  void startCleanupTask();

  asio::awaitable<AuthorizedSessionResult<VantrelAuthorizedCommandResult>> sendCommand(
      VantrelAuthorizedCommand command);
  // Re-posts the uncertain command's attempt, unchanged.
  asio::awaitable<AuthorizedSessionResult<VantrelAuthorizedCommandResult>> resolveUncertainCommand();
  // Ends the session; the reply body comes back unread. With
  // `disambiguatesUncertainCommand` an uncertain command is settled first.
  asio::awaitable<AuthorizedSessionResult<Bytes>> end(bool disambiguatesUncertainCommand, int maximumAttempts);

  // Read on the actor's executor (tests drive a single-threaded one).
  Lifecycle lifecycle() const { return lifecycle_; }
  std::uint64_t nextSequence() const { return nextSequence_; }
  bool hasKeys() const { return sendKey_.has_value() || receiveKey_.has_value(); }
  const AuthorizationSessionBinding& binding() const { return binding_; }

  struct PendingOperation {
    VantrelAuthorizationAttempt attempt;
    VantrelAuthorizationOperation expectedReplyOperation = VantrelAuthorizationOperation::commandResult;
    Clock::Instant expiresAt;
  };
  struct Waiter;
  struct EndWaiter;

 private:
  using Pending = std::shared_ptr<PendingOperation>;
  using Self = std::shared_ptr<VantrelAuthorizedSessionBackend>;

  VantrelAuthorizedSessionBackend(asio::any_io_executor executor, AuthorizedSessionBackendConfiguration configuration);

  asio::awaitable<AuthorizedSessionResult<VantrelAuthorizedCommandResult>> sendCommandOnActor(
      Self self, VantrelAuthorizedCommand command);
  asio::awaitable<AuthorizedSessionResult<VantrelAuthorizedCommandResult>> resolveOnActor(Self self);
  asio::awaitable<AuthorizedSessionResult<Bytes>> endOnActor(Self self, bool disambiguates, int maximumAttempts);

  AuthorizedSessionResult<VantrelAuthorizationAttempt> sealAttempt(const Bytes& body,
                                                                   VantrelAuthorizationOperation operation);
  asio::awaitable<AuthorizedSessionResult<std::monostate>> resendUncertainCommand();
  asio::awaitable<AuthorizedSessionResult<Bytes>> postAttempt(Pending operation, std::optional<int> attemptLimit);
  // Settles a command post (its body or failure); shared by sending and resolving.
  AuthorizedSessionResult<VantrelAuthorizedCommandResult> settleCommand(const Pending& operation,
                                                                        AuthorizedSessionResult<Bytes> posted);
  VantrelAuthorizedSessionError failCommand(const Pending& operation, VantrelAuthorizedSessionError error);
  void finishEnd(const AuthorizedSessionResult<Bytes>& outcome, bool terminateSession);
  void terminate();
  asio::awaitable<AuthorizedSessionResult<std::monostate>> waitForCommandSlot();
  void resumeOperationWaiters(bool grant);
  void sweepExpired();
  bool expired(const Pending& operation) const;
  bool pastIdleOrAge() const;

  static asio::awaitable<void> cleanupLoop(std::weak_ptr<VantrelAuthorizedSessionBackend> backend,
                                           std::shared_ptr<Sleeper> sleeper,
                                           std::shared_ptr<asio::cancellation_signal> keepAlive);

  asio::strand<asio::any_io_executor> strand_;
  AuthorizationSessionBinding binding_;
  std::string authorizationURL_;
  std::shared_ptr<VantrelLocalAuthorizationTransport> transport_;
  const Clock* clock_;
  std::shared_ptr<Sleeper> lifecycleSleeper_;
  Clock::Instant createdAt_;
  std::optional<SymmetricKey> sendKey_;
  std::optional<SymmetricKey> receiveKey_;
  Clock::Instant lastActivityAt_;
  std::uint64_t nextSequence_ = 0;
  Lifecycle lifecycle_ = Lifecycle::active;
  Pending currentOperation_;
  Pending uncertainCommand_;
  Pending pendingEnd_;
  bool endInFlight_ = false;
  std::deque<std::shared_ptr<Waiter>> operationWaiters_;
  std::deque<std::shared_ptr<EndWaiter>> endWaiters_;
  std::shared_ptr<asio::cancellation_signal> cleanupTask_;
};

// What the controller's session code holds: the session's identity and a
// shared reference to its backend.
struct VantrelAuthorizedSession {
  std::string hostId;
  std::string hostIdentityKey;
  std::string controllerId;
  std::string id;
  std::uint64_t epoch = 0;
  VantrelLocalAuthorizationRolloutMode rolloutMode = VantrelLocalAuthorizationRolloutMode::advertise;
  std::int64_t protocolFloor = 0;
  std::shared_ptr<VantrelAuthorizedSessionBackend> backend;

  asio::awaitable<AuthorizedSessionResult<VantrelAuthorizedCommandResult>> sendCommand(
      VantrelAuthorizedCommand command) const {
    return backend->sendCommand(std::move(command));
  }
  asio::awaitable<AuthorizedSessionResult<VantrelAuthorizedCommandResult>> resolveUncertainCommand() const {
    return backend->resolveUncertainCommand();
  }
  // Settles an uncertain command first, then up to three posts of the end.
  asio::awaitable<AuthorizedSessionResult<std::monostate>> end() const;
  // For sessions ended in the background: one post, no settling.
  asio::awaitable<AuthorizedSessionResult<std::monostate>> endWithoutDisambiguation() const;
};

}  // namespace vantrel

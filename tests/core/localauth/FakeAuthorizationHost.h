#pragma once
// A stand-in for a host's authorization server behind the controller's
// transport interface: it opens attempts with the session keys, answers each
// with a sealed reply, answers a repeated attempt from its reply record
// (byte-identical), and misbehaves on cue. Discovery and exchange answers
// are scripted.

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/identity/Digest.h"
#include "core/localauth/AuthorizationEnvelopes.h"
#include "core/localauth/AuthorizedSessionBackend.h"
#include "core/localauth/LocalAuthorizationTransport.h"

namespace vantrel::testing {

enum class HostBehaviour {
  answer,               // run the operation and reply
  loseReply,            // run it, then the reply never arrives (time-out)
  refuse,               // answer 401 without running it (uncertain to the controller)
  cancel,               // the transfer is cancelled
  garbage,              // a reply that is not an envelope
  wrongOperation,       // a sealed reply naming another operation
  garbledResult,        // a sealed reply whose body is not a command result
  refuseAuthorization,  // the transport itself refuses (not an HTTP answer)
  hold,                 // wait until release(), then answer
};

inline SymmetricKey randomKey() {
  SymmetricKey key;
  const Bytes bytes = secureRandomBytes(key.bytes.size());
  std::copy(bytes.begin(), bytes.end(), key.bytes.begin());
  return key;
}

class FakeAuthorizationHost final : public VantrelLocalAuthorizationTransport {
 public:
  FakeAuthorizationHost() = default;
  FakeAuthorizationHost(AuthorizationSessionBinding binding, SymmetricKey receiveKey, SymmetricKey sendKey)
      : binding_(std::move(binding)), receiveKey_(receiveKey), sendKey_(sendKey) {}

  std::deque<HostBehaviour> script;                // one per attempt; empty means answer
  std::vector<Bytes> attempts;                     // every attempt as posted
  std::vector<VantrelAuthorizedCommand> executed;  // commands run, repeats not counted
  int ends = 0;

  std::function<LocalAuthorizationTransportResult<VantrelDiscoveredHost>(const std::string&)> onDiscover;
  std::function<LocalAuthorizationTransportResult<VantrelEstablishmentReply>(const VantrelEstablishmentMessage&)>
      onExchange;
  int discoveries = 0;
  std::vector<VantrelEstablishmentMessage> exchanges;

  // The session that later attempts belong to (as the host opened it).
  void setSession(AuthorizationSessionBinding binding, SymmetricKey receiveKey, SymmetricKey sendKey) {
    binding_ = std::move(binding);
    receiveKey_ = receiveKey;
    sendKey_ = sendKey;
  }

  void release() {
    for (auto* timer : held_) timer->cancel();
    held_.clear();
  }

  asio::awaitable<LocalAuthorizationTransportResult<VantrelDiscoveredHost>> discover(std::string baseURL) override {
    ++discoveries;
    if (!onDiscover)
      co_return Unexpected{LocalAuthorizationTransportError{VantrelLocalAuthorizationError::authorizationFailed}};
    co_return onDiscover(baseURL);
  }

  asio::awaitable<LocalAuthorizationTransportResult<VantrelEstablishmentReply>> exchange(
      VantrelEstablishmentMessage message, std::string) override {
    exchanges.push_back(message);
    if (!onExchange)
      co_return Unexpected{LocalAuthorizationTransportError{VantrelLocalAuthorizationError::authorizationFailed}};
    co_return onExchange(message);
  }

  asio::awaitable<LocalAuthorizationTransportResult<VantrelAuthorizationReply>> attempt(
      VantrelAuthorizationAttempt attempt, std::string) override {
    using E = VantrelLocalAuthorizationError;
    attempts.push_back(attempt.encoded);
    HostBehaviour behaviour = HostBehaviour::answer;
    if (!script.empty()) {
      behaviour = script.front();
      script.pop_front();
    }
    if (behaviour == HostBehaviour::hold) {
      asio::steady_timer timer(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
      held_.push_back(&timer);
      std::error_code ignored;
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    switch (behaviour) {
      case HostBehaviour::refuse: co_return Unexpected{LocalAuthorizationTransportError{E::resultUncertain}};
      case HostBehaviour::cancel:
        co_return Unexpected{
            LocalAuthorizationTransportError{TransferError{"cancelled", TransferError::Kind::cancelled}}};
      case HostBehaviour::refuseAuthorization:
        co_return Unexpected{LocalAuthorizationTransportError{E::authorizationFailed}};
      case HostBehaviour::garbage: co_return VantrelAuthorizationReply{bytesFromString("not an envelope")};
      default: break;
    }
    auto reply = run(attempt, behaviour);
    if (behaviour == HostBehaviour::loseReply)
      co_return Unexpected{LocalAuthorizationTransportError{TransferError{"timed out", TransferError::Kind::timedOut}}};
    if (!reply) co_return Unexpected{LocalAuthorizationTransportError{E::resultUncertain}};
    co_return *reply;
  }

 private:
  // Opens the attempt, runs it once (a repeat is answered from the record)
  // and seals the reply.
  std::optional<VantrelAuthorizationReply> run(const VantrelAuthorizationAttempt& attempt, HostBehaviour behaviour) {
    const std::string digest = authorizationDigest(attempt.encoded);
    if (auto recorded = replies_.find(digest); recorded != replies_.end()) return recorded->second;
    auto envelope = decodeAttemptEnvelope(attempt.encoded);
    if (!envelope) return std::nullopt;
    auto opened = openAttempt(attempt, binding_, envelope->sequence, receiveKey_);
    if (!opened) return std::nullopt;
    auto context = VantrelAuthorizedContext::make(*opened, std::make_shared<VantrelAuthorizationReplySealer>(sendKey_));
    Bytes body;
    VantrelAuthorizationOperation operation = VantrelAuthorizationOperation::endResult;
    if (opened->envelope.operation == VantrelAuthorizationOperation::command) {
      auto command = json::decode<VantrelAuthorizedCommand>(stringFromBytes(opened->body));
      if (!command) return std::nullopt;
      executed.push_back(*command);
      JSONObject result{{"type", JSONValue::string(command->type)}};
      body = bytesFromString(*json::encode(VantrelAuthorizedCommandResult{"completed", result}));
      operation = VantrelAuthorizationOperation::commandResult;
    } else {
      ++ends;
    }
    if (behaviour == HostBehaviour::wrongOperation)
      operation = operation == VantrelAuthorizationOperation::endResult ? VantrelAuthorizationOperation::commandResult
                                                                        : VantrelAuthorizationOperation::endResult;
    if (behaviour == HostBehaviour::garbledResult) body = bytesFromString("{\"state\":1}");
    auto reply = context.sealReply(body, operation);
    if (!reply) return std::nullopt;
    if (behaviour == HostBehaviour::answer || behaviour == HostBehaviour::hold || behaviour == HostBehaviour::loseReply)
      replies_[digest] = *reply;
    return *reply;
  }

  AuthorizationSessionBinding binding_;
  SymmetricKey receiveKey_;
  SymmetricKey sendKey_;
  std::map<std::string, VantrelAuthorizationReply> replies_;
  std::vector<asio::steady_timer*> held_;
};

// A controller's backend for `binding`'s session, and a fresh host that
// holds the same session keys.
struct HostedSessionBackend {
  std::shared_ptr<FakeAuthorizationHost> host;
  std::shared_ptr<VantrelAuthorizedSessionBackend> backend;
};

inline HostedSessionBackend makeHostedSessionBackend(asio::any_io_executor executor,
                                                     const AuthorizationSessionBinding& binding, const Clock* clock,
                                                     std::shared_ptr<Sleeper> lifecycleSleeper = nullptr) {
  const SymmetricKey toHost = randomKey();
  const SymmetricKey toController = randomKey();
  auto host = std::make_shared<FakeAuthorizationHost>(binding, toHost, toController);
  AuthorizedSessionBackendConfiguration c;
  c.hostId = binding.hostId;
  c.controllerId = binding.controllerId;
  c.sessionId = binding.sessionId;
  c.epoch = binding.epoch;
  c.authorizationURL = "http://127.0.0.1:57952";
  c.transport = host;
  c.clock = clock;
  c.lifecycleSleeper = std::move(lifecycleSleeper);
  c.sendKey = toHost;
  c.receiveKey = toController;
  return HostedSessionBackend{host, VantrelAuthorizedSessionBackend::make(std::move(executor), c)};
}

// Runs coroutines on a test's io_context and keeps their results.
template <class T>
asio::awaitable<void> storeResult(std::shared_ptr<std::optional<T>> out, asio::awaitable<T> task) {
  out->emplace(co_await std::move(task));
}

template <class T>
std::shared_ptr<std::optional<T>> spawn(asio::io_context& context, asio::awaitable<T> task) {
  auto out = std::make_shared<std::optional<T>>();
  asio::co_spawn(context, storeResult(out, std::move(task)), asio::detached);
  return out;
}

// Runs ready handlers until none is left.
inline void settle(asio::io_context& context) {
  context.restart();
  while (context.poll() > 0) {
  }
}

}  // namespace vantrel::testing

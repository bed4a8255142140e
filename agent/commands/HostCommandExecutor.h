#pragma once
// The host's command executor: opens encrypted commands through its sealed
// command reader, checks and decodes payloads and hands each command's record
// to its handler (the families without records get the payload). One
// per route family; two instances share no command state (keys, replay ids).
// Confined to the main actor, except the hold registry, which has its own lock.

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "agent/commands/CommandHandlers.h"
#include "agent/commands/InputHoldRegistry.h"
#include "agent/commands/SealedCommandReader.h"
#include "core/concurrency/Clock.h"
#include "core/model/Commands.h"
#include "core/services/CommandExecution.h"
#include "core/storage/TokenStore.h"

namespace vantrel {

struct RemoteSession;
struct VantrelAuthorizedCommand;
struct VantrelAuthorizedCommandResult;
struct VantrelAuthorizedContext;

// Operations of an authorized attempt of local authorization; only "command" runs.
inline constexpr std::string_view kAuthorizedCommandOperation = "command";
inline constexpr std::string_view kUnsupportedAuthorizedOperation = "unsupported_authorized_operation";

// Release reasons the executor gives itself.
inline constexpr std::string_view kSessionVanishedReason = "session_vanished";
inline constexpr std::string_view kStaleInputHoldReason = "stale_input_hold";

class HostCommandExecutor final : public CommandExecutor {
 public:
  using Limits = SealedCommandReader::Limits;

  // No token store: every encrypted command fails as undecryptable, while
  // plaintext dispatch still works. The store, handlers, registry and clock
  // must outlive the executor.
  HostCommandExecutor(TokenStore* tokenStore, CommandHandlers& handlers, InputHoldRegistry& inputHolds,
                      const Clock& clock, Limits limits);
  HostCommandExecutor(TokenStore* tokenStore, CommandHandlers& handlers, InputHoldRegistry& inputHolds,
                      const Clock& clock = SystemClock::shared())
      : HostCommandExecutor(tokenStore, handlers, inputHolds, clock, Limits{}) {}

  CommandOutcome execute(const JSONObject& payload, const std::string& sessionId,
                         const std::optional<std::string>& pinnedControllerPublicKey) override;
  EncryptedCommandRun prepareEncrypted(const JSONObject& payload, const std::string& sessionId,
                                       const std::optional<std::string>& pinnedControllerPublicKey) override;
  CommandOutcome dispatch(const std::string& type, const JSONObject& payload,
                          const std::optional<std::string>& sessionId) override;
  // An attempt already opened and authenticated by local authorization: no
  // decryption, age or replay checks. Any operation but "command" fails with
  // {"error": "unsupported_authorized_operation"}.
  CommandOutcome executeAuthorizedCommand(std::string_view operation, const std::string& type,
                                          const JSONObject& payload, const std::string& sessionId);
  // The same for a command opened from an attempt: the context's operation
  // and session, the outcome as the attempt's reply body.
  VantrelAuthorizedCommandResult executeAuthorizedCommand(const VantrelAuthorizedCommand& command,
                                                          const VantrelAuthorizedContext& context);

  // Session upkeep.
  void pruneGamepadStreams(const std::set<std::string>& liveSessionIds);
  std::vector<InputHoldRelease> releaseInputHoldsForVanishedSessions(const std::set<std::string>& liveSessionIds);
  std::vector<InputHoldRelease> releaseStaleInputHolds(double nowSeconds);
  void forgetGamepadStreams(const std::string& sessionId);
  void resetGamepadState();
  // Forgets the cached host identity, command keys and seen envelopes (the
  // host's credentials were replaced).
  void clearCommandCrypto();

  InputHoldRegistry& inputHolds() { return inputHolds_; }
  std::size_t replayCacheSize() const { return sealedCommands_->replayCacheSize(); }
  // The reader this executor opens sealed commands with; the stack's input
  // path reads through the same one.
  const std::shared_ptr<SealedCommandReader>& sealedCommands() const { return sealedCommands_; }

 private:
  // The opened envelope's checks and its dispatch.
  CommandOutcome runOpened(const VantrelPlainCommandEnvelope& plaintext, const std::string& sessionId);
  // A checked command of a type without a record.
  CommandOutcome runHandler(const std::string& type, const JSONObject& payload,
                            const std::optional<std::string>& sessionId);

  CommandHandlers& handlers_;
  InputHoldRegistry& inputHolds_;
  const Clock& clock_;
  std::shared_ptr<SealedCommandReader> sealedCommands_;
};

inline constexpr std::string_view kBenchmarkRejectKeyboardTextVariable = "VANTREL_BENCHMARK_REJECT_KEYBOARD_TEXT";
// Off when unset, or when the value trimmed and lower-cased is empty, "0",
// "false", "no" or "off"; on for anything else.
bool benchmarkKeyboardRejectSwitchValue(const std::optional<std::string>& value);
// The process environment's switch, read once on first use and fixed after.
bool benchmarkKeyboardRejectSwitch();

// Every type of the command table, in the order dispatch compares them.
std::vector<std::string_view> commandTableTypes();

// A failed outcome with {"reason": reason}.
CommandOutcome failedOutcome(std::string_view reason);

// The sender key to hold a session's envelopes to: the route's pinned key
// when it has one, otherwise the controller key the session itself carries
// (metadata "controllerPublicKey", non-empty). A route that authorizes its
// callers itself thereby still opens only its session's controller's
// commands; absent only when neither is known.
std::optional<std::string> commandSenderPin(const std::optional<std::string>& routePinnedKey,
                                            const RemoteSession& session);

}  // namespace vantrel

#pragma once
// What the data-channel and control-plane code needs of host command
// execution. The host agent implements these; core only calls them.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/model/Commands.h"
#include "core/realtime/JSONValue.h"

namespace vantrel {

// Reasons that travel to the controller in a failed command's result.
namespace command_reason {
// Decided before the executor runs.
inline constexpr std::string_view missingPinnedControllerPublicKey = "missing_pinned_controller_public_key";
inline constexpr std::string_view plaintextCommandRejected = "plaintext_command_rejected";
// Decided by the executor while opening and checking an encrypted command.
inline constexpr std::string_view commandDecryptionUnavailable = "command_decryption_unavailable";
inline constexpr std::string_view unsupportedCommandEncryption = "unsupported_command_encryption";
inline constexpr std::string_view unsupportedCommandContentFormat = "unsupported_command_content_format";
inline constexpr std::string_view missingCommandSenderPublicKey = "missing_command_sender_public_key";
inline constexpr std::string_view invalidEncryptedCommandPayload = "invalid_encrypted_command_payload";
inline constexpr std::string_view encryptedCommandSenderNotPinnedController =
    "encrypted_command_sender_not_pinned_controller";
inline constexpr std::string_view invalidEncryptedCommandByteLength = "invalid_encrypted_command_byte_length";
inline constexpr std::string_view commandDecryptionFailed = "command_decryption_failed";
inline constexpr std::string_view encryptedCommandByteLengthMismatch = "encrypted_command_byte_length_mismatch";
inline constexpr std::string_view nestedEncryptedCommandNotAllowed = "nested_encrypted_command_not_allowed";
inline constexpr std::string_view encryptedCommandSessionMismatch = "encrypted_command_session_mismatch";
inline constexpr std::string_view encryptedCommandReplayIdMissing = "encrypted_command_replay_id_missing";
inline constexpr std::string_view encryptedCommandSentAtMissing = "encrypted_command_sent_at_missing";
inline constexpr std::string_view encryptedCommandStale = "encrypted_command_stale";
inline constexpr std::string_view encryptedCommandFromFuture = "encrypted_command_from_future";
inline constexpr std::string_view encryptedCommandReplayDetected = "encrypted_command_replay_detected";
// Decided by dispatch.
inline constexpr std::string_view unknownCommandType = "unknown_command_type";
inline constexpr std::string_view customCommandNotSupported = "custom_command_not_supported_in_v1";
}  // namespace command_reason

struct CommandOutcome {
  std::string status;  // commandStatus::kSucceeded or commandStatus::kFailed
  JSONObject result;

  bool succeeded() const { return status == commandStatus::kSucceeded; }

  friend bool operator==(const CommandOutcome&, const CommandOutcome&) = default;
};

// What a command leaves to finish after it returned: per-byte work for off
// the main actor (an upload chunk's decode and write), or steps spaced in
// time (a drag's moves). `work` (may be empty) runs once, on any thread, and
// touches nothing the main actor does; `finish` then runs on the main actor
// and gives the outcome to its `answer`, exactly once and on the main actor:
// at once, or later. An answer never given (the handlers went away) means
// the command is not answered.
struct DeferredCommandWork {
  using Answer = std::function<void(CommandOutcome)>;
  std::function<void()> work;
  std::function<void(Answer answer)> finish;
};

// A finish that answers at once with `outcome()`.
inline std::function<void(DeferredCommandWork::Answer)> answerAtOnce(std::function<CommandOutcome()> outcome) {
  return [outcome = std::move(outcome)](const DeferredCommandWork::Answer& answer) { answer(outcome()); };
}

// Open on the main actor while a caller runs one command (runCommandToEnd,
// runCommandThenAnswer), and never across a suspension: a handler may then
// leave work to finish later and answer a placeholder. Without one, a
// command runs whole where it is called, and one that can only finish later
// fails.
class CommandDeferral {
 public:
  CommandDeferral() : previous_(current_) { current_ = this; }
  ~CommandDeferral() { current_ = previous_; }
  CommandDeferral(const CommandDeferral&) = delete;
  CommandDeferral& operator=(const CommandDeferral&) = delete;

  static bool isOpen() { return current_ != nullptr; }
  // Leaves `deferred` to the open deferral; the caller answers a placeholder.
  static void defer(DeferredCommandWork deferred) { current_->pending_ = std::move(deferred); }
  // Passes the pending work's outcome through `then` (a no-op when nothing
  // was deferred), so what the dispatch adds to an outcome reaches it too.
  static void thenFinish(std::function<CommandOutcome(CommandOutcome)> then) {
    if (!current_ || !current_->pending_) return;
    current_->pending_->finish = [finish = std::move(current_->pending_->finish),
                                  then = std::move(then)](DeferredCommandWork::Answer answer) {
      finish([then, answer = std::move(answer)](CommandOutcome outcome) { answer(then(std::move(outcome))); });
    };
  }
  std::optional<DeferredCommandWork> take() { return std::exchange(pending_, std::nullopt); }

 private:
  CommandDeferral* previous_;
  std::optional<DeferredCommandWork> pending_;
  static inline thread_local CommandDeferral* current_ = nullptr;
};

// Why a command that can only finish later failed where no deferral was open.
inline constexpr std::string_view kCommandNotDeferrable = "command_not_deferrable";

// Runs `deferred` whole, or leaves it to the open deferral and answers a
// placeholder that is never shown.
inline CommandOutcome runOrDefer(DeferredCommandWork deferred) {
  if (CommandDeferral::isOpen()) {
    CommandDeferral::defer(std::move(deferred));
    return {std::string(commandStatus::kQueued), {}};
  }
  if (deferred.work) deferred.work();
  auto answered = std::make_shared<std::optional<CommandOutcome>>();
  deferred.finish([answered](CommandOutcome outcome) { *answered = std::move(outcome); });
  if (*answered) return std::move(**answered);
  return {std::string(commandStatus::kFailed), {{"reason", JSONValue::string(std::string(kCommandNotDeferrable))}}};
}

// Runs one command (`command`, on the main actor) with a deferral open, then
// what it left: its work right here and its finish. `answer` gets the
// outcome on the main actor, at once or later.
inline void runCommandThenAnswer(const std::function<CommandOutcome()>& command, DeferredCommandWork::Answer answer) {
  std::optional<DeferredCommandWork> deferred;
  CommandOutcome outcome;
  {
    CommandDeferral deferral;
    outcome = command();
    deferred = deferral.take();
  }
  if (!deferred) {
    answer(std::move(outcome));
    return;
  }
  if (deferred->work) deferred->work();
  deferred->finish(std::move(answer));
}

// Opens, checks and runs one command. Runs on the main actor and never
// throws: every failure is status "failed" with a "reason" in the result.
// An "encrypted_command" split at its heavy part (decoding, decryption and
// parsing of the envelope), so a large one can be opened off the main actor:
// `open` may run on any thread, once, and is empty when there is nothing
// to open; `run` then runs on the main actor and gives the outcome. The
// payload and the executor must outlive both.
struct EncryptedCommandRun {
  std::function<void()> open;
  std::function<CommandOutcome()> run;
};

class CommandExecutor {
 public:
  virtual ~CommandExecutor() = default;
  // execute() in halves, called on the main actor; by default everything
  // happens in `run`.
  virtual EncryptedCommandRun prepareEncrypted(const JSONObject& payload, const std::string& sessionId,
                                               const std::optional<std::string>& pinnedControllerPublicKey) {
    return {{}, [this, &payload, sessionId, pinnedControllerPublicKey] {
              return execute(payload, sessionId, pinnedControllerPublicKey);
            }};
  }
  // The payload of an "encrypted_command" for the session it arrived for.
  // With a pinned key only that controller's envelopes are opened; without
  // one (a route that authorizes its callers itself) any sender key that
  // opens the ciphertext is accepted.
  virtual CommandOutcome execute(const JSONObject& payload, const std::string& sessionId,
                                 const std::optional<std::string>& pinnedControllerPublicKey) = 0;
  // A plaintext command, from a route that already authorized its caller.
  virtual CommandOutcome dispatch(const std::string& type, const JSONObject& payload,
                                  const std::optional<std::string>& sessionId) = 0;
};

// Applies encrypted input commands straight from the input channel, off the
// main actor. Returns true when it took the message (nothing is sent back);
// false hands the message to the ordinary command path. Never throws.
class LowLatencyInputFastPath {
 public:
  virtual ~LowLatencyInputFastPath() = default;
  virtual bool handleDirectCommandMessage(std::string_view bytes,
                                          const std::optional<std::string>& pinnedControllerPublicKey) = 0;
};

}  // namespace vantrel

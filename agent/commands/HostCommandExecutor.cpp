#include "agent/commands/HostCommandExecutor.h"

#include <iterator>
#include <unordered_map>
#include <utility>

#include "agent/commands/CommandPayloadAccess.h"
#include "agent/commands/CommandPayloadValidation.h"
#include "core/encoding/Base64.h"
#include "core/localauth/AuthorizationEnvelopes.h"
#include "core/model/Sessions.h"
#include "core/realtime/InputCommandKind.h"
#include "core/util/Environment.h"
#include "core/util/ISO8601.h"
#include "core/util/SwitchWord.h"
#include "core/util/Text.h"

namespace vantrel {

namespace {

using namespace command_reason;

enum class Route {
  focusApp,
  openApp,
  focusWindow,
  keyboardText,
  keyboardShortcut,
  pointerClick,
  pointerButtonDown,
  pointerButtonUp,
  pointerDrag,
  pointerDragMove,
  pointerMove,
  scroll,
  gamepadCapabilities,
  gamepadState,
  clipboardSet,
  clipboardPaste,
  clipboardCopySelection,
  benchmarkNoop,
  custom,
  other,  // a known type of another family: the handlers decide
};

// The command table, in the order dispatch compares the types.
constexpr std::pair<std::string_view, Route> kCommandTable[] = {
    {"focus_app", Route::focusApp},
    {"open_app", Route::openApp},
    {"focus_window", Route::focusWindow},
    {"keyboard_text", Route::keyboardText},
    {"keyboard_shortcut", Route::keyboardShortcut},
    {"pointer_click", Route::pointerClick},
    {"pointer_button_down", Route::pointerButtonDown},
    {"pointer_button_up", Route::pointerButtonUp},
    {"pointer_drag", Route::pointerDrag},
    {"pointer_drag_move", Route::pointerDragMove},
    {"pointer_move", Route::pointerMove},
    {"scroll", Route::scroll},
    {"gamepad_capabilities", Route::gamepadCapabilities},
    {"gamepad_state", Route::gamepadState},
    {"clipboard_set", Route::clipboardSet},
    {"clipboard_paste", Route::clipboardPaste},
    {"clipboard_copy_selection", Route::clipboardCopySelection},
    {"phone_media_upload_begin", Route::other},
    {"phone_media_upload_chunk", Route::other},
    {"phone_media_upload_finish", Route::other},
    {"phone_media_upload_cancel", Route::other},
    {"phone_host_snapshot", Route::other},
    {"phone_host_start_broadcast", Route::other},
    {"phone_host_stop_broadcast", Route::other},
    {"phone_host_revoke_viewer", Route::other},
    {"phone_viewer_open", Route::other},
    {"phone_viewer_control_capability", Route::other},
    {"codex_snapshot", Route::other},
    {"codex_archives", Route::other},
    {"codex_session", Route::other},
    {"codex_action", Route::other},
    {"benchmark_noop", Route::benchmarkNoop},
    {"benchmark_flash", Route::other},
    {"benchmark_scroll_surface", Route::other},
    {"benchmark_motion_surface", Route::other},
    {"benchmark_typing_surface", Route::other},
    {"benchmark_spinner_surface", Route::other},
    {"custom", Route::custom},
};

const std::unordered_map<std::string_view, Route>& routes() {
  static const std::unordered_map<std::string_view, Route> table(std::begin(kCommandTable), std::end(kCommandTable));
  return table;
}

CommandOutcome unknownType(const std::string& type) {
  return {std::string(commandStatus::kFailed),
          {{"type", JSONValue::string(type)}, {"reason", JSONValue::string(std::string(unknownCommandType))}}};
}

}  // namespace

std::vector<std::string_view> commandTableTypes() {
  std::vector<std::string_view> types;
  for (const auto& [type, route] : kCommandTable) types.push_back(type);
  return types;
}

CommandOutcome failedOutcome(std::string_view reason) {
  return {std::string(commandStatus::kFailed), {{"reason", JSONValue::string(std::string(reason))}}};
}

bool benchmarkKeyboardRejectSwitchValue(const std::optional<std::string>& value) {
  return isOnUnlessOffWord(value ? std::optional<std::string_view>(*value) : std::nullopt);
}

bool benchmarkKeyboardRejectSwitch() {
  static const bool on = benchmarkKeyboardRejectSwitchValue(processEnvironment()(kBenchmarkRejectKeyboardTextVariable));
  return on;
}

std::optional<std::string> commandSenderPin(const std::optional<std::string>& routePinnedKey,
                                            const RemoteSession& session) {
  if (routePinnedKey && !routePinnedKey->empty()) return routePinnedKey;
  const std::string* key = payloadString(session.metadata, "controllerPublicKey");
  if (key && !key->empty()) return *key;
  return std::nullopt;
}

HostCommandExecutor::HostCommandExecutor(TokenStore* tokenStore, CommandHandlers& handlers,
                                         InputHoldRegistry& inputHolds, const Clock& clock, Limits limits)
    : tokenStore_(tokenStore),
      handlers_(handlers),
      inputHolds_(inputHolds),
      clock_(clock),
      limits_(limits),
      replayCache_(limits.maxAge, limits.replayCacheEntries) {}

namespace {

// What opening an envelope came to: the plaintext, or the outcome refusing it.
struct OpenedEnvelope {
  std::optional<VantrelPlainCommandEnvelope> plaintext;
  CommandOutcome refused;
};

// The heavy half: touches nothing but its arguments, so it runs anywhere.
OpenedEnvelope openSealedEnvelope(const std::string& commandBase64, std::int64_t byteLength,
                                  const Result<VantrelSessionCommandCrypto, std::string>& crypto) {
  auto sealed = dataFromBase64(commandBase64);
  if (!sealed) return {std::nullopt, failedOutcome(invalidEncryptedCommandPayload)};
  if (static_cast<std::int64_t>(sealed->size()) != byteLength) {
    return {std::nullopt, failedOutcome(encryptedCommandByteLengthMismatch)};
  }
  auto failed = [](std::string error) {
    CommandOutcome outcome = failedOutcome(commandDecryptionFailed);
    outcome.result.emplace("error", JSONValue::string(std::move(error)));
    return OpenedEnvelope{std::nullopt, std::move(outcome)};
  };
  if (!crypto.ok()) return failed(crypto.error());
  auto plaintext = crypto.value().open(*sealed);
  if (!plaintext.ok()) return failed(plaintext.error().description());
  auto decoded = json::decode<VantrelPlainCommandEnvelope>(stringFromBytes(plaintext.value()));
  if (!decoded.ok()) return failed(std::string(decoded.error().what()));
  return {std::move(decoded.value()), {}};
}

EncryptedCommandRun refusedRun(CommandOutcome outcome) {
  return {{}, [outcome = std::move(outcome)] { return outcome; }};
}

}  // namespace

CommandOutcome HostCommandExecutor::execute(const JSONObject& payload, const std::string& sessionId,
                                            const std::optional<std::string>& pinnedControllerPublicKey) {
  EncryptedCommandRun command = prepareEncrypted(payload, sessionId, pinnedControllerPublicKey);
  if (command.open) command.open();
  return command.run();
}

EncryptedCommandRun HostCommandExecutor::prepareEncrypted(const JSONObject& payload, const std::string& sessionId,
                                                          const std::optional<std::string>& pinnedControllerPublicKey) {
  if (!tokenStore_) return refusedRun(failedOutcome(commandDecryptionUnavailable));

  const std::string* encryption = payloadString(payload, "encryption");
  if (!encryption || *encryption != kSessionSealingScheme)
    return refusedRun(failedOutcome(unsupportedCommandEncryption));
  const std::string* contentFormat = payloadString(payload, "contentFormat");
  if (!contentFormat || *contentFormat != kCommandContentFormat) {
    return refusedRun(failedOutcome(unsupportedCommandContentFormat));
  }
  const std::string* sender = payloadString(payload, "senderPublicKey");
  if (!sender) return refusedRun(failedOutcome(missingCommandSenderPublicKey));
  if (pinnedControllerPublicKey && *sender != *pinnedControllerPublicKey) {
    return refusedRun(failedOutcome(encryptedCommandSenderNotPinnedController));
  }
  const std::string* commandBase64 = payloadString(payload, "commandBase64");
  if (!commandBase64) return refusedRun(failedOutcome(invalidEncryptedCommandPayload));
  const JSONValue* byteLengthValue = payloadMember(payload, "byteLength");
  auto byteLength =
      byteLengthValue ? exactIntFromJSONNumber(*byteLengthValue, 0, kMaxEncryptedCommandByteLength) : std::nullopt;
  if (!byteLength) return refusedRun(failedOutcome(invalidEncryptedCommandByteLength));
  if (static_cast<std::int64_t>(commandBase64->size()) > kMaxEncryptedCommandBase64Length) {
    return refusedRun(failedOutcome(invalidEncryptedCommandPayload));
  }

  // The key comes from this executor's caches, so it is taken here; its
  // failure is reported only once the envelope decoded, as before.
  auto opened = std::make_shared<OpenedEnvelope>();
  auto crypto = std::make_shared<Result<VantrelSessionCommandCrypto, std::string>>(commandCrypto(*sender, sessionId));
  auto open = [opened, crypto, commandBase64, length = static_cast<std::int64_t>(*byteLength)] {
    *opened = openSealedEnvelope(*commandBase64, length, *crypto);
  };
  auto run = [this, opened, sessionId] {
    if (!opened->plaintext) return opened->refused;
    return runOpened(*opened->plaintext, sessionId);
  };
  return {std::move(open), std::move(run)};
}

CommandOutcome HostCommandExecutor::runOpened(const VantrelPlainCommandEnvelope& plaintext,
                                              const std::string& sessionId) {
  if (plaintext.type == kEncryptedCommandType) return failedOutcome(nestedEncryptedCommandNotAllowed);
  if (auto refused = checkEncryptedCommandFreshness(plaintext, sessionId)) return std::move(*refused);

  auto marked = [type = plaintext.type](CommandOutcome outcome) {
    outcome.result.insert_or_assign("encrypted", JSONValue::boolean(true));
    outcome.result.insert_or_assign("innerType", JSONValue::string(type));
    return outcome;
  };
  CommandOutcome outcome = dispatch(plaintext.type, plaintext.payload, sessionId);
  CommandDeferral::thenFinish(marked);
  return marked(std::move(outcome));
}

Result<VantrelSessionCommandCrypto, std::string> HostCommandExecutor::commandCrypto(std::string_view senderPublicKey,
                                                                                    const std::string& sessionId) {
  if (!cachedIdentity_) {
    auto loaded = DeviceIdentity::loadOrCreate(*tokenStore_);
    if (!loaded.ok()) return Unexpected{loaded.error().description()};
    cachedIdentity_ = std::move(loaded.value());
  }
  auto crypto = commandCrypto_.cryptoFor(*cachedIdentity_, senderPublicKey, sessionId);
  if (!crypto.ok()) return Unexpected{crypto.error().description()};
  return std::move(crypto.value());
}

std::optional<CommandOutcome> HostCommandExecutor::checkEncryptedCommandFreshness(
    const VantrelPlainCommandEnvelope& plaintext, const std::string& sessionId) {
  if (!plaintext.sessionId || *plaintext.sessionId != sessionId) return failedOutcome(encryptedCommandSessionMismatch);
  const std::optional<std::string>& replayId =
      plaintext.idempotencyKey ? plaintext.idempotencyKey : plaintext.commandId;
  if (!replayId || replayId->empty()) return failedOutcome(encryptedCommandReplayIdMissing);
  auto sentAt = plaintext.sentAt ? VantrelISO8601::parse(*plaintext.sentAt) : std::nullopt;
  if (!sentAt) return failedOutcome(encryptedCommandSentAtMissing);

  auto now = clock_.wallNow();
  if (now - *sentAt > limits_.maxAge) return failedOutcome(encryptedCommandStale);
  if (*sentAt - now > limits_.futureSkew) return failedOutcome(encryptedCommandFromFuture);

  switch (replayCache_.admit(sessionId + "|" + *replayId, *sentAt, now)) {
    case EncryptedCommandReplayCache::Verdict::accepted: return std::nullopt;
    case EncryptedCommandReplayCache::Verdict::replayed: return failedOutcome(encryptedCommandReplayDetected);
    case EncryptedCommandReplayCache::Verdict::tooOld: return failedOutcome(encryptedCommandStale);
  }
  return failedOutcome(encryptedCommandReplayDetected);
}

CommandOutcome HostCommandExecutor::dispatch(const std::string& type, const JSONObject& payload,
                                             const std::optional<std::string>& sessionId) {
  if (auto reason = validateCommandPayload(type, payload)) return failedOutcome(*reason);
  if (VantrelInputCommandKind::fromRawValue(type)) {
    std::lock_guard<std::recursive_mutex> guard(inputHolds_.lock());
    inputHolds_.record(sessionId);
  }
  return runHandler(type, payload, sessionId);
}

CommandOutcome HostCommandExecutor::runHandler(const std::string& type, const JSONObject& payload,
                                               const std::optional<std::string>& sessionId) {
  auto found = routes().find(type);
  if (found == routes().end()) return unknownType(type);
  switch (found->second) {
    case Route::focusApp: return handlers_.focusApp(payload);
    case Route::openApp: return handlers_.openApp(payload);
    case Route::focusWindow: return handlers_.focusWindow(payload);
    case Route::keyboardText: return handlers_.typeKeyboardText(payload);
    case Route::keyboardShortcut: return handlers_.sendKeyboardShortcut(payload);
    case Route::pointerClick: return handlers_.clickPointer(payload);
    case Route::pointerButtonDown: return handlers_.pressPointerButton(payload, sessionId, true);
    case Route::pointerButtonUp: return handlers_.pressPointerButton(payload, sessionId, false);
    case Route::pointerDrag: return handlers_.dragPointer(payload, sessionId);
    case Route::pointerDragMove: return handlers_.dragPointerMove(payload, sessionId);
    case Route::pointerMove: return handlers_.movePointer(payload);
    case Route::scroll: return handlers_.scroll(payload);
    case Route::gamepadCapabilities: return handlers_.gamepadCapabilities();
    case Route::gamepadState: return handlers_.applyGamepadState(payload, sessionId);
    case Route::clipboardSet: return handlers_.setClipboard(payload);
    case Route::clipboardPaste: return handlers_.pasteClipboard(payload);
    case Route::clipboardCopySelection: return handlers_.copySelection(payload);
    case Route::benchmarkNoop: {
      const JSONValue* sequence = payloadMember(payload, "sequence");
      const JSONValue* requestedAt = payloadMember(payload, "requestedAt");
      return commandSucceeded({{"sequence", sequence ? *sequence : JSONValue::number(0)},
                               {"requestedAt", requestedAt ? *requestedAt : JSONValue::string("")},
                               {"completedAt", JSONValue::string(VantrelISO8601::format(clock_.wallNow()))}});
    }
    case Route::custom:
      return {std::string(commandStatus::kFailed),
              {{"type", JSONValue::string("custom")},
               {"reason", JSONValue::string(std::string(customCommandNotSupported))}}};
    case Route::other:
      if (auto outcome = handlers_.otherCommand(type, payload, sessionId)) return std::move(*outcome);
      return unknownType(type);
  }
  return unknownType(type);
}

CommandOutcome HostCommandExecutor::executeAuthorizedCommand(std::string_view operation, const std::string& type,
                                                             const JSONObject& payload, const std::string& sessionId) {
  if (operation != kAuthorizedCommandOperation) {
    return {std::string(commandStatus::kFailed),
            {{"error", JSONValue::string(std::string(kUnsupportedAuthorizedOperation))}}};
  }
  return dispatch(type, payload, sessionId);
}

VantrelAuthorizedCommandResult HostCommandExecutor::executeAuthorizedCommand(const VantrelAuthorizedCommand& command,
                                                                             const VantrelAuthorizedContext& context) {
  auto outcome =
      executeAuthorizedCommand(rawValue(context.operation), command.type, command.payload, context.sessionId);
  return {std::move(outcome.status), std::move(outcome.result)};
}

void HostCommandExecutor::pruneGamepadStreams(const std::set<std::string>& liveSessionIds) {
  handlers_.pruneGamepadStreams(liveSessionIds);
}

std::vector<InputHoldRelease> HostCommandExecutor::releaseInputHoldsForVanishedSessions(
    const std::set<std::string>& liveSessionIds) {
  std::lock_guard<std::recursive_mutex> guard(inputHolds_.lock());
  std::vector<InputHoldRelease> releases;
  for (const auto& sessionId : inputHolds_.holdingSessionIds()) {
    if (!sessionId || liveSessionIds.contains(*sessionId)) continue;
    auto release = inputHolds_.release({sessionId}, std::string(kSessionVanishedReason), true);
    if (release.releasedAny()) releases.push_back(std::move(release));
  }
  return releases;
}

std::vector<InputHoldRelease> HostCommandExecutor::releaseStaleInputHolds(double nowSeconds) {
  if (!(inputHolds_.timeoutSeconds() > 0)) return {};
  std::lock_guard<std::recursive_mutex> guard(inputHolds_.lock());
  std::vector<InputHoldRelease> releases;
  for (const auto& sessionId : inputHolds_.staleHoldSessionIds(nowSeconds)) {
    auto release = inputHolds_.release({sessionId}, std::string(kStaleInputHoldReason), false);
    if (sessionId) forgetGamepadStreams(*sessionId);
    if (release.releasedAny()) releases.push_back(std::move(release));
  }
  return releases;
}

void HostCommandExecutor::forgetGamepadStreams(const std::string& sessionId) {
  handlers_.forgetGamepadStreams(sessionId);
}

void HostCommandExecutor::resetGamepadState() { handlers_.resetGamepadState(); }

void HostCommandExecutor::clearCommandCrypto() {
  cachedIdentity_.reset();
  commandCrypto_ = CommandCryptoCache{};
  replayCache_ = EncryptedCommandReplayCache(limits_.maxAge, limits_.replayCacheEntries);
}

}  // namespace vantrel

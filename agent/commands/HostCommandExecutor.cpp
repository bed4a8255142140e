#include "agent/commands/HostCommandExecutor.h"

#include <iterator>
#include <unordered_map>
#include <utility>

#include "agent/commands/CommandPayloadAccess.h"
#include "agent/commands/CommandPayloadValidation.h"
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
  record,  // decoded into its record and handed to its handler
  benchmarkNoop,
  custom,
  other,  // a known type of another family: the handlers decide
};

// The command table, in the order dispatch compares the types.
constexpr std::pair<std::string_view, Route> kCommandTable[] = {
    {"focus_app", Route::record},
    {"open_app", Route::record},
    {"focus_window", Route::record},
    {"keyboard_text", Route::record},
    {"keyboard_shortcut", Route::record},
    {"pointer_click", Route::record},
    {"pointer_button_down", Route::record},
    {"pointer_button_up", Route::record},
    {"pointer_drag", Route::record},
    {"pointer_drag_move", Route::record},
    {"pointer_move", Route::record},
    {"scroll", Route::record},
    {"gamepad_capabilities", Route::record},
    {"gamepad_state", Route::record},
    {"clipboard_set", Route::record},
    {"clipboard_paste", Route::record},
    {"clipboard_copy_selection", Route::record},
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
    : handlers_(handlers),
      inputHolds_(inputHolds),
      clock_(clock),
      sealedCommands_(std::make_shared<SealedCommandReader>(tokenStore, clock, limits)) {}

namespace {

CommandOutcome refusalOutcome(const SealedCommandRefusal& refusal) {
  CommandOutcome outcome = failedOutcome(refusal.reason);
  if (refusal.error) outcome.result.emplace("error", JSONValue::string(*refusal.error));
  return outcome;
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
  auto prepared = sealedCommands_->prepare(payload, sessionId, pinnedControllerPublicKey);
  if (!prepared) return refusedRun(refusalOutcome(prepared.error()));

  using Opened = std::optional<Result<VantrelPlainCommandEnvelope, SealedCommandRefusal>>;
  auto opened = std::make_shared<Opened>();
  auto envelope = std::make_shared<SealedCommandReader::Prepared>(std::move(prepared).value());
  auto open = [opened, envelope] { opened->emplace(SealedCommandReader::open(*envelope)); };
  auto run = [this, opened, sessionId] {
    if (!*opened) return CommandOutcome{};
    if (!**opened) return refusalOutcome((*opened)->error());
    return runOpened((*opened)->value(), sessionId);
  };
  return {std::move(open), std::move(run)};
}

CommandOutcome HostCommandExecutor::runOpened(const VantrelPlainCommandEnvelope& plaintext,
                                              const std::string& sessionId) {
  if (plaintext.type == kEncryptedCommandType) return failedOutcome(nestedEncryptedCommandNotAllowed);
  if (auto refused = sealedCommands_->admit(plaintext, sessionId)) return failedOutcome(*refused);

  auto marked = [type = plaintext.type](CommandOutcome outcome) {
    outcome.result.insert_or_assign("encrypted", JSONValue::boolean(true));
    outcome.result.insert_or_assign("innerType", JSONValue::string(type));
    return outcome;
  };
  CommandOutcome outcome = dispatch(plaintext.type, plaintext.payload, sessionId);
  CommandDeferral::thenFinish(marked);
  return marked(std::move(outcome));
}

CommandOutcome HostCommandExecutor::dispatch(const std::string& type, const JSONObject& payload,
                                             const std::optional<std::string>& sessionId) {
  auto checked = checkCommand(type, payload);
  if (!checked) return failedOutcome(checked.error());
  if (VantrelInputCommandKind::fromRawValue(type)) {
    std::lock_guard<std::recursive_mutex> guard(inputHolds_.lock());
    inputHolds_.record(sessionId);
  }
  if (const auto& record = checked.value()) return performCommand(handlers_, *record, sessionId);
  return runHandler(type, payload, sessionId);
}

CommandOutcome HostCommandExecutor::runHandler(const std::string& type, const JSONObject& payload,
                                               const std::optional<std::string>& sessionId) {
  auto found = routes().find(type);
  if (found == routes().end()) return unknownType(type);
  switch (found->second) {
    case Route::record: break;  // dispatch hands records on before this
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

void HostCommandExecutor::clearCommandCrypto() { sealedCommands_->clear(); }

}  // namespace vantrel

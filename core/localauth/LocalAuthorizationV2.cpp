#include "core/localauth/LocalAuthorizationV2.h"

#include "core/encoding/Base64.h"
#include "core/identity/DeviceIdentity.h"
#include "core/identity/Digest.h"
#include "core/util/Text.h"

namespace vantrel {

std::string_view errorDescription(VantrelLocalAuthorizationError error) {
  using E = VantrelLocalAuthorizationError;
  switch (error) {
    case E::updateRequired: return "Update Vantrel to use this Host.";
    case E::pairingRequired: return "Pair this Controller with the Host again.";
    case E::awaitingOwnerApproval: return "This Controller is waiting for approval on the Host.";
    case E::ownerApprovalRefused: return "The Host owner refused this Controller.";
    case E::ownerApprovalQueueFull: return "The Host cannot review another Controller yet.";
    case E::ownerApprovalsUnavailable: return "The Host cannot read Controller approvals.";
    case E::authorizationFailed: return "Local authorization failed.";
    case E::resultUncertain: return "Vantrel could not confirm whether the operation completed.";
  }
  return "Local authorization failed.";
}

namespace {

template <class Enum, std::size_t N>
struct RawTable {
  std::pair<Enum, std::string_view> rows[N];

  std::string_view raw(Enum value) const {
    for (const auto& [e, text] : rows)
      if (e == value) return text;
    return {};
  }
  std::optional<Enum> parse(std::string_view text) const {
    for (const auto& [e, raw] : rows)
      if (raw == text) return e;
    return std::nullopt;
  }
};

using Mode = VantrelLocalAuthorizationRolloutMode;
constexpr RawTable<Mode, 4> kModes{{{Mode::disabled, "disabled"},
                                    {Mode::advertise, "advertise"},
                                    {Mode::preferV2, "preferV2"},
                                    {Mode::requireV2, "requireV2"}}};

using Intent = VantrelLocalAuthorizationIntent;
constexpr RawTable<Intent, 2> kIntents{{{Intent::guidedView, "guided_view"}, {Intent::fullControl, "full_control"}}};

using Direction = VantrelAuthorizationDirection;
constexpr RawTable<Direction, 2> kDirections{
    {{Direction::controllerToHost, "controller_to_host"}, {Direction::hostToController, "host_to_controller"}}};

using Operation = VantrelAuthorizationOperation;
constexpr RawTable<Operation, 7> kOperations{{{Operation::command, "command"},
                                              {Operation::commandResult, "command_result"},
                                              {Operation::signal, "signal"},
                                              {Operation::screenFrame, "screen_frame"},
                                              {Operation::status, "status"},
                                              {Operation::end, "end"},
                                              {Operation::endResult, "end_result"}}};

template <class Enum, std::size_t N>
Enum decodeRaw(const json::ValueReader& reader, const RawTable<Enum, N>& table, const char* what) {
  auto value = table.parse(reader.string());
  if (!value) reader.corrupted(std::string("not a valid ") + what);
  return *value;
}

}  // namespace

std::string_view rawValue(VantrelLocalAuthorizationRolloutMode mode) { return kModes.raw(mode); }
std::optional<VantrelLocalAuthorizationRolloutMode> rolloutModeFromRawValue(std::string_view text) {
  return kModes.parse(text);
}

VantrelLocalAuthorizationRolloutMode rolloutModeFromConfiguration(const std::optional<std::string>& value) {
  if (!value) return Mode::advertise;
  const std::string text = asciiLowercased(trimmedWhitespaceAndNewlines(*value));
  if (text == "disabled") return Mode::disabled;
  if (text == "advertise") return Mode::advertise;
  // No configured text reaches requireV2: the require spellings stop at preferV2.
  for (std::string_view word : {"preferv2", "prefer_v2", "prefer-v2", "requirev2", "require_v2", "require-v2"})
    if (text == word) return Mode::preferV2;
  return Mode::disabled;
}

VantrelLocalAuthorizationRolloutMode rolloutModeFromEnvironment(const EnvironmentLookup& environment) {
  return rolloutModeFromConfiguration(environment(VantrelLocalAuthorizationV2::modeEnvironmentVariable));
}

std::string_view rawValue(VantrelLocalAuthorizationIntent intent) { return kIntents.raw(intent); }
std::optional<VantrelLocalAuthorizationIntent> intentFromRawValue(std::string_view text) {
  return kIntents.parse(text);
}
std::string_view rawValue(VantrelAuthorizationDirection direction) { return kDirections.raw(direction); }
std::optional<VantrelAuthorizationDirection> directionFromRawValue(std::string_view text) {
  return kDirections.parse(text);
}
std::string_view rawValue(VantrelAuthorizationOperation operation) { return kOperations.raw(operation); }
std::optional<VantrelAuthorizationOperation> operationFromRawValue(std::string_view text) {
  return kOperations.parse(text);
}

bool verifyTranscriptSignature(std::string_view signature, const std::vector<std::string>& items,
                               std::string_view publicKey) {
  auto signatureBytes = dataFromBase64URL(signature);
  auto keyBytes = dataFromBase64URL(publicKey);
  if (!signatureBytes || !keyBytes) return false;
  // Only the raw 64-byte form is a key here; a prefixed 65-byte point is not.
  if (keyBytes->size() != 64) return false;
  return verifyP256Signature(*keyBytes, encodeTranscript(items), *signatureBytes);
}

LocalAuthorizationResult<std::string> signTranscript(const DeviceIdentity& identity,
                                                     const std::vector<std::string>& items) {
  auto signature = identity.sign(encodeTranscript(items));
  if (!signature) return authorizationFailure();
  return base64URLEncodedString(*signature);
}

LocalAuthorizationResult<NormalizedHostIdentity> normalizedHostIdentity(std::string_view hostId,
                                                                        std::string_view hostIdentityKey) {
  std::string_view id = trimmedWhitespaceAndNewlines(hostId);
  std::string_view key = trimmedWhitespaceAndNewlines(hostIdentityKey);
  if (id.empty() || key.empty()) return Unexpected{VantrelLocalAuthorizationError::pairingRequired};
  return NormalizedHostIdentity{std::string(id), std::string(key)};
}

std::string decimalText(std::uint64_t value) { return std::to_string(value); }
std::string decimalText(std::int64_t value) { return std::to_string(value); }

namespace json {

VantrelLocalAuthorizationRolloutMode Decoder<VantrelLocalAuthorizationRolloutMode>::decode(const ValueReader& r) {
  return decodeRaw(r, kModes, "rollout mode");
}
void Encoder<VantrelLocalAuthorizationRolloutMode>::encode(const ValueWriter& w,
                                                           VantrelLocalAuthorizationRolloutMode value) {
  w.setString(rawValue(value));
}
VantrelLocalAuthorizationIntent Decoder<VantrelLocalAuthorizationIntent>::decode(const ValueReader& r) {
  return decodeRaw(r, kIntents, "session intent");
}
void Encoder<VantrelLocalAuthorizationIntent>::encode(const ValueWriter& w, VantrelLocalAuthorizationIntent value) {
  w.setString(rawValue(value));
}
VantrelAuthorizationDirection Decoder<VantrelAuthorizationDirection>::decode(const ValueReader& r) {
  return decodeRaw(r, kDirections, "authorization direction");
}
void Encoder<VantrelAuthorizationDirection>::encode(const ValueWriter& w, VantrelAuthorizationDirection value) {
  w.setString(rawValue(value));
}
VantrelAuthorizationOperation Decoder<VantrelAuthorizationOperation>::decode(const ValueReader& r) {
  return decodeRaw(r, kOperations, "authorization operation");
}
void Encoder<VantrelAuthorizationOperation>::encode(const ValueWriter& w, VantrelAuthorizationOperation value) {
  w.setString(rawValue(value));
}

}  // namespace json

}  // namespace vantrel

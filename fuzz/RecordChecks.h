#pragma once
// Every JSON record of the core, each with its decoding check. A record that
// decodes must encode, and what it encodes to must decode to the same record
// and the same text again. The index in kRecordChecks is the first byte of a
// fuzz_records input.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/approval/ControllerApproval.h"
#include "core/json/Json.h"
#include "core/model/Account.h"
#include "core/model/CommandRecords.h"
#include "core/model/Commands.h"
#include "core/model/Devices.h"
#include "core/model/DirectAccess.h"
#include "core/model/Enrollment.h"
#include "core/model/IntegratedTunnel.h"
#include "core/model/LegacyIdentityProof.h"
#include "core/model/PhoneHost.h"
#include "core/model/RouteDiagnostics.h"
#include "core/model/SecurityAudit.h"
#include "core/model/Sessions.h"
#include "core/model/SignalSequence.h"
#include "core/model/Snapshot.h"
#include "core/realtime/ConnectionPolicy.h"
#include "core/realtime/DataChannel.h"
#include "core/realtime/FrameTelemetry.h"
#include "core/realtime/Gamepad.h"
#include "core/realtime/InputCommandKind.h"
#include "core/realtime/JSONValue.h"
#include "core/realtime/NativeVideoPacket.h"
#include "fuzz/FuzzCheck.h"

namespace vantrel::fuzz {

template <class T>
inline void roundTrip(std::string_view text) {
  auto decoded = json::decode<T>(text);
  if (!decoded.ok()) {
    FUZZ_CHECK(!decoded.error().message().empty());
    return;
  }
  auto encoded = json::encode(*decoded);
  FUZZ_CHECK(encoded.ok());
  auto again = json::decode<T>(*encoded);
  FUZZ_CHECK(again.ok());
  if constexpr (requires(const T& a, const T& b) { a == b; }) FUZZ_CHECK(*again == *decoded);
  auto encodedAgain = json::encode(*again);
  FUZZ_CHECK(encodedAgain.ok() && *encodedAgain == *encoded);
}

// The typed view of an encrypted command's payload, read from any object.
inline void encryptedEnvelope(std::string_view text) {
  auto object = json::decode<JSONObject>(text);
  if (!object.ok()) return;
  auto envelope = EncryptedCommandEnvelope::fromJSONObject(*object);
  if (!envelope) return;
  auto again = EncryptedCommandEnvelope::fromJSONObject(envelope->toJSONObject());
  FUZZ_CHECK(again && *again == *envelope);
}

// What the host's input path takes straight off "vantrel.input".
inline void lowLatencyInput(std::string_view text) {
  auto command = lowLatencyInputCommand(text);
  if (!command) return;
  FUZZ_CHECK(!command->expectsResult);
  auto kind = VantrelInputCommandKind::matchingPrefix(command->idempotencyKey);
  FUZZ_CHECK(kind && kind->isLowLatencyEligible());
}

// Any object read as each host command: a record that decodes encodes to a
// payload that decodes to the same record and the same payload again.
inline void hostCommands(std::string_view text) {
  auto object = json::decode<JSONObject>(text);
  if (!object.ok()) return;
  for (std::string_view type :
       {"focus_app", "open_app", "focus_window", "keyboard_text", "keyboard_shortcut", "pointer_click",
        "pointer_button_down", "pointer_button_up", "pointer_drag", "pointer_drag_move", "pointer_move", "scroll",
        "gamepad_capabilities", "gamepad_state", "clipboard_set", "clipboard_paste", "clipboard_copy_selection"}) {
    for (auto checking : {CommandChecking::refuse, CommandChecking::none}) {
      auto decoded = decodeHostCommand(type, *object, checking);
      FUZZ_CHECK(decoded.has_value());
      if (!*decoded) continue;
      FUZZ_CHECK(commandType(decoded->value()) == type);
      JSONObject payload = encodeCommand(decoded->value());
      auto again = decodeHostCommand(type, payload, checking);
      FUZZ_CHECK(again && *again && again->value() == decoded->value());
      FUZZ_CHECK(encodeCommand(again->value()) == payload);
    }
  }
  if (auto begin = decodePhoneMediaUploadBegin(*object)) {
    FUZZ_CHECK(decodePhoneMediaUploadBegin(encodeCommand(*begin)).value() == *begin);
  }
  if (auto chunk = decodePhoneMediaUploadChunk(*object)) {
    FUZZ_CHECK(decodePhoneMediaUploadChunk(encodeCommand(*chunk)).value() == *chunk);
  }
}

struct RecordCheck {
  std::string_view name;
  void (*check)(std::string_view text);
};

inline constexpr RecordCheck kRecordChecks[] = {
    {"JSONValue", roundTrip<JSONValue>},
    {"JSONObject", roundTrip<JSONObject>},
    // sessions
    {"RemoteSession", roundTrip<RemoteSession>},
    {"VantrelSignal", roundTrip<VantrelSignal>},
    {"VantrelICEServer", roundTrip<VantrelICEServer>},
    {"VantrelRelay", roundTrip<VantrelRelay>},
    {"TransportConfigResponse", roundTrip<TransportConfigResponse>},
    {"SessionsResponse", roundTrip<SessionsResponse>},
    {"SessionResponse", roundTrip<SessionResponse>},
    {"SignalsResponse", roundTrip<SignalsResponse>},
    {"SignalResponse", roundTrip<SignalResponse>},
    {"CreateSessionPayload", roundTrip<CreateSessionPayload>},
    {"SessionMetadataPayload", roundTrip<SessionMetadataPayload>},
    {"EndSessionPayload", roundTrip<EndSessionPayload>},
    {"SignalPayload", roundTrip<SignalPayload>},
    {"VantrelSignalSequence", roundTrip<VantrelSignalSequence>},
    // commands
    {"RemoteCommand", roundTrip<RemoteCommand>},
    {"CommandResponse", roundTrip<CommandResponse>},
    {"CommandsResponse", roundTrip<CommandsResponse>},
    {"EnqueueCommandPayload", roundTrip<EnqueueCommandPayload>},
    {"CompleteCommandPayload", roundTrip<CompleteCommandPayload>},
    {"VantrelPlainCommandEnvelope", roundTrip<VantrelPlainCommandEnvelope>},
    {"ScreenFrame", roundTrip<ScreenFrame>},
    {"ScreenFrameResponse", roundTrip<ScreenFrameResponse>},
    {"ScreenFramePayload", roundTrip<ScreenFramePayload>},
    {"encryptedEnvelope", encryptedEnvelope},
    // data-channel messages
    {"VantrelDataChannelEnvelope", roundTrip<VantrelDataChannelEnvelope>},
    {"VantrelClipboardDataChannelMessage", roundTrip<VantrelClipboardDataChannelMessage>},
    {"VantrelDirectPingMessage", roundTrip<VantrelDirectPingMessage>},
    {"VantrelDirectPongMessage", roundTrip<VantrelDirectPongMessage>},
    {"VantrelDirectCommandMessage", roundTrip<VantrelDirectCommandMessage>},
    {"VantrelDirectCommandResultMessage", roundTrip<VantrelDirectCommandResultMessage>},
    {"VantrelMacAudioControlMessage", roundTrip<VantrelMacAudioControlMessage>},
    {"VantrelFrameTelemetryMessage", roundTrip<VantrelFrameTelemetryMessage>},
    {"VantrelNativeVideoPacketHeader", roundTrip<VantrelNativeVideoPacketHeader>},
    {"lowLatencyInput", lowLatencyInput},
    // input
    {"VantrelInputCommandKind", roundTrip<VantrelInputCommandKind>},
    {"VantrelGamepadButton", roundTrip<VantrelGamepadButton>},
    {"VantrelGamepadProfile", roundTrip<VantrelGamepadProfile>},
    {"VantrelGamepadAxes", roundTrip<VantrelGamepadAxes>},
    {"VantrelGamepadState", roundTrip<VantrelGamepadState>},
    // Devices
    {"OwnerStatus", roundTrip<OwnerStatus>},
    {"Owner", roundTrip<Owner>},
    {"Controller", roundTrip<Controller>},
    {"Device", roundTrip<Device>},
    {"DevicesResponse", roundTrip<DevicesResponse>},
    {"DeviceDetailResponse", roundTrip<DeviceDetailResponse>},
    {"DeviceResponse", roundTrip<DeviceResponse>},
    // Enrollment
    {"EnrollmentRequestPayload", roundTrip<EnrollmentRequestPayload>},
    {"EnrollmentRequest", roundTrip<EnrollmentRequest>},
    {"EnrollmentRequestResponse", roundTrip<EnrollmentRequestResponse>},
    {"EnrollmentClaimResponse", roundTrip<EnrollmentClaimResponse>},
    {"ApproveEnrollmentPayload", roundTrip<ApproveEnrollmentPayload>},
    // Snapshot
    {"AppInfo", roundTrip<AppInfo>},
    {"WindowInfo", roundTrip<WindowInfo>},
    {"DeviceSnapshot", roundTrip<DeviceSnapshot>},
    {"HeartbeatPayload", roundTrip<HeartbeatPayload>},
    // LegacyIdentityProof
    {"VantrelLegacyLocalDeviceIdentityProof", roundTrip<VantrelLegacyLocalDeviceIdentityProof>},
    // IntegratedTunnel
    {"IntegratedWireGuardPeerConfiguration", roundTrip<IntegratedWireGuardPeerConfiguration>},
    {"IntegratedWireGuardTunnelConfiguration", roundTrip<IntegratedWireGuardTunnelConfiguration>},
    {"IntegratedWireGuardReadiness", roundTrip<IntegratedWireGuardReadiness>},
    // SecurityAudit
    {"SecurityAuditEvent", roundTrip<SecurityAuditEvent>},
    {"SecurityBlock", roundTrip<SecurityBlock>},
    {"SecurityRetentionPolicy", roundTrip<SecurityRetentionPolicy>},
    {"SecurityAuditResponse", roundTrip<SecurityAuditResponse>},
    {"SecurityBlockPayload", roundTrip<SecurityBlockPayload>},
    {"SecurityUnblockPayload", roundTrip<SecurityUnblockPayload>},
    {"SecurityRetentionPayload", roundTrip<SecurityRetentionPayload>},
    {"ConditionalSecurityRetentionPayload", roundTrip<ConditionalSecurityRetentionPayload>},
    {"SecurityEmergencyStopPayload", roundTrip<SecurityEmergencyStopPayload>},
    {"SecurityEmergencyStopResponse", roundTrip<SecurityEmergencyStopResponse>},
    // RouteDiagnostics
    {"RouteDiagnosticReportPayload", roundTrip<RouteDiagnosticReportPayload>},
    {"RouteDiagnosticReport", roundTrip<RouteDiagnosticReport>},
    {"RouteDiagnosticReportResponse", roundTrip<RouteDiagnosticReportResponse>},
    // Account
    {"BootstrapOwnerPayload", roundTrip<BootstrapOwnerPayload>},
    {"BootstrapOwnerResponse", roundTrip<BootstrapOwnerResponse>},
    {"CreateControllerPayload", roundTrip<CreateControllerPayload>},
    {"CreateControllerResponse", roundTrip<CreateControllerResponse>},
    {"VantrelAccountUser", roundTrip<VantrelAccountUser>},
    {"VantrelAccountMeResponse", roundTrip<VantrelAccountMeResponse>},
    {"AccountOwnerPayload", roundTrip<AccountOwnerPayload>},
    {"VantrelAccountOwnerResponse", roundTrip<VantrelAccountOwnerResponse>},
    {"VantrelAccountOwnerIdentityResponse", roundTrip<VantrelAccountOwnerIdentityResponse>},
    {"ReportFirstSessionPayload", roundTrip<ReportFirstSessionPayload>},
    {"VantrelFirstSessionReportResponse", roundTrip<VantrelFirstSessionReportResponse>},
    {"AccountLocalDirectAccessProofPayload", roundTrip<AccountLocalDirectAccessProofPayload>},
    {"AccountLocalDirectAccessProofResponse", roundTrip<AccountLocalDirectAccessProofResponse>},
    {"AccountLocalDirectAccessPayload", roundTrip<AccountLocalDirectAccessPayload>},
    {"AccountLocalDirectAccessProofRedemptionPayload", roundTrip<AccountLocalDirectAccessProofRedemptionPayload>},
    {"AccountLocalDirectAccessProofRedemptionResponse", roundTrip<AccountLocalDirectAccessProofRedemptionResponse>},
    // DirectAccess
    {"DirectAccessConfigResponse", roundTrip<DirectAccessConfigResponse>},
    {"EncryptedDirectAccessConfigResponse", roundTrip<EncryptedDirectAccessConfigResponse>},
    {"EncryptedDirectReadinessResponse", roundTrip<EncryptedDirectReadinessResponse>},
    {"DirectAccessRevocationResponse", roundTrip<DirectAccessRevocationResponse>},
    {"PrivateMeshReadiness", roundTrip<PrivateMeshReadiness>},
    {"DirectReadinessSecurity", roundTrip<DirectReadinessSecurity>},
    {"DirectReadinessResponse", roundTrip<DirectReadinessResponse>},
    // PhoneHost
    {"TrustedDesktopDevice", roundTrip<TrustedDesktopDevice>},
    {"PhoneHostFrameInfo", roundTrip<PhoneHostFrameInfo>},
    {"PhoneHostSnapshot", roundTrip<PhoneHostSnapshot>},
    {"PhoneHostFrameUploadPayload", roundTrip<PhoneHostFrameUploadPayload>},
    {"PhoneHostFrameResponse", roundTrip<PhoneHostFrameResponse>},
    {"PhoneHostSnapshotResponse", roundTrip<PhoneHostSnapshotResponse>},
    {"PhoneHostLatestFrameResponse", roundTrip<PhoneHostLatestFrameResponse>},
    // ControllerApproval
    {"VantrelControllerRecord", roundTrip<VantrelControllerRecord>},
    {"Ledger", roundTrip<VantrelControllerApproval::Ledger>},
    // ConnectionPolicy
    {"VantrelConnectionPolicy", roundTrip<VantrelConnectionPolicy>},
    {"VantrelVideoTransportMode", roundTrip<VantrelVideoTransportMode>},
    // host command records (added last: an input's first byte keeps its check)
    {"hostCommands", hostCommands},
};

}  // namespace vantrel::fuzz

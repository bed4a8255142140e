#pragma once
// Texts the host's local control plane writes into records that controllers
// and later code read: id prefixes (each followed by a new upper-case UUID),
// route labels, transport modes and reason codes.

#include <string_view>

namespace vantrel::localControlPlane {

// "local-mac-" is followed by the host key's fingerprint without ":".
inline constexpr std::string_view kDeviceIdPrefix = "local-mac-";
inline constexpr std::string_view kSessionIdPrefix = "local_session_";
inline constexpr std::string_view kSignalIdPrefix = "local_sig_";
inline constexpr std::string_view kCommandIdPrefix = "local_cmd_";
inline constexpr std::string_view kFrameIdPrefix = "local_frame_";
inline constexpr std::string_view kSnapshotIdPrefix = "local_snapshot_";
inline constexpr std::string_view kSecurityEventIdPrefix = "security_event_";

// The route a controller came in by; also written as selectedTransport.
inline constexpr std::string_view kRouteLocalNetwork = "local-network";
inline constexpr std::string_view kRouteDirectInternet = "direct-internet";
inline constexpr std::string_view kRoutePrivateMesh = "private-mesh";

// TransportConfigResponse mode and fallbackMode.
inline constexpr std::string_view kTransportModeDirectLocal = "direct-local";
inline constexpr std::string_view kTransportModeDirectInternet = "direct-internet";
// STUN URLs for direct-internet sessions; "none" for none.
inline constexpr std::string_view kDirectStunURLsEnvironmentVariable = "VANTREL_DIRECT_STUN_URLS";

// The web console's video transport and fallback.
inline constexpr std::string_view kEncryptedJPEGVideoTransport = "encrypted_jpeg";

// Session end reasons.
inline constexpr std::string_view kSessionEnded = "session_ended";
inline constexpr std::string_view kSupersededByNewerLocalSession = "superseded_by_newer_local_session";
inline constexpr std::string_view kWebConsoleDisconnect = "web_console_disconnect";
inline constexpr std::string_view kWebConsoleClear = "web_console_clear";
inline constexpr std::string_view kWebConsoleEmergencyStop = "web_console_emergency_stop";
// An emergency stop whose payload gives no reason.
inline constexpr std::string_view kSecurityEmergencyStop = "security_emergency_stop";

// Why a latest-frame request fails.
inline constexpr std::string_view kMissingControllerPublicKey = "missing_controller_public_key";
inline constexpr std::string_view kScreenFrameNotAvailable = "screen_frame_not_available";

// Phone-host routes.
inline constexpr std::string_view kPhoneHostModeDisabled = "phone_host_mode_disabled";
inline constexpr std::string_view kUnsupportedPhoneFrameEncryption = "unsupported_phone_frame_encryption";
inline constexpr std::string_view kUnsupportedPhoneFrameContentFormat = "unsupported_phone_frame_content_format";

}  // namespace vantrel::localControlPlane

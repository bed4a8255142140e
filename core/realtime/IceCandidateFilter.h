#pragma once
// Link-local ICE candidates (169.254.0.0/16, fe80::/10) are dropped by every
// peer connection, both the ones it gathers and the ones it receives, unless
// the environment or a user default allows them. Pure functions; callers
// evaluate the switch once per process and drop rejected candidates silently.

#include <optional>
#include <string_view>

#include "core/settings/SettingsStore.h"
#include "core/util/Environment.h"

namespace vantrel::VantrelIceCandidateFilter {

enum class RejectionReason { ipv4LinkLocal, ipv6LinkLocal };

// "ipv4_link_local", "ipv6_link_local".
std::string_view rawValue(RejectionReason reason);
std::optional<RejectionReason> rejectionReasonFromRawValue(std::string_view text);

inline constexpr std::string_view allowLinkLocalEnvironmentKey = "VANTREL_WEBRTC_ALLOW_LINK_LOCAL";
inline constexpr std::string_view allowLinkLocalDefaultsKey = "vantrel.webRTC.allowLinkLocalCandidates";

// A candidate attribute ("candidate:...", with or without a leading "a=");
// anything that is not a full candidate line is never rejected.
std::optional<RejectionReason> rejectionReason(std::string_view candidate);

// One connection address, bracketed or with a zone index allowed. Host names
// (mDNS ".local" names included) are never rejected.
std::optional<RejectionReason> addressRejectionReason(std::string_view address);

// Dotted quad of decimal 0...255 (leading zeros allowed) in 169.254.0.0/16.
bool isIPv4LinkLocal(std::string_view address);
// First group fe80 ... febf.
bool isIPv6LinkLocal(std::string_view address);

// The shared on/off words; absent, empty and unknown text decide nothing.
std::optional<bool> parseSwitchWord(std::optional<std::string_view> text);

// A stored user default as a switch: absent → false, a boolean as is, a
// number → non-zero, text → true only for an "on" word, anything else false.
bool defaultsSwitchValue(const std::optional<SettingValue>& value);

// A recognised environment word decides in both directions; otherwise the
// user default does.
bool allowsLinkLocalCandidates(const SettingsStore& defaults, const EnvironmentLookup& environment);

}  // namespace vantrel::VantrelIceCandidateFilter

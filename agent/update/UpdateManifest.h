#pragma once
// The update manifest: its record and strict decoder, the URL policy every
// manifest, redirect and download address passes, release identities, and the
// fixed texts of a manual update. All of it is pure: no I/O, no clock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/update/UpdateErrors.h"
#include "core/json/Json.h"

namespace vantrel {

struct MacAgentUpdateManifest {
  std::string version;
  std::string build;
  std::optional<std::string> releaseDate;
  std::string downloadURL;
  std::optional<std::string> sha256;
  std::int64_t size = 0;
  std::optional<std::string> minimumSystemVersion;
  std::optional<bool> notarized;
  std::optional<std::vector<std::string>> releaseNotes;

  friend bool operator==(const MacAgentUpdateManifest&, const MacAgentUpdateManifest&) = default;

  // The largest body a manifest may have.
  static constexpr std::size_t kMaxBytes = 65'536;

  // Only a JSON object of the manifest's keys, each at most once; throws
  // MacAgentUpdateManifestDecodingError.
  static MacAgentUpdateManifest decodeStrictly(std::string_view body);
  // The manifest's keys in their order; absent optionals left out.
  void toJSON(const json::ObjectWriter& w) const;
};

class MacAgentUpdateManifestDecodingError final : public MacAgentUpdateError {
 public:
  enum class Kind { duplicateField, unknownField, missingField, tooLarge, malformed };

  static MacAgentUpdateManifestDecodingError duplicateField(std::string key) {
    return {Kind::duplicateField, std::move(key)};
  }
  static MacAgentUpdateManifestDecodingError unknownField(std::string key) {
    return {Kind::unknownField, std::move(key)};
  }
  static MacAgentUpdateManifestDecodingError missingField(std::string key) {
    return {Kind::missingField, std::move(key)};
  }
  static MacAgentUpdateManifestDecodingError tooLarge() { return {Kind::tooLarge, {}}; }
  static MacAgentUpdateManifestDecodingError malformed() { return {Kind::malformed, {}}; }

  Kind kind() const { return kind_; }
  const std::string& key() const { return key_; }
  std::string description() const override;
  bool operator==(const MacAgentUpdateManifestDecodingError& other) const {
    return kind_ == other.kind_ && key_ == other.key_;
  }

 private:
  MacAgentUpdateManifestDecodingError(Kind kind, std::string key) : kind_(kind), key_(std::move(key)) {}
  Kind kind_;
  std::string key_;
};

// Where manifests, redirects and downloads may lead: https on port 443 of the
// manifest's own origin. URLs are absolute texts; each check throws
// MacAgentUpdateInstallError.
struct MacAgentUpdateURLPolicy {
  std::string manifestURL;

  // The product's own endpoint.
  static const std::string& defaultManifestURL();

  // https (any letter case), no user, password or fragment, a host, port
  // absent or 443; else `insecureDownloadURL`.
  static void requireSecureURL(std::string_view url);
  // Same scheme, host (both lower-cased) and effective port.
  static bool isSameOrigin(std::string_view a, std::string_view b);
  // Both ends secure and of the manifest's origin.
  void validateRedirect(std::string_view from, std::string_view to) const;
  // Secure, and on the manifest's host.
  void validateTrustedURL(std::string_view url) const;
  // The manifest's download address when it is secure and of the manifest's
  // origin.
  std::string manualDownloadURL(const MacAgentUpdateManifest& manifest) const;
};

struct ReleaseIdentity {
  std::vector<std::uint64_t> components;
  std::uint64_t build = 0;
};

// 2 to 4 dot-separated decimal components and one decimal build, no leading
// zeros ("0" itself allowed); else `invalidRelease`.
ReleaseIdentity parseReleaseIdentity(std::string_view version, std::string_view build);
// Component by component, missing ones counting as 0.
bool isLowerVersion(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b);

// YYYY-MM-DDTHH:MM:SS(.mmm)Z naming a real instant, written as our ISO 8601
// writer writes it back.
bool isValidManifestReleaseDate(std::string_view text);

// The fixed texts of a manual update and of update recovery. The log path is
// the updater's log under $XDG_STATE_HOME, written as its default.
namespace VantrelMacAgentManualRecoveryContract {
const std::string& updateLogPath();
const std::string& installedAppPath();
const std::string& manualInstallInstructions();
const std::string& recoveryLogHint();
// The install instructions, a space and the recovery-log hint.
const std::string& manualUpdateGuidance();
// The hint for a log written where the user's state folder is not the default.
std::string recoveryLogHintFor(std::string_view logPath);
}  // namespace VantrelMacAgentManualRecoveryContract

}  // namespace vantrel

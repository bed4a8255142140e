#include "agent/update/UpdateErrors.h"

#include <unicode/utf8.h>

#include "core/util/Text.h"

namespace vantrel {

const char* MacAgentUpdateError::what() const noexcept {
  try {
    what_ = description();
  } catch (...) {
    return "update error";
  }
  return what_.c_str();
}

std::string MacAgentUpdateBoundedFileError::description() const {
  switch (kind_) {
    case Kind::unreadable: return "The file could not be read safely (errno " + std::to_string(errorNumber_) + ").";
    case Kind::notFound: return "The file was not found.";
    case Kind::unsafe: return "The file is not a safe regular file.";
    case Kind::wrongOwner: return "The file is not owned by the expected user.";
    case Kind::tooLarge: return "The file exceeds its bounded size.";
    case Kind::changed: return "The file changed while it was being read.";
  }
  return {};
}

std::string MacAgentUpdateInstallError::description() const {
  switch (kind_) {
    case Kind::invalidDownloadURL: return "The update manifest does not include a valid download URL.";
    case Kind::insecureDownloadURL: return "The update download must use HTTPS.";
    case Kind::invalidChecksum: return "The update manifest has an invalid SHA-256 checksum.";
    case Kind::missingChecksum: return "The update manifest is missing a SHA-256 checksum.";
    case Kind::invalidRelease: return "The update manifest has an invalid version or build.";
    case Kind::downgradeOrReplay:
      return "The update manifest is older than the installed app or replays an earlier build.";
    case Kind::invalidSize: return "The update manifest has an invalid artifact size.";
    case Kind::sizeMismatch: return "The downloaded update size does not match the manifest.";
    case Kind::unsafeURLChange: return "The update request redirected to an unsafe URL.";
    case Kind::untrustedDownloadHost: return "The update download host is not trusted.";
    case Kind::invalidManifestMetadata: return "The update manifest contains invalid release metadata.";
    case Kind::notNotarized: return "The update is not marked as notarized.";
    case Kind::recoveryRequired: return "Update recovery is required before retrying. " + text_;
    case Kind::cleanupFailed:
      return "The update reached a safe state, but cleanup or result reporting needs attention. " + text_;
    case Kind::stagingFailed: return "The verified update could not be staged safely.";
    case Kind::updateInProgress: return "Another Vantrel update transaction is already active.";
  }
  return {};
}

std::string errnoMessage(std::string_view sentence, int errorNumber) {
  return std::string(sentence) + " (errno " + std::to_string(errorNumber) + ").";
}

void throwRecoveryRequired(std::string sentence) {
  throw MacAgentUpdateInstallError::recoveryRequired(std::move(sentence));
}

void throwRecoveryRequired(std::string_view sentence, int errorNumber) {
  throw MacAgentUpdateInstallError::recoveryRequired(errnoMessage(sentence, errorNumber));
}

std::string updateErrorDescription(const std::exception& error) {
  if (auto* ours = dynamic_cast<const MacAgentUpdateError*>(&error)) return ours->description();
  return error.what();
}

namespace {

bool isHexadecimalCodePoint(UChar32 c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || (c >= 0xFF10 && c <= 0xFF19) ||
         (c >= 0xFF21 && c <= 0xFF26) || (c >= 0xFF41 && c <= 0xFF46);
}

}  // namespace

std::optional<std::size_t> hexadecimalDigitCount(std::string_view text) {
  std::size_t count = 0;
  int32_t offset = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  while (offset < length) {
    UChar32 c;
    U8_NEXT(bytes, offset, length, c);
    if (c < 0 || !isHexadecimalCodePoint(c)) return std::nullopt;
    ++count;
  }
  return count;
}

bool isHexadecimalString(std::string_view text) { return hexadecimalDigitCount(text).has_value(); }

std::string normalizedSHA256Checksum(const std::optional<std::string>& sha256) {
  if (!sha256) throw MacAgentUpdateInstallError::missingChecksum();
  std::string normalized = asciiLowercased(trimmedWhitespaceAndNewlines(*sha256));
  if (normalized.empty()) throw MacAgentUpdateInstallError::missingChecksum();
  if (hexadecimalDigitCount(normalized) != std::optional<std::size_t>(64)) {
    throw MacAgentUpdateInstallError::invalidChecksum(normalized);
  }
  return normalized;
}

}  // namespace vantrel

#include "core/approval/KeyFingerprint.h"

#include "core/identity/Digest.h"

namespace vantrel {

std::string keyFingerprint(std::string_view keyText) { return hexString(sha256(keyText).data(), 12, ":"); }

std::string compactKeyFingerprint(std::string_view keyText) { return hexString(sha256(keyText).data(), 12); }

}  // namespace vantrel

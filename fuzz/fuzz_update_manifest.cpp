// The update manifest's strict decoder on arbitrary bytes, and the checks a
// decoded manifest goes through next: each either accepts or refuses with
// its own error, never anything else.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agent/update/UpdateManifest.h"
#include "fuzz/FuzzCheck.h"

namespace {

using namespace vantrel;

void checkDecoded(const MacAgentUpdateManifest& manifest) {
  const MacAgentUpdateURLPolicy policy{MacAgentUpdateURLPolicy::defaultManifestURL()};
  try {
    (void)parseReleaseIdentity(manifest.version, manifest.build);
  } catch (const MacAgentUpdateInstallError& error) {
    FUZZ_CHECK(error.kind() == MacAgentUpdateInstallError::Kind::invalidRelease);
  }
  try {
    policy.validateTrustedURL(manifest.downloadURL);
    FUZZ_CHECK(policy.manualDownloadURL(manifest) == manifest.downloadURL ||
               !MacAgentUpdateURLPolicy::isSameOrigin(manifest.downloadURL, policy.manifestURL));
  } catch (const MacAgentUpdateInstallError&) {
  }
  if (manifest.releaseDate) (void)isValidManifestReleaseDate(*manifest.releaseDate);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  try {
    const MacAgentUpdateManifest manifest = MacAgentUpdateManifest::decodeStrictly(body);
    FUZZ_CHECK(size <= MacAgentUpdateManifest::kMaxBytes);
    checkDecoded(manifest);
  } catch (const MacAgentUpdateManifestDecodingError& error) {
    FUZZ_CHECK(!error.description().empty());
    FUZZ_CHECK(size <= MacAgentUpdateManifest::kMaxBytes ||
               error.kind() == MacAgentUpdateManifestDecodingError::Kind::tooLarge);
  }
  return 0;
}

#include "core/api/HostedAPIAddress.h"

#include "core/util/Text.h"
#include "core/util/URL.h"

namespace vantrel {

std::string hostedAPIBaseURL(std::optional<std::string_view> configured) {
  if (configured && !trimmedWhitespaceAndNewlines(*configured).empty()) {
    auto parts = splitURL(*configured);
    if (parts && parts->host && !parts->host->empty()) {
      const std::string scheme = asciiLowercased(parts->scheme);
      if (scheme == "http" || scheme == "https") return std::string(*configured);
    }
  }
  return std::string(kHostedAPIEndpoint);
}

std::string hostedAPIBaseURL(const EnvironmentLookup& environment) {
  auto configured = environment("VANTREL_API_URL");
  return hostedAPIBaseURL(configured ? std::optional<std::string_view>(*configured) : std::nullopt);
}

}  // namespace vantrel

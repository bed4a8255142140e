#pragma once
// Where the hosted control plane is: the one reading of VANTREL_API_URL for
// the host agent and the controller alike.

#include <optional>
#include <string>
#include <string_view>

#include "core/util/Environment.h"

namespace vantrel {

inline constexpr std::string_view kHostedAPIEndpoint = "https://api.vantrel.app";

// The configured text as given when it is an absolute http or https URL
// (scheme in any case) with a non-empty host; unset, blank or anything else
// gives the hosted endpoint.
std::string hostedAPIBaseURL(std::optional<std::string_view> configured);
std::string hostedAPIBaseURL(const EnvironmentLookup& environment);

}  // namespace vantrel

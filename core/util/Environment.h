#pragma once
// Read-only access to environment variables, passed in so tests can hand
// their own values instead of changing the process environment.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

// The value of one variable, or absent when it is not set (set but empty is
// the empty text).
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment, read at each call.
EnvironmentLookup processEnvironment();

// A fixed set of variables.
EnvironmentLookup environmentFrom(std::map<std::string, std::string, std::less<>> values);

}  // namespace vantrel

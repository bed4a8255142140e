#pragma once
#include <string>

namespace vantrel {

// A new random (version 4) UUID in the usual upper-case text form,
// e.g. "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
std::string randomUUIDString();

// The same in lower case, where a peer expects it.
std::string randomLowercaseUUIDString();

}  // namespace vantrel

#pragma once
// The decisions behind the Local Pairing Code entry: which code the field
// stands for, which host a code stored for a physical Mac belongs to, and
// the one code a controller holds when it holds exactly one.

#include <map>
#include <optional>
#include <string>

#include "controller/model/ModelTypes.h"
#include "controller/routes/RouteRecords.h"

namespace vantrel {

// What the code entry field holds for one host.
struct LocalPairingCodeLookup {
  enum class Kind {
    entered,       // a valid code typed for this host
    imported,      // a valid code that came with a setup link
    saved,         // a valid code is stored for this host (not handed out)
    invalidEntry,  // something other than eight digits typed for this host
    missing,
  };
  Kind kind = Kind::missing;
  // The code, for entered and imported only.
  std::string code;

  bool isSubmittable() const { return kind == Kind::entered || kind == Kind::imported; }
  friend bool operator==(const LocalPairingCodeLookup&, const LocalPairingCodeLookup&) = default;
};

// Only the draft typed for `deviceId` counts; an empty draft falls through
// to the code saved for the host, then to the imported one.
LocalPairingCodeLookup lookUpLocalPairingCode(const std::optional<LocalPairingCodeEntry>& draft,
                                              const std::string& deviceId, const std::optional<std::string>& saved,
                                              const std::optional<std::string>& imported);

// The same Mac under whatever device id it registers with: its platform and
// its host name folded without case, diacritics or punctuation (its name
// when nothing is left).
std::string physicalLocalPairingIdentity(const LocalNetworkMac& mac);

// The code every valid stored entry agrees on; absent when there is none or
// more than one distinct code.
std::optional<std::string> soleLocalPairingCode(const std::map<std::string, std::string>& storedCodes);

// How the pairing messages call a host: its name, or "that Mac" when blank.
std::string localPairingHostName(const Device& device);

}  // namespace vantrel

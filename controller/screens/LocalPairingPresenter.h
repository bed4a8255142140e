#pragma once
// The Local Pairing Code entry of a host's detail screen: what the field
// shows, when "Trust This Mac" and "Cancel" can be pressed, the imported
// code's notice and the footers.

#include <optional>
#include <string>

#include "controller/model/LocalPairingCodes.h"
#include "controller/model/ModelTypes.h"

namespace vantrel {

// Only the entry typed for this host is shown.
std::string localPairingFieldText(const std::optional<LocalPairingCodeEntry>& draft, const std::string& deviceId);

struct LocalPairingSectionInput {
  std::string deviceId;
  std::string fieldText;  // as shown, untrimmed
  LocalPairingCodeLookup lookup;
  bool hasImportedCode = false;
  std::optional<std::string> attendedLocalPairingHostId;
  bool isPreparingDevice = false;
};

struct LocalPairingSectionPresentation {
  bool trustEnabled = false;
  bool showsCancel = false;
  bool cancelEnabled = false;
  bool showsImportedNotice = false;
  std::string footer;
  friend bool operator==(const LocalPairingSectionPresentation&, const LocalPairingSectionPresentation&) = default;
};
LocalPairingSectionPresentation localPairingSection(const LocalPairingSectionInput& input);

// The footer under the offer to pair with a code.
std::string pairingCeremonyFooter(const std::string& deviceName);

}  // namespace vantrel

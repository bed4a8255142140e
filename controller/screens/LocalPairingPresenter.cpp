#include "controller/screens/LocalPairingPresenter.h"

namespace vantrel {

std::string localPairingFieldText(const std::optional<LocalPairingCodeEntry>& draft, const std::string& deviceId) {
  return draft && draft->deviceId == deviceId ? draft->code : std::string();
}

LocalPairingSectionPresentation localPairingSection(const LocalPairingSectionInput& input) {
  const bool attended = input.attendedLocalPairingHostId == input.deviceId;
  LocalPairingSectionPresentation section;
  section.trustEnabled = input.lookup.isSubmittable() && !input.isPreparingDevice;
  section.showsCancel = attended;
  section.cancelEnabled = !input.isPreparingDevice;
  // A field holding only spaces hides the notice: the typed text, not the
  // imported code, is what the user is working on.
  section.showsImportedNotice = input.fieldText.empty() && input.hasImportedCode && input.lookup.isSubmittable();
  // The host shows its code in its status window; the tray menu, or the
  // terminal on a host without a tray, shows it too.
  section.footer = attended ? "Read the 8-digit code from this Mac's Vantrel status window (its tray menu or terminal "
                              "shows it too), then choose Trust This Mac."
                            : "Without an account, the Local Pairing Code is how this controller trusts a Mac. Read "
                              "it from the target Mac's Vantrel status window (its tray menu or terminal shows it "
                              "too).";
  return section;
}

std::string pairingCeremonyFooter(const std::string& deviceName) {
  return "Use this when " + deviceName +
         " will not connect over your account. Read the code off that Mac's Vantrel status window.";
}

}  // namespace vantrel

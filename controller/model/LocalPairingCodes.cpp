#include "controller/model/LocalPairingCodes.h"

#include "controller/routes/Ordering.h"
#include "core/util/Text.h"
#include "core/util/UnicodeText.h"

namespace vantrel {

LocalPairingCodeLookup lookUpLocalPairingCode(const std::optional<LocalPairingCodeEntry>& draft,
                                              const std::string& deviceId, const std::optional<std::string>& saved,
                                              const std::optional<std::string>& imported) {
  using Kind = LocalPairingCodeLookup::Kind;
  const std::string typed = draft && draft->deviceId == deviceId ? trimmedString(draft->code) : std::string();
  if (!typed.empty()) {
    if (isLocalPairingCodeText(typed)) return {Kind::entered, typed};
    return {Kind::invalidEntry, {}};
  }
  if (saved && isLocalPairingCodeText(trimmedWhitespaceAndNewlines(*saved))) return {Kind::saved, {}};
  if (imported) {
    std::string code = trimmedString(*imported);
    if (isLocalPairingCodeText(code)) return {Kind::imported, std::move(code)};
  }
  return {Kind::missing, {}};
}

std::string physicalLocalPairingIdentity(const LocalNetworkMac& mac) {
  const std::string& hostName = mac.device.hostname ? *mac.device.hostname : mac.hostName;
  std::string folded = foldedAlphanumericKey(hostName);
  if (folded.empty()) folded = mac.device.name;
  return mac.device.platform + "|" + folded;
}

std::optional<std::string> soleLocalPairingCode(const std::map<std::string, std::string>& storedCodes) {
  std::optional<std::string> sole;
  for (const auto& [key, text] : storedCodes) {
    const std::string code = trimmedString(text);
    if (!isLocalPairingCodeText(code)) continue;
    if (sole && *sole != code) return std::nullopt;
    sole = code;
  }
  return sole;
}

std::string localPairingHostName(const Device& device) {
  std::string name = trimmedString(device.name);
  return name.empty() ? "that Mac" : name;
}

}  // namespace vantrel

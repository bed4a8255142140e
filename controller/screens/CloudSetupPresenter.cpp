#include "controller/screens/CloudSetupPresenter.h"

#include "controller/routes/ModelError.h"
#include "controller/screens/ProductAddresses.h"

namespace vantrel {

CloudSetupSection cloudSetupSection(bool cloudRegistrationVisible) {
  if (cloudRegistrationVisible) {
    return {true, "Cloud Account (Invite Only)", "Not needed for Local Network or Private Mesh control."};
  }
  return {false, "Get Started",
          "Install the Mac agent, then pair over Local Network. Private Mesh is saved from the Mac detail screen "
          "after local pairing."};
}

bool isRegisterEnabled(std::string_view bootstrapToken) { return !bootstrapToken.empty(); }

std::string namePlaceholder(std::string_view noun) { return std::string(noun) + " name"; }

std::string registerTitle(std::string_view noun) { return "Register " + std::string(noun); }

std::string macDownloadAddress(const SettingsStore& settings) {
  return productWebAddress(settings, "/mac").value_or(std::string(kProductWebOrigin) + "/mac");
}

std::string macDownloadLabel(const SettingsStore& settings) {
  // The label names the address the link opens.
  const std::string address = macDownloadAddress(settings);
  return "Get the Mac agent at " + address.substr(address.find("//") + 2);
}

}  // namespace vantrel

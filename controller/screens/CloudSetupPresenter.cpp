#include "controller/screens/CloudSetupPresenter.h"

#include "controller/routes/ModelError.h"
#include "controller/screens/RootViewPresenter.h"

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

std::string macDownloadAddress() { return std::string(kProductWebOrigin) + "/mac"; }

std::string macDownloadLabel() { return "Get the Mac agent at " + productWebHost() + "/mac"; }

}  // namespace vantrel

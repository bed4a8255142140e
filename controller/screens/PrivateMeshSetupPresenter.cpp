#include "controller/screens/PrivateMeshSetupPresenter.h"

#include "controller/model/VantrelAppModel.h"

namespace vantrel {

const std::vector<std::string>& privateMeshGuideSteps() {
  static const std::vector<std::string> steps = {
      "1. Sign in to Tailscale on this Mac and this iPhone.",
      "2. On the Mac, privately expose the local agent with Tailscale Serve HTTPS.",
      "3. Connect to this Mac over Local Network. When the Mac reports its Tailscale name, the address above fills "
      "in on its own and all that is left is Save Private Mesh. Otherwise paste it or use Scan Setup QR.",
  };
  return steps;
}

PrivateMeshSetupSectionPresentation presentPrivateMeshSetup(const PrivateMeshSetupInputs& inputs) {
  PrivateMeshSetupSectionPresentation out;
  out.address = inputs.draft.urlString;
  out.showsAutofilledNote = inputs.draft.autofilledURLString.has_value();
  out.autofillError = inputs.autofillFailureMessage;
  out.notPublishedWarning = inputs.readinessNotice;
  out.saveEnabled = inputs.saveState == PrivateMeshSaveState::ready;
  if (!inputs.routesOfThisMac.empty()) out.testTarget = inputs.routesOfThisMac.front();
  out.saveBlocker = inputs.addressNotice;
  out.guideCommand = inputs.suggestedServeCommand;
  return out;
}

bool showsPrivateMeshSetup(const std::optional<LocalNetworkMac>& selectedLocalMac,
                           const std::optional<DirectInternetMac>& selectedDirectMac, std::string_view deviceId) {
  return (selectedLocalMac && selectedLocalMac->device.id == deviceId) ||
         (selectedDirectMac && selectedDirectMac->device.id == deviceId);
}

PrivateMeshSetupInputs privateMeshSetupInputs(const VantrelAppModel& model, const Device& device) {
  PrivateMeshSetupInputs inputs;
  inputs.draft = model.routes().privateMeshURLDraft.peek();
  inputs.autofillFailureMessage = model.privateMeshAutofillFailureMessage();
  inputs.readinessNotice = model.privateMeshReadinessNotice(device.id);
  inputs.saveState = model.privateMeshDraftValidity(device);
  inputs.addressNotice = model.privateMeshAddressNotice(device);
  inputs.suggestedServeCommand = model.privateMeshServeCommandFor(device.id);
  for (DirectInternetMac& route : model.privateMeshRoutes()) {
    if (route.device.id == device.id) inputs.routesOfThisMac.push_back(std::move(route));
  }
  return inputs;
}

}  // namespace vantrel

#pragma once
// The Private Mesh set-up section of a Mac's detail screen, without Qt: the
// address field's notes, the not-published warning, save and test
// enablement, the save blocker and the set-up guide. The model decides save
// readiness and the notices; this gathers them for one Mac.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controller/routes/RouteRecords.h"

namespace vantrel {

class VantrelAppModel;

namespace PrivateMeshSetupTexts {
inline constexpr std::string_view header = "Private Mesh";
inline constexpr std::string_view footer =
    "Preferred no-public-port route. Tailscale or a similar private mesh carries network encryption, while Vantrel "
    "still requires the Mac-issued direct token and a controller key the owner approved on the Mac.";
inline constexpr std::string_view fieldTitle = "Mesh address";
inline constexpr std::string_view autofilledNote = "Filled in from this Mac's Tailscale name.";
inline constexpr std::string_view saveTitle = "Save Private Mesh";
inline constexpr std::string_view testTitle = "Test Mesh";
inline constexpr std::string_view guideTitle = "Tailscale setup";
inline constexpr std::string_view guideCommandLead = "Mac command for step 2:";
inline constexpr std::string_view guideMenuHint =
    "For step 2, use Copy Private Mesh Serve Command in the Mac's Vantrel menu bar item. It fills in the Mac's "
    "actual active port.";
}  // namespace PrivateMeshSetupTexts

// The three numbered steps of the guide, in order.
const std::vector<std::string>& privateMeshGuideSteps();

struct PrivateMeshSetupInputs {
  PrivateMeshRouteDraft draft;
  std::optional<std::string> autofillFailureMessage;
  std::optional<PrivateMeshServeNotice> readinessNotice;
  PrivateMeshSaveState saveState = PrivateMeshSaveState::needsLocalConnection;
  std::optional<std::string> addressNotice;
  std::optional<std::string> suggestedServeCommand;
  // This Mac's saved Private Mesh routes, in saved order.
  std::vector<DirectInternetMac> routesOfThisMac;
};

struct PrivateMeshSetupSectionPresentation {
  std::string address;
  bool showsAutofilledNote = false;
  std::optional<std::string> autofillError;
  std::optional<PrivateMeshServeNotice> notPublishedWarning;
  bool saveEnabled = false;
  // What "Test Mesh" tests: the first saved route of this Mac.
  std::optional<DirectInternetMac> testTarget;
  std::optional<std::string> saveBlocker;
  // The guide's serve command; absent: the menu-bar hint instead.
  std::optional<std::string> guideCommand;
  friend bool operator==(const PrivateMeshSetupSectionPresentation&,
                         const PrivateMeshSetupSectionPresentation&) = default;
};

PrivateMeshSetupSectionPresentation presentPrivateMeshSetup(const PrivateMeshSetupInputs& inputs);

// The section shows while this Mac is the model's chosen local or saved route.
bool showsPrivateMeshSetup(const std::optional<LocalNetworkMac>& selectedLocalMac,
                           const std::optional<DirectInternetMac>& selectedDirectMac, std::string_view deviceId);

// What the model says about `device` for the section.
PrivateMeshSetupInputs privateMeshSetupInputs(const VantrelAppModel& model, const Device& device);

}  // namespace vantrel

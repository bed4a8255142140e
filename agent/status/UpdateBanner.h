#pragma once
// The update banners above the agent's controller window: the recovery
// banner while update recovery blocks manual delivery (its button opens the
// update log), else the update banner while a newer release is offered (its
// button re-checks the gate and opens the download). The banner area runs its
// own quiet check when the window's content is shown.
//
// Main actor only; Qt-free. The QML face reads `view()` and is told of every
// change. Include only from async code.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "agent/status/UpdateDelivery.h"
#include "agent/update/InstallerConfiguration.h"

namespace vantrel {

// What the banner area shows: at most one banner.
struct UpdateBannerView {
  enum class Kind { none, recovery, update };
  Kind kind = Kind::none;
  std::string identifier;  // accessibility identifier of the banner
  std::string buttonIcon;
  std::string buttonText;
  std::string buttonHelp;
  std::string buttonIdentifier;  // empty: none
  bool buttonEnabled = true;
  std::optional<std::string> text;  // beside the button
  double fillRed = 0, fillGreen = 0, fillBlue = 0;
  double textOpacity = 0.8;
  int textLines = 3;
  friend bool operator==(const UpdateBannerView&, const UpdateBannerView&) = default;
};

class MacAgentControllerUpdateBanners {
 public:
  struct Dependencies {
    MacAgentManualDeliveryCoordinating& coordinator;
    MacAgentControllerUpdateRecoveryState& recoveryState;
    // Opens an address outside the agent; false when that did not work.
    std::function<bool(const std::string& url)> openExternalURL;
    // A modal alert (message, informative text); done once dismissed.
    std::function<asio::awaitable<void>(std::string, std::string)> presentUpdateAlert;
    ManualRecoveryTexts texts;
    std::string homeDirectory;
  };

  explicit MacAgentControllerUpdateBanners(Dependencies dependencies);
  ~MacAgentControllerUpdateBanners();
  MacAgentControllerUpdateBanners(const MacAgentControllerUpdateBanners&) = delete;
  MacAgentControllerUpdateBanners& operator=(const MacAgentControllerUpdateBanners&) = delete;

  // Ends its work before its owner goes: a task still holding the banners
  // finds them stopped at its start or after its wait and touches nothing
  // of the owner's.
  void stop();

  // Told after every change of what shows (the shared gate included).
  void setChanged(std::function<void()> changed) { changed_ = std::move(changed); }

  UpdateBannerView view() const;
  const std::optional<MacAgentUpdateManifest>& availableUpdate() const { return availableUpdate_; }
  const std::optional<std::string>& manualDownloadURL() const { return manualDownloadURL_; }
  const std::optional<std::string>& updateMessage() const { return updateMessage_; }
  bool isCheckingForUpdate() const { return isCheckingForUpdate_; }

  // The quiet check run when the content is shown.
  asio::awaitable<void> checkForUpdate();
  // The update banner's button, with the offered release.
  asio::awaitable<void> downloadUpdate(MacAgentUpdateManifest manifest);
  asio::awaitable<void> applyBlockedGate(MacAgentManualDeliveryGate gate, bool quiet);
  // The recovery banner's button.
  asio::awaitable<void> openRecoveryLog();

 private:
  void clearOffer();
  void notify() const {
    if (changed_) changed_();
  }

  Dependencies d_;
  std::optional<MacAgentUpdateManifest> availableUpdate_;
  std::optional<std::string> manualDownloadURL_;
  bool isCheckingForUpdate_ = false;
  std::optional<std::string> updateMessage_;
  std::function<void()> changed_;
  std::uint64_t subscription_ = 0;
  // Work still suspended when the banners go checks this after each wait.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The file address of the update log, percent-encoded: "~/" means the home
// folder, an absolute path is taken as it is; any other form cannot be located.
std::optional<std::string> updateLogURL(const std::string& logPath, const std::string& homeDirectory);

// The read-only observation the banners and the status menu read the update
// outcome through: a shared observation of the recovery lock, never waiting
// for a writer (a writer at work reads as pending).
MacAgentUpdateOutcomeObservation observeUpdateOutcomeForController(
    const MacAgentUpdateInstaller::Configuration& configuration);

}  // namespace vantrel

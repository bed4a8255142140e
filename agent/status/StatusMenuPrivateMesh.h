#pragma once
// The status menu's private-mesh part: the web console (opened or copied,
// the address Tailscale Serve publishes before the local one), the Serve
// command, and the set-up window with its buttons.
//
// Main actor only; the Tailscale tool runs on the blocking-work executor.
// Work that outlives a call checks that the part still exists after every
// wait. Include only from async code.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent/local/LocalNetworkControlPlane.h"
#include "agent/status/PrivateMeshSetup.h"
#include "agent/status/StatusMenuSite.h"
#include "agent/status/StatusServices.h"

namespace vantrel {

class StatusMenuPrivateMesh {
 public:
  struct Dependencies {
    const PrivateMeshSetup& privateMesh;
    PrivateMeshSetupView& view;
    StatusDesktop& desktop;
    // The local control plane's status as the menu shows it now (its port).
    const LocalNetworkRuntimeStatus& localStatus;
    // Where the Tailscale tool runs (it blocks).
    asio::any_io_executor background;
  };

  StatusMenuPrivateMesh(StatusMenuSite& site, Dependencies dependencies);
  ~StatusMenuPrivateMesh();
  StatusMenuPrivateMesh(const StatusMenuPrivateMesh&) = delete;
  StatusMenuPrivateMesh& operator=(const StatusMenuPrivateMesh&) = delete;

  asio::awaitable<void> openWebConsole();
  asio::awaitable<void> copyWebConsoleURL();
  void copyPrivateMeshServeCommand();
  asio::awaitable<void> showPrivateMeshSetupQR();
  // A button of the set-up window shown last, by its action's selector.
  void performPrivateMeshSetupAction(std::string_view action);
  // What the set-up window shown last carries.
  const std::optional<PrivateMeshSetupPresentation>& privateMeshSetup() const { return privateMeshSetup_; }

 private:
  // The served private-mesh URL, else the local address; none without a port.
  asio::awaitable<std::optional<std::string>> webConsoleAddress();

  StatusMenuSite& site_;
  Dependencies d_;
  std::optional<PrivateMeshSetupPresentation> privateMeshSetup_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vantrel

#pragma once
// The host's status interface assembled over the running services: the
// status menu controller with the real local control plane and coordinator,
// the update outcome state, the private-mesh set-up and the views the
// toolkit gives. The agent application and the tests build it here alike.

#include <memory>
#include <string>

#include "core/util/Environment.h"

namespace vantrel {

class HostAgentServices;
class IoRuntime;
class MacAgentManualDeliveryCoordinating;
class MainExecutor;
class OverlayPlatform;
class PrivateMeshSetupView;
class StatusControllerWindow;
class StatusDesktop;
class StatusMenuController;
class StatusWindowView;

struct StatusInterfaceViews {
  StatusWindowView& window;
  OverlayPlatform& overlay;
  PrivateMeshSetupView& privateMesh;
  StatusDesktop& desktop;
  StatusControllerWindow& controllerWindow;
};

class StatusInterface {
 public:
  // Absent when the local control plane (and with it the audit store) could
  // not be built; the agent then keeps its least tray.
  static std::unique_ptr<StatusInterface> build(HostAgentServices& services, MainExecutor& main,
                                                StatusInterfaceViews views, EnvironmentLookup environment,
                                                std::string home, std::string versionLabel);
  ~StatusInterface();
  StatusInterface(const StatusInterface&) = delete;
  StatusInterface& operator=(const StatusInterface&) = delete;

  StatusMenuController& controller();
  const std::shared_ptr<StatusMenuController>& sharedController();
  // The menu's manual delivery coordinator, which the window's banners share.
  MacAgentManualDeliveryCoordinating& manualDelivery();

 private:
  explicit StatusInterface(IoRuntime& work);
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace vantrel

#pragma once
// What the model needs from the work that builds on it later (controller
// sessions and commands, remote actions, the controller viewer, update
// delivery): declared here as interfaces so the model's own operations can
// call through them; each is provided by its own later work.

#include <asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "controller/routes/ModelError.h"
#include "controller/routes/RouteRecords.h"
#include "core/model/Devices.h"
#include "core/model/DirectAccess.h"
#include "core/services/HttpTransport.h"

namespace vantrel {

// Remote actions: the stored stream settings.
class ControllerRemoteActionServices {
 public:
  virtual ~ControllerRemoteActionServices() = default;
  virtual void applyNativeSpeedModeChange() = 0;
  virtual void applyZoomAwareCaptureChange() = 0;
  virtual void savePinnedLauncherItems() = 0;
};

// The controller viewer: the transport of every route client (12 s
// requests, 24 s in all).
using RouteTransportFactory = std::function<std::shared_ptr<HttpTransport>()>;

}  // namespace vantrel

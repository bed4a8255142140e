#pragma once
// What the model needs from the work that builds on it later (controller
// sessions and commands, remote actions, the controller viewer, update
// delivery): declared here as interfaces so the model's own operations can
// call through them; each is provided by its own later work.

#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>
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

// The transport of every route client.
using RouteTransportFactory = std::function<std::shared_ptr<HttpTransport>()>;

// A route session: each exchange over `transport` ends when nothing arrives
// for 12 s or when it takes 24 s in all, as "The request timed out.".
// Streams keep their own idle limit.
inline constexpr std::chrono::seconds kRouteRequestTimeout{12};
inline constexpr std::chrono::seconds kRouteResourceTimeout{24};
std::shared_ptr<HttpTransport> makeControllerRouteSession(std::shared_ptr<HttpTransport> transport);

}  // namespace vantrel

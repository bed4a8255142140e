#pragma once
// A live update checker of the running agent and the manual delivery
// coordinator over it. The update routes, the status menu and the
// standalone controller window each build their own, as each keeps its own
// offer.

#include <asio/any_io_executor.hpp>
#include <memory>

#include "agent/update/ManualDelivery.h"
#include "core/util/Environment.h"

namespace vantrel {

class IoRuntime;

// Checks the manifest over HTTPS on `network`; the gate is read (never
// waited for) on `work`, off the main actor.
std::shared_ptr<MacAgentManualDeliveryCoordinating> makeLiveManualDelivery(const EnvironmentLookup& environment,
                                                                           IoRuntime& network,
                                                                           asio::any_io_executor work);

}  // namespace vantrel

#pragma once
// Route policy settings a test flips between requests.

#include "agent/local/LocalRouteTable.h"

namespace vantrel::testing {

struct FakeLocalRoutePolicy final : LocalRoutePolicy {
  int floor = 1;
  bool phoneHost = false;

  int protocolFloor() override { return floor; }
  bool phoneHostModeEnabled() override { return phoneHost; }
};

}  // namespace vantrel::testing

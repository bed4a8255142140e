#include "agent/update/UpdateFaultPoints.h"

#include <atomic>

namespace vantrel {

namespace {

std::atomic<UpdateDurableStepObserver> gObserver{nullptr};

}  // namespace

void setUpdateDurableStepObserver(UpdateDurableStepObserver observer) { gObserver.store(observer); }

void updateDurableStepReached(std::string_view name) {
  if (auto observer = gObserver.load()) observer(name);
}

}  // namespace vantrel

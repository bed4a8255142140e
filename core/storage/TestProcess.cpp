#include "core/storage/TestProcess.h"

#include <atomic>

namespace vantrel::VantrelTestProcess {

namespace {
std::atomic<bool> registered{false};
}

bool isRunningTests() { return registered.load(std::memory_order_acquire); }

void registerTestFramework() { registered.store(true, std::memory_order_release); }

}  // namespace vantrel::VantrelTestProcess

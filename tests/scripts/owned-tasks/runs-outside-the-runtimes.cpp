// Work that runs beside the process's runtimes instead of on them: each line
// below must be reported once.
#include <functional>
#include <memory>
#include <thread>

namespace vantrel {

void runsOutside() {
  auto& lone = IoRuntime::shared();
  auto owned = std::make_unique<IoRuntime>(1, "vantrel-work", 10);
  IoRuntime local{1, "vantrel-local"};
  std::function<void(std::function<void()>)> post;
  auto strand = asio::make_strand(lone.context());
  std::thread worker([] {});
}

}  // namespace vantrel

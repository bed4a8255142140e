#include "agent/tailscale/TailscaleCommand.h"

#include <sys/stat.h>
#include <unistd.h>

namespace vantrel {

std::string tailscaleServeCommand(std::int64_t port, const std::optional<std::string>& commandPath) {
  return commandPath.value_or("tailscale") + " serve --bg http://127.0.0.1:" + std::to_string(port);
}

bool isExecutableFile(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> findTailscaleCommand(const std::function<bool(const std::string&)>& isExecutable) {
  for (std::string_view candidate : kTailscaleCommandCandidates) {
    std::string path(candidate);
    if (isExecutable(path)) return path;
  }
  return std::nullopt;
}

}  // namespace vantrel

#include <algorithm>
#include <iterator>

#include "platform/x11/WindowSystem.h"

namespace vantrel {

std::vector<AppRecord> appsFromWindows(const std::vector<WindowRecord>& windows) {
  std::vector<AppRecord> apps;
  for (const auto& w : windows) {
    if (w.appId.empty()) continue;
    auto it = std::find_if(apps.begin(), apps.end(), [&](const AppRecord& a) { return a.appId == w.appId; });
    if (it == apps.end()) {
      AppRecord app;
      app.appId = w.appId;
      app.name = w.appId;
      apps.push_back(std::move(app));
      it = std::prev(apps.end());
    }
    if (!it->pid && w.pid) it->pid = w.pid;
    it->active = it->active || w.focused;
    it->windows.push_back(w.id);
  }
  return apps;
}

}  // namespace vantrel

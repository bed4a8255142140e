// The session a revoked route leaves.
#include "controller/model/VantrelAppModel.h"

namespace vantrel {
namespace {

bool isSavedRouteSessionRoute(const RemoteSession& session) {
  const auto found = session.metadata.find("route");
  const std::string* text = found == session.metadata.end() ? nullptr : found->second.asString();
  if (!text) return false;
  static constexpr std::string_view kNames[] = {"direct-internet",     "directInternet", "integrated-wireguard",
                                                "integratedWireGuard", "private-mesh",   "privateMesh"};
  for (auto name : kNames) {
    if (*text == name) return true;
  }
  return false;
}

}  // namespace

void VantrelAppModel::dropSavedRouteSession(const std::string& deviceId) {
  if (const auto& session = sessions_.activeSession.peek();
      session && session->deviceId == deviceId && isSavedRouteSessionRoute(*session)) {
    sessions_.activeSession.set(std::nullopt);
    preview_.latestScreenFrame.set(std::nullopt);
    preview_.latestScreenFrameData.set(std::nullopt);
  }
}

}  // namespace vantrel

#include "agent/update/UpdateService.h"

#include "agent/host/AgentRuntimeStatus.h"

namespace vantrel {

void MacAgentUpdateServiceResponse::toJSON(const json::ObjectWriter& w) const {
  w.put("status", status);
  w.put("currentVersion", currentVersion);
  w.put("currentBuild", currentBuild);
  w.put("update", update);
  w.put("message", message);
  w.put("manualDownloadRequired", manualDownloadRequired);
  w.put("manualDownloadURL", manualDownloadURL);
}

MacAgentUpdateServiceResponse MacAgentUpdateService::response(const MacAgentManualDeliveryDiscovery& discovery,
                                                              bool install) const {
  using Kind = MacAgentManualDeliveryDiscovery::Kind;
  using Response = MacAgentUpdateServiceResponse;
  Response reply;
  reply.currentVersion = currentVersion;
  reply.currentBuild = currentBuild;
  switch (discovery.kind) {
    case Kind::available:
      reply.status = install ? Response::kInstalling : Response::kAvailable;
      reply.update = discovery.manifest;
      if (install) reply.message = texts.downloadInstructions;
      reply.manualDownloadRequired = true;
      reply.manualDownloadURL = discovery.url;
      break;
    case Kind::upToDate:
      reply.status = Response::kUpToDate;
      reply.currentVersion = discovery.currentVersion;
      reply.currentBuild = discovery.currentBuild;
      break;
    case Kind::failed:
    case Kind::rejected:
      reply.status = Response::kFailed;
      reply.message = discovery.text;
      break;
    case Kind::blocked:
      reply.status = Response::kFailed;
      reply.message = gateMessage(discovery.gate);
      break;
  }
  return reply;
}

std::string MacAgentUpdateService::gateMessage(const MacAgentManualDeliveryGate& gate) const {
  return vantrel::gateMessage(gate, texts);
}

MacAgentUpdateService makeUpdateServices(const JSONObject& bundleInfo,
                                         std::shared_ptr<MacAgentManualDeliveryCoordinating> coordinator,
                                         const std::string& updateLogPath) {
  return MacAgentUpdateService{agentVersion(bundleInfo), agentBuild(bundleInfo), std::move(coordinator),
                               manualRecoveryTexts(updateLogPath)};
}

}  // namespace vantrel

#include "controller/model/StatusLines.h"

#include <set>

#include "controller/model/VantrelAppModel.h"
#include "core/util/LineText.h"

namespace vantrel {

std::vector<std::string> ControllerStatusLines::linesFor(std::string_view key, VantrelAppModel& model) {
  std::vector<std::string> lines;
  if (key == "localNetworkMacs") {
    const auto& macs = model.discovery().localNetworkMacs.peek();
    lines.push_back("VANTREL_CONTROLLER_MACS count=" + std::to_string(macs.size()));
    std::set<std::string, std::less<>> listed;
    for (const auto& mac : macs) {
      const std::string id = escapedLineText(mac.device.id);
      std::string row = "VANTREL_CONTROLLER_MAC id=" + id + " name=" + quotedLineText(mac.device.name) +
                        " base=" + escapedLineText(mac.baseURL) +
                        " proof=" + std::string(rawValue(mac.legacyProofState)) +
                        " v2=" + escapedLineText(mac.localAuthorizationV2URL.value_or("-"));
      listed.insert(id);
      auto& printed = hostRows_[id];
      if (printed == row) continue;
      printed = row;
      lines.push_back(std::move(row));
    }
    for (auto it = hostRows_.begin(); it != hostRows_.end();) {
      if (listed.count(it->first)) {
        ++it;
        continue;
      }
      lines.push_back("VANTREL_CONTROLLER_MAC_GONE id=" + it->first);
      it = hostRows_.erase(it);
    }
  } else if (key == "activeSession") {
    const auto& session = model.sessions().activeSession.peek();
    lines.push_back("VANTREL_CONTROLLER_SESSION id=" + (session ? escapedLineText(session->id) : "-") +
                    " status=" + (session ? escapedLineText(session->status) : "none"));
  } else if (key == "macControllerNativeVideoActive") {
    lines.push_back(std::string("VANTREL_CONTROLLER_NATIVE_VIDEO active=") +
                    (model.stream().macControllerNativeVideoActive.peek() ? "yes" : "no"));
  } else if (key == "lastCommandStatus") {
    lines.push_back("VANTREL_CONTROLLER_COMMAND status=" +
                    escapedLineText(model.sessions().lastCommandStatus.peek().value_or("-")));
  } else if (key == "lastMessage") {
    lines.push_back("VANTREL_CONTROLLER_MESSAGE " + escapedLineText(model.lastMessage.peek().value_or("")));
  } else if (key == "travelReadinessReport") {
    if (const auto& report = model.routeChoice().travelReadinessReport.peek()) {
      lines.push_back("VANTREL_CONTROLLER_READINESS title=" + escapedLineText(report->title));
      for (const auto& check : report->checks) {
        lines.push_back("VANTREL_CONTROLLER_READINESS_ROW " + escapedLineText(check.title) + "=" +
                        std::string(rawValue(check.status)));
      }
    }
  } else if (key == "securityAuditResponse") {
    if (const auto& audit = model.security().securityAuditResponse.peek()) {
      lines.push_back("VANTREL_CONTROLLER_SECURITY events=" + std::to_string(audit->events.size()) +
                      " blocks=" + std::to_string(audit->blocks.size()));
    }
  } else if (key == "accountConnectionState") {
    lines.push_back("VANTREL_CONTROLLER_ACCOUNT " + escapedLineText(model.accountStatusText()));
  }
  return lines;
}

}  // namespace vantrel

#include "controller/screens/DiagnosticsPresenter.h"

#include <algorithm>

namespace vantrel {
namespace {

std::string milliseconds(const std::optional<std::int64_t>& value) {
  return value ? std::to_string(*value) + " ms" : "none";
}

}  // namespace

std::string frameSummary(std::int64_t width, std::int64_t height, std::int64_t byteLength) {
  const std::int64_t kilobytes = std::max<std::int64_t>(byteLength / 1024, 1);
  return std::to_string(width) + "x" + std::to_string(height) + ", " + std::to_string(kilobytes) + " KB";
}

std::vector<DiagnosticsRow> diagnosticsRows(const DiagnosticsFacts& facts) {
  std::vector<DiagnosticsRow> rows;
  rows.push_back({"API", facts.apiBaseURL});
  rows.push_back({"Session", facts.sessionStatus.value_or("none")});
  rows.push_back({"Policy", facts.policy});
  rows.push_back({"Pointer", facts.pointerMode});
  rows.push_back({"Commands", std::to_string(facts.commandCount)});
  rows.push_back({"Last Command", facts.lastCommandStatus.value_or("none")});
  if (facts.lastCommandResultSummary) rows.push_back({"Result", *facts.lastCommandResultSummary});
  rows.push_back({"Command RTT", milliseconds(facts.commandRoundTripMilliseconds)});
  rows.push_back({"Frame RTT", milliseconds(facts.frameRoundTripMilliseconds)});
  rows.push_back({"Frame", facts.latestFrame ? frameSummary(facts.latestFrame->width, facts.latestFrame->height,
                                                            facts.latestFrame->byteLength)
                                             : "waiting"});
  rows.push_back({"Security", facts.security});
  rows.push_back({"Local Unlock", facts.localUnlockRecorded ? "recent" : "required"});
  rows.push_back({"Crash & Hang Reports",
                  facts.diagnosticReportCount == 0 ? "none recorded" : std::to_string(facts.diagnosticReportCount)});
  return rows;
}

}  // namespace vantrel

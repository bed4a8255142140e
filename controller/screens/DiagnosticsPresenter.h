#pragma once
// The diagnostics rows: labelled figures of the connection and the last
// command, then the crash and hang report count.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

struct DiagnosticsFacts {
  std::string apiBaseURL;
  std::optional<std::string> sessionStatus;
  std::string policy;
  std::string pointerMode;
  int commandCount = 0;
  std::optional<std::string> lastCommandStatus;
  std::optional<std::string> lastCommandResultSummary;
  std::optional<std::int64_t> commandRoundTripMilliseconds;
  std::optional<std::int64_t> frameRoundTripMilliseconds;
  struct Frame {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t byteLength = 0;
  };
  std::optional<Frame> latestFrame;
  std::string security;
  bool localUnlockRecorded = false;
  std::size_t diagnosticReportCount = 0;
};

struct DiagnosticsRow {
  std::string label;
  std::string value;
};

// "1440x900, 179 KB": whole kilobytes, at least 1.
std::string frameSummary(std::int64_t width, std::int64_t height, std::int64_t byteLength);
// In order; the "Result" row only with a summary.
std::vector<DiagnosticsRow> diagnosticsRows(const DiagnosticsFacts& facts);

inline constexpr std::string_view kReportExportTitle = "Export Crash & Hang Reports";
inline constexpr std::string_view kReportExportPreviewTitle = "Vantrel Crash & Hang Reports";

}  // namespace vantrel

#pragma once
// The crash and hang reports the system delivers, one JSON file per report
// in a private folder, the newest 80 kept, and one document that bundles
// them for sharing. Saving runs on the store's own serial queue; listing,
// counting and the export run on the caller's thread and rely on the
// atomic writes (a reader sees a report whole or not at all).
//
// This system has no delivery service for such reports: the payloads come
// through the interfaces below, which only tests feed.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/concurrency/Clock.h"
#include "core/concurrency/SerialQueue.h"
#include "core/realtime/JSONValue.h"
#include "core/util/Result.h"

namespace vantrel {

// One delivered report in its own JSON form.
class ReportPayload {
 public:
  virtual ~ReportPayload() = default;
  virtual std::string jsonRepresentation() const = 0;
};

// A diagnostic report: the crashes and hangs it describes.
class DiagnosticReportPayload : public ReportPayload {
 public:
  virtual std::size_t crashDiagnosticCount() const = 0;
  virtual std::size_t hangDiagnosticCount() const = 0;
};

struct CrashHangReportExportError {
  std::string message;
};

class CrashHangReportStore {
 public:
  static constexpr std::size_t kMaxReports = 80;

  struct Options {
    // Created 0700 with the first saved report.
    std::filesystem::path reportsDirectory;
    // Each export goes to a fresh 0700 folder made inside it.
    std::filesystem::path temporaryDirectory;
    // "app" of the export document.
    std::string bundleIdentifier;
    // The information dictionary: "CFBundleShortVersionString", "CFBundleVersion".
    JSONObject information;
    const Clock* clock = nullptr;
    // Where saving runs (a queue of the blocking-work runtime); none: on the
    // caller.
    std::shared_ptr<SerialQueue> queue;
  };

  explicit CrashHangReportStore(Options options);
  CrashHangReportStore(const CrashHangReportStore&) = delete;
  CrashHangReportStore& operator=(const CrashHangReportStore&) = delete;

  // The running program's store: <data home>/Vantrel/CrashHangReports, the
  // temporary folder of TMPDIR (else /tmp) and the machine's clock. No queue:
  // nothing on this desktop delivers payloads, so saving never runs there.
  static Options defaultOptions(std::string bundleIdentifier, JSONObject information);

  // Return at once; the payloads are saved in order on the queue. Each file
  // is named by the time of its saving, so names sort in time order; a
  // second report within the same second gets a counter after the stamp
  // ("20250314T101500Z~02-metrics.json") rather than replacing the first.
  void didReceiveDiagnosticPayloads(std::vector<std::shared_ptr<const DiagnosticReportPayload>> payloads);
  void didReceiveMetricPayloads(std::vector<std::shared_ptr<const ReportPayload>> payloads);

  // The report files (".json", not hidden), newest first; empty when the
  // folder cannot be read.
  std::vector<std::filesystem::path> reportFiles() const;
  // How many of them are diagnostic reports.
  std::size_t diagnosticReportCount() const;

  // The export document: the reports newest first, each parsed when it holds
  // a JSON object or array and as text otherwise; unreadable files left out.
  std::string exportDocument() const;
  // Writes the export document to "Vantrel-CrashHangReports-<stamp>.json"
  // in a new private folder and returns its path. The file stays there.
  Result<std::filesystem::path, CrashHangReportExportError> makeExportFile() const;

 private:
  struct Writer;
  const Options options_;
  const std::shared_ptr<const Writer> writer_;
};

}  // namespace vantrel

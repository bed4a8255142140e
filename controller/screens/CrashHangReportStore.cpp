#include "controller/screens/CrashHangReportStore.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <system_error>

#include "core/concurrency/SerialQueue.h"
#include "core/json/Json.h"
#include "core/storage/FileTokenStore.h"
#include "core/util/ISO8601.h"
#include "core/util/PrivateFile.h"
#include "core/util/UnicodeText.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDiagnosticMarker = "diagnostic";
// A second report within one second gets "~02" up to "~999" after the stamp:
// '~' sorts after every letter a kind name starts with, so it stays newer.
constexpr int kMaxSameSecondCounter = 999;

// 20250314T101500Z: the internet date-time without its separators.
std::string basicStamp(Clock::WallTime time) {
  std::string text = VantrelISO8601::formatWholeSeconds(time);
  std::erase(text, '-');
  std::erase(text, ':');
  return text;
}

std::string informationString(const JSONObject& information, const char* key) {
  auto found = information.find(key);
  if (found == information.end() || !found->second.asString()) return "unknown";
  return *found->second.asString();
}

bool isListedReport(const fs::path& path) {
  const std::string name = path.filename().string();
  return !name.empty() && name.front() != '.' && path.extension() == ".json";
}

}  // namespace

struct CrashHangReportStore::Writer {
  fs::path directory;
  const Clock* clock;

  // The next free name for a report saved now: the stamp alone when no file
  // of this second exists, else the highest counter of the second plus one.
  std::optional<fs::path> freshName(std::string_view kind) const {
    const std::string stamp = basicStamp(clock->wallNow());
    int highest = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(directory, error)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(stamp, 0) != 0) continue;
      int counter = 1;
      if (name.size() > stamp.size() && name[stamp.size()] == '~') counter = std::atoi(name.c_str() + stamp.size() + 1);
      highest = std::max(highest, counter);
    }
    if (highest == 0) return directory / (stamp + "-" + std::string(kind) + ".json");
    if (highest >= kMaxSameSecondCounter) return std::nullopt;
    const int next = highest + 1;
    std::string counter = std::to_string(next);
    counter.insert(0, (next < 100 ? 2 : 3) - counter.size(), '0');
    return directory / (stamp + "~" + counter + "-" + std::string(kind) + ".json");
  }

  // Failures are dropped: a report that cannot be kept is lost, and the
  // files already kept stay as they are.
  void writeReport(const std::string& bytes, std::string_view kind) const {
    if (!createPrivateDirectories(directory)) return;
    // A folder left by an older build may be wider than ours.
    ::chmod(directory.c_str(), 0700);
    auto file = freshName(kind);
    if (!file || !writePrivateFileAtomically(*file, bytes)) return;
    prune();
  }

  void prune() const {
    const auto files = listReports(directory);
    for (std::size_t i = kMaxReports; i < files.size(); ++i) {
      std::error_code ignored;
      fs::remove(files[i], ignored);
    }
  }

  static std::vector<fs::path> listReports(const fs::path& directory) {
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(directory, error)) {
      if (isListedReport(entry.path())) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().string() > b.filename().string(); });
    return files;
  }
};

namespace {

void runSaving(SerialQueue* queue, std::function<void()> work) {
  if (queue) {
    queue->post(std::move(work));
  } else {
    work();
  }
}

}  // namespace

CrashHangReportStore::CrashHangReportStore(Options options)
    : options_(std::move(options)),
      writer_(std::make_shared<const Writer>(Writer{options_.reportsDirectory, options_.clock})) {}

CrashHangReportStore::Options CrashHangReportStore::defaultOptions(std::string bundleIdentifier,
                                                                   JSONObject information) {
  namespace paths = VantrelOwnerCredentialPaths;
  const char* home = std::getenv("HOME");
  const char* temporary = std::getenv("TMPDIR");
  Options options;
  options.reportsDirectory =
      paths::dataHomeDirectory(home ? home : "/", paths::processXDGDataHome()) / "Vantrel" / "CrashHangReports";
  options.temporaryDirectory = temporary && *temporary == '/' ? temporary : "/tmp";
  options.bundleIdentifier = std::move(bundleIdentifier);
  options.information = std::move(information);
  options.clock = &SystemClock::shared();
  return options;
}

void CrashHangReportStore::didReceiveDiagnosticPayloads(
    std::vector<std::shared_ptr<const DiagnosticReportPayload>> payloads) {
  runSaving(options_.queue.get(), [writer = writer_, payloads = std::move(payloads)] {
    for (const auto& payload : payloads) {
      const std::string kind = "diagnostic-crash" + std::to_string(payload->crashDiagnosticCount()) + "-hang" +
                               std::to_string(payload->hangDiagnosticCount());
      writer->writeReport(payload->jsonRepresentation(), kind);
    }
  });
}

void CrashHangReportStore::didReceiveMetricPayloads(std::vector<std::shared_ptr<const ReportPayload>> payloads) {
  runSaving(options_.queue.get(), [writer = writer_, payloads = std::move(payloads)] {
    for (const auto& payload : payloads) writer->writeReport(payload->jsonRepresentation(), "metrics");
  });
}

std::vector<fs::path> CrashHangReportStore::reportFiles() const {
  return Writer::listReports(options_.reportsDirectory);
}

std::size_t CrashHangReportStore::diagnosticReportCount() const {
  const auto files = reportFiles();
  return static_cast<std::size_t>(std::count_if(files.begin(), files.end(), [](const fs::path& file) {
    return file.filename().string().find(kDiagnosticMarker) != std::string::npos;
  }));
}

std::string CrashHangReportStore::exportDocument() const {
  json::Document document;
  const json::ObjectWriter root = document.writableRoot().setObject();
  root.put("app", options_.bundleIdentifier);
  root.put("appVersion", informationString(options_.information, "CFBundleShortVersionString"));
  root.put("build", informationString(options_.information, "CFBundleVersion"));
  root.put("exportedAt", VantrelISO8601::formatWholeSeconds(options_.clock->wallNow()));
  const json::ArrayWriter reports = root.field("reports").setArray();
  std::int64_t included = 0;
  for (const fs::path& file : reportFiles()) {
    // Pruned since the listing, or unreadable: left out.
    FileRead read = readWholeFile(file);
    if (read.outcome != FileRead::Outcome::read) continue;
    const json::ObjectWriter entry = reports.append().setObject();
    entry.put("file", file.filename().string());
    const json::ValueWriter payload = entry.field("payload");
    auto parsed = json::parse(read.bytes);
    if (parsed && (parsed->root().isObject() || parsed->root().isArray())) {
      payload.setCopy(parsed->root());
    } else {
      payload.setString(decodedUTF8Replacing(read.bytes));
    }
    ++included;
  }
  // Written last: adding a member may move the ones before it.
  root.put("reportCount", included);
  return document.dump(json::TextLayout{2, true});
}

Result<fs::path, CrashHangReportExportError> CrashHangReportStore::makeExportFile() const {
  std::string text;
  try {
    text = exportDocument();
  } catch (const json::EncodingError& error) {
    return Unexpected{CrashHangReportExportError{error.message()}};
  }
  // mkdtemp makes the folder 0700: the export is the user's alone until
  // they share it.
  std::string pattern = (options_.temporaryDirectory / "vantrel-export-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return Unexpected{CrashHangReportExportError{"Cannot create a folder in " + options_.temporaryDirectory.string() +
                                                 ": " + std::strerror(errno)}};
  }
  const fs::path file =
      fs::path(pattern) / ("Vantrel-CrashHangReports-" + basicStamp(options_.clock->wallNow()) + ".json");
  if (auto written = writePrivateFileAtomically(file, text); !written) {
    return Unexpected{CrashHangReportExportError{written.error().message}};
  }
  return file;
}

}  // namespace vantrel

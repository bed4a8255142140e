#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "controller/screens/CrashHangReportStore.h"
#include "core/concurrency/IoRuntime.h"
#include "core/concurrency/ManualClock.h"
#include "core/json/Json.h"
#include "core/util/ISO8601.h"
#include "tests/support/TemporaryFolder.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

struct Diagnostic final : DiagnosticReportPayload {
  Diagnostic(std::size_t crashes, std::size_t hangs, std::string json) : crashes(crashes), hangs(hangs), json(json) {}
  std::string jsonRepresentation() const override { return json; }
  std::size_t crashDiagnosticCount() const override { return crashes; }
  std::size_t hangDiagnosticCount() const override { return hangs; }
  std::size_t crashes, hangs;
  std::string json;
};

struct Metrics final : ReportPayload {
  explicit Metrics(std::string json) : json(std::move(json)) {}
  std::string jsonRepresentation() const override { return json; }
  std::string json;
};

std::shared_ptr<const Diagnostic> diagnostic(std::size_t crashes, std::size_t hangs, std::string json = "{}") {
  return std::make_shared<Diagnostic>(crashes, hangs, std::move(json));
}
std::shared_ptr<const Metrics> metrics(std::string json = "{}") { return std::make_shared<Metrics>(std::move(json)); }

unsigned modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

void writeFile(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::vector<std::string> names(const std::vector<fs::path>& files) {
  std::vector<std::string> out;
  for (const auto& file : files) out.push_back(file.filename().string());
  return out;
}

class CrashHangReportStoreTest : public ::testing::Test {
 protected:
  CrashHangReportStoreTest()
      : clock_(*VantrelISO8601::parse("2025-03-14T10:15:00.000Z"), std::chrono::steady_clock::time_point{}),
        queue_(std::make_shared<ManualSerialQueue>(clock_)) {}

  CrashHangReportStore makeStore(JSONObject information = {}) {
    return CrashHangReportStore(
        {reports_, folder_.path(), "app.vantrel.agent", std::move(information), &clock_, queue_});
  }

  test::TemporaryFolder folder_;
  const fs::path reports_ = folder_ / "data" / "Vantrel" / "CrashHangReports";
  ManualClock clock_;
  std::shared_ptr<ManualSerialQueue> queue_;
};

TEST_F(CrashHangReportStoreTest, SavesEachPayloadOnTheQueueAsAPrivateFileNamedByTimeAndKind) {
  CrashHangReportStore store = makeStore();
  store.didReceiveDiagnosticPayloads({diagnostic(2, 0, R"({"crash":true})")});
  store.didReceiveMetricPayloads({metrics()});
  // Delivery returns at once; nothing exists until the queue runs.
  EXPECT_FALSE(fs::exists(reports_));
  EXPECT_TRUE(store.reportFiles().empty());
  queue_->runReady();

  const auto files = store.reportFiles();
  EXPECT_EQ(names(files), (std::vector<std::string>{"20250314T101500Z~02-metrics.json",
                                                    "20250314T101500Z-diagnostic-crash2-hang0.json"}));
  EXPECT_EQ(modeOf(reports_), 0700u);
  for (const auto& file : files) EXPECT_EQ(modeOf(file), 0600u) << file;
  EXPECT_EQ(store.diagnosticReportCount(), 1u);
  std::ifstream saved(files[1]);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), R"({"crash":true})");
}

TEST_F(CrashHangReportStoreTest, ReportsOfOneSecondAreAllKeptAndStillSortNewestFirst) {
  CrashHangReportStore store = makeStore();
  store.didReceiveMetricPayloads({metrics(), metrics(), metrics()});
  store.didReceiveDiagnosticPayloads({diagnostic(0, 1)});
  queue_->runReady();
  clock_.advance(std::chrono::seconds(1));
  store.didReceiveMetricPayloads({metrics()});
  queue_->runReady();

  EXPECT_EQ(names(store.reportFiles()), (std::vector<std::string>{
                                            "20250314T101501Z-metrics.json",
                                            "20250314T101500Z~04-diagnostic-crash0-hang1.json",
                                            "20250314T101500Z~03-metrics.json",
                                            "20250314T101500Z~02-metrics.json",
                                            "20250314T101500Z-metrics.json",
                                        }));
}

TEST_F(CrashHangReportStoreTest, ASaveBeyondEightyDeletesTheOldestAndLeavesOtherFilesAlone) {
  fs::create_directories(reports_);
  for (int i = 0; i < 81; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "20240101T00%02d%02dZ-%s.json", i / 60, i % 60,
                  i % 2 == 0 ? "diagnostic-crash1-hang0" : "metrics");
    writeFile(reports_ / name, "{}");
  }
  writeFile(reports_ / "notes.txt", "kept");
  writeFile(reports_ / ".hidden.json", "{}");
  CrashHangReportStore store = makeStore();
  const auto before = store.reportFiles();
  ASSERT_EQ(before.size(), 81u);

  store.didReceiveMetricPayloads({metrics()});
  queue_->runReady();

  const auto after = store.reportFiles();
  ASSERT_EQ(after.size(), CrashHangReportStore::kMaxReports);
  EXPECT_EQ(after.front().filename(), "20250314T101500Z-metrics.json");
  // The two oldest by name are gone, everything else stays.
  EXPECT_FALSE(fs::exists(before[79]));
  EXPECT_FALSE(fs::exists(before[80]));
  EXPECT_EQ(std::vector<fs::path>(after.begin() + 1, after.end()),
            std::vector<fs::path>(before.begin(), before.begin() + 79));
  EXPECT_TRUE(fs::exists(reports_ / "notes.txt"));
  EXPECT_TRUE(fs::exists(reports_ / ".hidden.json"));
  EXPECT_EQ(store.diagnosticReportCount(), 40u);
}

TEST_F(CrashHangReportStoreTest, TheExportCarriesEveryReportNewestFirstAndTextAsAString) {
  fs::create_directories(reports_);
  writeFile(reports_ / "20250101T000000Z-diagnostic-crash1-hang0.json", R"({"b":1,"a":[1,2]})");
  writeFile(reports_ / "20250102T000000Z-metrics.json", R"([{"cpu":12345678901234567}])");
  writeFile(reports_ / "20250103T000000Z-metrics.json", "plain text\xff report");
  writeFile(reports_ / "20250104T000000Z-metrics.json", "42");
  writeFile(reports_ / "20250105T000000Z-metrics.txt", "not listed");
  CrashHangReportStore store = makeStore(
      {{"CFBundleShortVersionString", JSONValue::string("1.4.2")}, {"CFBundleVersion", JSONValue::number(7)}});

  const std::string text = store.exportDocument();
  const json::Document document = json::Document::parse(text);
  const json::ObjectReader root = document.root().object();
  EXPECT_EQ(root.required<std::string>("app"), "app.vantrel.agent");
  EXPECT_EQ(root.required<std::string>("appVersion"), "1.4.2");
  EXPECT_EQ(root.required<std::string>("build"), "unknown");  // not a string
  EXPECT_EQ(root.required<std::string>("exportedAt"), "2025-03-14T10:15:00Z");
  EXPECT_EQ(root.required<std::int64_t>("reportCount"), 4);
  const auto reports = root.at("reports").array();
  ASSERT_EQ(reports.size(), 4u);
  const std::string files[] = {"20250104T000000Z-metrics.json", "20250103T000000Z-metrics.json",
                               "20250102T000000Z-metrics.json", "20250101T000000Z-diagnostic-crash1-hang0.json"};
  const std::string payloads[] = {R"("42")", "\"plain text\xEF\xBF\xBD report\"", R"([{"cpu":12345678901234567}])",
                                  R"({"a":[1,2],"b":1})"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(reports[i].object().required<std::string>("file"), files[i]);
    EXPECT_EQ(reports[i].object().at("payload").dump(), payloads[i]) << files[i];
  }
  // Pretty-printed with its keys sorted.
  EXPECT_EQ(text.rfind("{\n  \"app\": \"app.vantrel.agent\",\n  \"appVersion\"", 0), 0u) << text;
}

TEST_F(CrashHangReportStoreTest, AnExportWithoutReportsIsAnEmptyDocument) {
  const json::Document document = json::Document::parse(makeStore().exportDocument());
  EXPECT_EQ(document.root().object().required<std::int64_t>("reportCount"), 0);
  EXPECT_EQ(document.root().object().at("reports").dump(), "[]");
  EXPECT_EQ(document.root().object().required<std::string>("appVersion"), "unknown");
}

TEST_F(CrashHangReportStoreTest, TheExportFileIsWrittenToAFreshPrivateFolder) {
  CrashHangReportStore store = makeStore();
  store.didReceiveMetricPayloads({metrics(R"({"m":1})")});
  queue_->runReady();

  auto first = store.makeExportFile();
  auto second = store.makeExportFile();
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(second);
  EXPECT_EQ(first->filename(), "Vantrel-CrashHangReports-20250314T101500Z.json");
  EXPECT_EQ(first->parent_path().parent_path(), folder_.path());
  EXPECT_NE(first->parent_path(), second->parent_path());
  EXPECT_EQ(modeOf(first->parent_path()), 0700u);
  EXPECT_EQ(modeOf(*first), 0600u);
  std::ifstream exported(*first);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(exported), {}), store.exportDocument());

  CrashHangReportStore unwritable(
      {reports_, folder_ / "missing", "app.vantrel.agent", {}, &clock_, std::make_shared<ManualSerialQueue>(clock_)});
  auto failed = unwritable.makeExportFile();
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message.find("missing"), std::string::npos) << failed.error().message;
}

TEST_F(CrashHangReportStoreTest, SavingRunsOnAStrandOfItsOwn) {
  IoRuntime runtime(1, "test-reports");
  runtime.start();
  auto strand = std::make_shared<StrandSerialQueue>(runtime, "vantrel.crash-reports");
  CrashHangReportStore store({reports_, folder_.path(), "app.vantrel.agent", {}, &clock_, strand});
  store.didReceiveDiagnosticPayloads({diagnostic(1, 0), diagnostic(0, 2)});
  strand->sync([] {});
  EXPECT_EQ(store.diagnosticReportCount(), 2u);
  runtime.shutdown();
}

}  // namespace
}  // namespace vantrel

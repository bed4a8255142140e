#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <fstream>
#include <sstream>

#include "agent/local/SecurityAuditStore.h"
#include "core/concurrency/IoContextMainExecutor.h"
#include "core/concurrency/ManualClock.h"
#include "core/concurrency/Runtimes.h"
#include "core/concurrency/SerialQueue.h"
#include "core/util/ISO8601.h"
#include "core/util/PrivateFile.h"
#include "tests/support/TemporaryFolder.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void putFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string fileText(const fs::path& path) { return readWholeFile(path).bytes; }

mode_t modeOf(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

class SecurityAuditStoreTest : public ::testing::Test {
 protected:
  SecurityAuditStoreTest() { path_ = root_ / "Vantrel" / "security-audit.json"; }

  std::unique_ptr<SecurityAuditStore> open(std::int64_t maxEvents = 800, std::int64_t retentionDays = 90,
                                           std::shared_ptr<SerialQueue> persistQueue = nullptr) {
    SecurityAuditStore::Options options;
    options.storagePath = path_;
    options.maxEvents = maxEvents;
    options.retentionDays = retentionDays;
    options.clock = &clock_;
    options.persistQueue = std::move(persistQueue);
    auto store = SecurityAuditStore::open(std::move(options));
    EXPECT_TRUE(store);
    return store;
  }

  void recordPeer(SecurityAuditStore& store, const std::string& address, std::string_view route = "local-network") {
    store.record(address, route, "GET", "/v1/local/status", "authorized");
  }

  // A store whose writes wait in `queuedWrites_` until the test runs them.
  std::unique_ptr<SecurityAuditStore> openWithHeldWrites(std::int64_t maxEvents = 800) {
    return open(maxEvents, 90, queuedWrites_);
  }
  void runQueuedWrites() { queuedWrites_->runReady(); }
  test::TemporaryFolder temporary_;
  fs::path root_ = temporary_.path();
  fs::path path_;
  ManualClock clock_;
  const std::shared_ptr<ManualSerialQueue> queuedWrites_ = std::make_shared<ManualSerialQueue>(clock_);
};

TEST_F(SecurityAuditStoreTest, SnapshotHoldsTheNewestFirstUpToTheLimit) {
  // The file is not read here: a write a record would cost the case seconds.
  auto store = openWithHeldWrites();
  for (int i = 0; i < 250; ++i) {
    store->record("10.0.0." + std::to_string(i % 250), "local-network", "GET", "/p" + std::to_string(i), "authorized");
  }
  store->block("203.0.113.9");
  auto snapshot = store->response(100);
  ASSERT_EQ(snapshot.events.size(), 100u);
  EXPECT_EQ(snapshot.events[0].outcome, "block_added");
  EXPECT_EQ(snapshot.events[1].path, "/p249");
  EXPECT_EQ(snapshot.events[99].path, "/p151");
  EXPECT_EQ(snapshot.events[1].id.rfind("security_event_", 0), 0u);
  EXPECT_EQ(snapshot.events[1].id.size(), 15u + 36u);

  auto empty = store->response(0);
  EXPECT_TRUE(empty.events.empty());
  EXPECT_EQ(empty.blocks.size(), 1u);
  EXPECT_EQ(empty.logPath, path_.string());
  EXPECT_EQ(empty.retention, (SecurityRetentionPolicy{800, 90}));
  runQueuedWrites();
}

TEST_F(SecurityAuditStoreTest, EventsAreBoundedByCountAndAge) {
  auto store = open(100, 2);
  for (int i = 0; i < 101; ++i) store->record("10.0.0.1", "local-network", "GET", "/p" + std::to_string(i), "ok");
  ASSERT_EQ(store->events().size(), 100u);
  EXPECT_EQ(store->events().back().path, "/p1");  // the first one dropped

  clock_.advance(24h);
  store->record("10.0.0.1", "local-network", "GET", "/day1", "ok");
  clock_.advance(24h + 1s);
  store->prune(true);
  ASSERT_EQ(store->events().size(), 1u);
  EXPECT_EQ(store->events().front().path, "/day1");
}

TEST_F(SecurityAuditStoreTest, UnreadableDatesNeverAgeOut) {
  putFile(path_, R"({"events":[{"id":"e1","occurredAt":"yesterday","remoteAddress":"a","route":"r","method":"GET",
    "path":"/","outcome":"ok"},{"id":"e2","occurredAt":"2020-01-01T00:00:00Z","remoteAddress":"a","route":"r",
    "method":"GET","path":"/","outcome":"ok"}],"blocks":[]})");
  auto store = open();
  ASSERT_EQ(store->events().size(), 1u);
  EXPECT_EQ(store->events()[0].id, "e1");
}

struct EnvironmentCase {
  std::optional<std::string> maxEvents;
  std::optional<std::string> retentionDays;
  std::int64_t expectedMaxEvents;
  std::int64_t expectedRetentionDays;
  const char* why;
};

const EnvironmentCase kEnvironmentCases[] = {
    {std::nullopt, std::nullopt, 800, 90, "unset gives the defaults"},
    {"50", "0", 100, 1, "below the range is clamped up"},
    {"9000", "400", 5000, 365, "above the range is clamped down"},
    {"+300", "-3", 300, 1, "signs are allowed"},
    {" 300", "30 ", 800, 90, "blanks make the value malformed"},
    {"3e2", "", 800, 90, "letters and empty text are malformed"},
    {"99999999999999999999", "12", 800, 12, "beyond 64 bits is malformed"},
};

TEST(SecurityAuditConfigurationTest, EnvironmentLimits) {
  for (const auto& c : kEnvironmentCases) {
    std::map<std::string, std::string, std::less<>> values;
    if (c.maxEvents) values["VANTREL_SECURITY_AUDIT_MAX_EVENTS"] = *c.maxEvents;
    if (c.retentionDays) values["VANTREL_SECURITY_AUDIT_RETENTION_DAYS"] = *c.retentionDays;
    auto environment = environmentFrom(values);
    EXPECT_EQ(SecurityAuditStore::configuredMaxEvents(environment), c.expectedMaxEvents) << c.why;
    EXPECT_EQ(SecurityAuditStore::configuredRetentionDays(environment), c.expectedRetentionDays) << c.why;
  }
}

TEST_F(SecurityAuditStoreTest, StoredLimitsWinOverTheConfiguredOnes) {
  putFile(path_, R"({"events":[],"blocks":[],"maxEvents":1000,"retentionDays":7})");
  EXPECT_EQ(open(200, 30)->retention(), (SecurityRetentionPolicy{1000, 7}));
  putFile(path_, R"({"events":[],"blocks":[],"maxEvents":20})");
  EXPECT_EQ(open(200, 30)->retention(), (SecurityRetentionPolicy{100, 30}));
}

struct BlockCase {
  std::optional<std::int64_t> duration;
  bool expires;
};

const BlockCase kBlockCases[] = {{3600, true}, {1, true}, {std::nullopt, false}, {0, false}, {-5, false}};

TEST_F(SecurityAuditStoreTest, BlockDurations) {
  auto store = open();
  for (const auto& c : kBlockCases) {
    auto block = store->block("203.0.113.9", c.duration, "why");
    const auto& event = store->events().front();
    EXPECT_EQ(event.outcome, "block_added");
    EXPECT_EQ(event.route, "security-monitor");
    EXPECT_EQ(event.method, "POST");
    EXPECT_EQ(event.path, "/v1/controllers/security/blocks");
    if (c.expires) {
      ASSERT_TRUE(block.expiresAt);
      EXPECT_EQ(VantrelISO8601::parse(*block.expiresAt),
                *VantrelISO8601::parse(block.blockedAt) + std::chrono::seconds(*c.duration));
      EXPECT_EQ(event.detail, "Blocked until " + *block.expiresAt);
    } else {
      EXPECT_EQ(block.expiresAt, std::nullopt);
      EXPECT_EQ(event.detail, "Blocked forever");
    }
  }
  EXPECT_EQ(store->activeBlocks().size(), 1u);
}

TEST_F(SecurityAuditStoreTest, BlocksMatchEveryFormOfAnAddress) {
  auto store = open();
  store->block("203.0.113.9:44321", 3600);
  clock_.advance(1s);
  store->block("::ffff:203.0.113.9");
  ASSERT_EQ(store->activeBlocks().size(), 1u);
  EXPECT_EQ(store->activeBlocks()[0].ipAddress, "203.0.113.9");
  EXPECT_EQ(store->activeBlocks()[0].expiresAt, std::nullopt);
  ASSERT_TRUE(store->activeBlock("203.0.113.9:5000"));
  EXPECT_FALSE(store->activeBlock("203.0.113.10"));
}

TEST_F(SecurityAuditStoreTest, ExpiredBlocksLeaveAndUnreadableExpiriesStay) {
  putFile(path_, R"({"events":[],"blocks":[{"ipAddress":"198.51.100.1","blockedAt":"2026-01-01T00:00:00Z",
    "expiresAt":"soon"}]})");
  auto store = open();
  store->block("203.0.113.9", 60);
  clock_.advance(59s);
  EXPECT_EQ(store->response().blocks.size(), 2u);
  clock_.advance(1s);
  auto blocks = store->response().blocks;
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].ipAddress, "198.51.100.1");
  EXPECT_FALSE(store->activeBlock("203.0.113.9"));
}

TEST_F(SecurityAuditStoreTest, UnblockRemovesAndAlwaysRecords) {
  auto store = open();
  store->block("203.0.113.9");
  store->unblock("203.0.113.9:1234");
  EXPECT_TRUE(store->activeBlocks().empty());
  store->unblock("198.51.100.7");
  ASSERT_GE(store->events().size(), 2u);
  for (int i = 0; i < 2; ++i) {
    const auto& event = store->events()[i];
    EXPECT_EQ(event.outcome, "block_removed");
    EXPECT_EQ(event.path, "/v1/controllers/security/blocks/remove");
    EXPECT_EQ(event.detail, "Manual unblock");
  }
  EXPECT_EQ(store->events()[0].remoteAddress, "198.51.100.7");
}

TEST_F(SecurityAuditStoreTest, OpeningWritesNothingAndEventsCarryNormalizedAddresses) {
  auto store = open();
  store->waitForPendingWrites();
  EXPECT_FALSE(fs::exists(path_));
  EXPECT_EQ(store->record("[FE80::1]:8080", "private-mesh", "GET", "/", "authorized").remoteAddress, "fe80::1");
  EXPECT_EQ(store->record(" 10.0.0.1, 100.64.0.2", "local-network", "GET", "/", "ok").remoteAddress, "10.0.0.1");
  EXPECT_EQ(store->record("", "direct-internet", "GET", "/", "ok").remoteAddress, "unknown");
}

TEST_F(SecurityAuditStoreTest, LastBlockablePeerSkipsLocalAndUnknown) {
  auto store = open();
  EXPECT_EQ(store->lastBlockablePeerAddress(), std::nullopt);
  recordPeer(*store, "100.64.0.9", "private-mesh");
  recordPeer(*store, "203.0.113.5:4000", "direct-internet");
  recordPeer(*store, "", "direct-internet");
  recordPeer(*store, "192.168.1.4", "local-network");
  EXPECT_EQ(store->lastBlockablePeerAddress(), "203.0.113.5");
}

TEST_F(SecurityAuditStoreTest, ChangesNotifyOnceWithTheSnapshot) {
  auto store = open();
  std::vector<SecurityAuditResponse> seen;
  store->setOnChange([&](const SecurityAuditResponse& r) { seen.push_back(r); });
  store->record("10.0.0.1", "local-network", "GET", "/", "authorized");
  store->block("10.0.0.2");
  store->updateRetention(std::nullopt, 30);
  store->prune(true);  // nothing to prune: no call
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].retention, (SecurityRetentionPolicy{800, 30}));
  EXPECT_EQ(seen[1].blocks.size(), 1u);
}

TEST_F(SecurityAuditStoreTest, StateSurvivesReloadInAPrivateFile) {
  {
    auto store = open();
    store->record("10.0.0.1", "local-network", "GET", "/a", "authorized", "d", "ctl", "sess");
    store->block("203.0.113.9", std::nullopt, "Blocked from Mac menu forever");
    store->updateRetention(250, 10);
  }
  EXPECT_EQ(modeOf(path_), 0600u);
  EXPECT_EQ(modeOf(path_.parent_path()), 0700u);
  const std::string text = fileText(path_);
  // Sorted keys at every level, pretty-printed.
  EXPECT_LT(text.find("\"blocks\""), text.find("\"events\""));
  EXPECT_LT(text.rfind("\"controllerId\""), text.rfind("\"detail\""));  // inside the recorded event
  EXPECT_NE(text.find("\n  "), std::string::npos);

  auto reloaded = open();
  EXPECT_EQ(reloaded->retention(), (SecurityRetentionPolicy{250, 10}));
  ASSERT_EQ(reloaded->events().size(), 2u);
  EXPECT_EQ(reloaded->events()[1].controllerId, "ctl");
  EXPECT_EQ(reloaded->events()[1].sessionId, "sess");
  ASSERT_EQ(reloaded->activeBlocks().size(), 1u);
  EXPECT_EQ(reloaded->activeBlocks()[0].reason, "Blocked from Mac menu forever");
}

// The folder is shared with the update recovery lock, whose watch on it
// takes any attribute change of the folder itself for tampering. A write
// into a private folder must leave its attributes alone; a wider folder is
// still set back to 0700.
TEST_F(SecurityAuditStoreTest, WritesLeaveAPrivateFolderUnchangedAndTightenAWideOne) {
  auto store = open();
  store->record("10.0.0.1", "local-network", "GET", "/a", "authorized");
  ASSERT_EQ(modeOf(path_.parent_path()), 0700u);

  FileDescriptor watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  ASSERT_TRUE(watch.valid());
  ASSERT_GE(::inotify_add_watch(watch.get(), path_.parent_path().c_str(), IN_ATTRIB), 0);
  store->record("10.0.0.2", "local-network", "GET", "/b", "authorized");
  ASSERT_EQ(store->events().size(), 2u);
  alignas(struct inotify_event) char events[4096];
  const ssize_t count = ::read(watch.get(), events, sizeof events);
  for (ssize_t offset = 0; offset < count;) {
    const auto* event = reinterpret_cast<const struct inotify_event*>(events + offset);
    EXPECT_NE(event->len, 0u) << "the folder's own attributes changed";
    offset += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
  }

  ASSERT_EQ(::chmod(path_.parent_path().c_str(), 0755), 0);
  store->record("10.0.0.3", "local-network", "GET", "/c", "authorized");
  EXPECT_EQ(modeOf(path_.parent_path()), 0700u);
  EXPECT_EQ(open()->events().size(), 3u);
}

// The file as earlier releases wrote it: pretty-printed, keys sorted at every
// level, absent optionals left out. It loads, and a write that changes only
// the limits gives the same text with only the limits changed.
const char* const kEarlierAuditFile = R"({
  "blocks": [
    {
      "blockedAt": "2026-01-02T03:04:05.000Z",
      "ipAddress": "203.0.113.9",
      "reason": "Blocked from Mac menu forever"
    }
  ],
  "events": [
    {
      "controllerId": "ctl",
      "detail": "d",
      "id": "e2",
      "method": "GET",
      "occurredAt": "not a date",
      "outcome": "authorized",
      "path": "/a",
      "remoteAddress": "10.0.0.1",
      "route": "local-network",
      "sessionId": "sess"
    },
    {
      "id": "e1",
      "method": "POST",
      "occurredAt": "not a date either",
      "outcome": "denied",
      "path": "/b",
      "remoteAddress": "10.0.0.2",
      "route": "local-network"
    }
  ],
  "maxEvents": 250,
  "retentionDays": 10
}
)";

TEST_F(SecurityAuditStoreTest, AFileOfAnEarlierReleaseLoadsAndIsWrittenTheSameWay) {
  putFile(path_, kEarlierAuditFile);
  {
    auto store = open();
    EXPECT_EQ(store->retention(), (SecurityRetentionPolicy{250, 10}));
    ASSERT_EQ(store->events().size(), 2u);
    EXPECT_EQ(store->events()[0].sessionId, "sess");
    EXPECT_EQ(store->events()[1].detail, std::nullopt);
    ASSERT_EQ(store->activeBlocks().size(), 1u);
    store->updateRetention(300, 20);
  }
  std::string expected = kEarlierAuditFile;
  expected.replace(expected.find("250"), 3, "300");
  expected.replace(expected.find("\"retentionDays\": 10"), 19, "\"retentionDays\": 20");
  EXPECT_EQ(fileText(path_), expected);
}

TEST_F(SecurityAuditStoreTest, ACorruptFileIsSetAsideNotLost) {
  const std::string corrupt = R"({"events":[{"id":1}],"blocks":[]})";
  putFile(path_, corrupt);
  auto store = open();
  EXPECT_TRUE(store->events().empty());
  std::vector<fs::path> aside;
  for (const auto& entry : fs::directory_iterator(path_.parent_path())) {
    if (entry.path().filename().string().rfind("security-audit.json.corrupt-", 0) == 0) aside.push_back(entry.path());
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(fileText(aside[0]), corrupt);

  store->record("10.0.0.1", "local-network", "GET", "/", "authorized");
  store->waitForPendingWrites();
  EXPECT_EQ(open()->events().size(), 1u);
  EXPECT_EQ(fileText(aside[0]), corrupt);
}

TEST_F(SecurityAuditStoreTest, AFailedWriteIsReportedAndTheNextWriteCarriesEverything) {
  putFile(root_ / "Vantrel", "a file where the folder should be");
  auto store = openWithHeldWrites();
  ::testing::internal::CaptureStderr();
  store->record("10.0.0.1", "local-network", "GET", "/", "authorized");
  runQueuedWrites();
  store->block("10.0.0.2");
  runQueuedWrites();
  const std::string err = ::testing::internal::GetCapturedStderr();
  std::istringstream lines(err);
  int failures = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("VANTREL_SECURITY_AUDIT_PERSIST_FAILED ", 0) == 0) ++failures;
  }
  EXPECT_EQ(failures, 2) << err;
  EXPECT_EQ(store->events().size(), 2u);
  EXPECT_TRUE(store->activeBlock("10.0.0.2"));

  // Once the folder can be made, the next change writes what the failed writes missed.
  fs::remove(root_ / "Vantrel");
  store->record("10.0.0.3", "local-network", "GET", "/after", "authorized");
  runQueuedWrites();
  auto reloaded = open();
  ASSERT_EQ(reloaded->events().size(), 3u);
  EXPECT_EQ(reloaded->events()[0].path, "/after");
  EXPECT_TRUE(reloaded->activeBlock("10.0.0.2"));
}

// Memory must not follow the event rate: a burst leaves one write waiting,
// and that write takes the state as it is when it runs.
TEST_F(SecurityAuditStoreTest, ABurstQueuesOneWriteThatTakesTheNewestState) {
  auto store = openWithHeldWrites(100);
  std::size_t mostQueued = 0;
  for (int i = 0; i < 3000; ++i) {
    store->record("127.0." + std::to_string(i / 250) + "." + std::to_string(i % 250), "local-network", "GET",
                  "/p" + std::to_string(i), "auth_failed");
    mostQueued = std::max(mostQueued, queuedWrites_->pending());
  }
  EXPECT_EQ(mostQueued, 1u);
  store->updateRetention(std::nullopt, 30);
  store->block("203.0.113.9");
  EXPECT_EQ(queuedWrites_->pending(), 1u);
  EXPECT_FALSE(fs::exists(path_));
  runQueuedWrites();

  auto written = open();
  EXPECT_EQ(written->retention(), (SecurityRetentionPolicy{100, 30}));
  ASSERT_EQ(written->events().size(), 100u);
  EXPECT_EQ(written->events()[0].outcome, "block_added");
  EXPECT_EQ(written->events()[1].path, "/p2999");
  EXPECT_EQ(written->events()[99].path, "/p2901");
  ASSERT_EQ(written->activeBlocks().size(), 1u);

  // A change after the write has taken its copy queues the next one.
  store->unblock("203.0.113.9");
  EXPECT_EQ(queuedWrites_->pending(), 1u);
  runQueuedWrites();
  EXPECT_TRUE(open()->activeBlocks().empty());
}

// The writer copies the state while the main executor keeps changing it; at
// a clean quit the newest state is on disk.
TEST_F(SecurityAuditStoreTest, WaitingAndQuittingLeaveTheNewestStateOnDisk) {
  // Written one at a time on a blocking-work queue, as the agent writes.
  IoContextMainExecutor main;
  Runtimes runtimes(main);
  auto store = open(100, 90, runtimes.blockingQueue("test.security-audit"));
  for (int i = 0; i < 1000; ++i) recordPeer(*store, "127.0.1." + std::to_string(i % 250));
  store->record("127.0.2.1", "local-network", "GET", "/last-before-wait", "authorized");
  store->waitForPendingWrites();
  EXPECT_NE(fileText(path_).find("/last-before-wait"), std::string::npos);

  for (int i = 0; i < 1000; ++i) recordPeer(*store, "127.0.3." + std::to_string(i % 250));
  store->record("127.0.2.2", "local-network", "GET", "/last-before-quit", "authorized");
  const std::string newest = store->events().front().id;
  store.reset();
  auto reloaded = open();
  ASSERT_EQ(reloaded->events().size(), 100u);
  EXPECT_EQ(reloaded->events().front().id, newest);
}

// A peer's bytes that are not UTF-8 (a percent-decoded path) are kept escaped,
// and the log keeps writing after them.
TEST_F(SecurityAuditStoreTest, TextThatIsNotUTF8IsKeptEscapedAndLaterWritesSucceed) {
  auto store = open();
  ::testing::internal::CaptureStderr();
  store->record("10.0.0.1", "local-network", "GET", std::string("/v1/controllers/devices/\xff\xfe\0\"x", 29),
                "unauthorized", std::string("bad \xc3"), std::string("ctl\x80"));
  recordPeer(*store, "10.0.0.2");
  store->waitForPendingWrites();
  EXPECT_EQ(::testing::internal::GetCapturedStderr().find("VANTREL_SECURITY_AUDIT_PERSIST_FAILED"), std::string::npos);
  auto reloaded = open();
  ASSERT_EQ(reloaded->events().size(), 2u);
  EXPECT_EQ(reloaded->events()[1].path, "/v1/controllers/devices/%FF%FE%00\"x");
  EXPECT_EQ(reloaded->events()[1].detail, "bad %C3");
  EXPECT_EQ(reloaded->events()[1].controllerId, "ctl%80");
  EXPECT_EQ(reloaded->events()[0].remoteAddress, "10.0.0.2");
}

TEST(SecurityAuditLocationTest, ATestProcessMustNameItsOwnFile) {
  EXPECT_EQ(SecurityAuditStore::storageLocation(std::nullopt).kind,
            SecurityAuditStore::StorageLocationKind::refusedOwnerAuditLogUnderTests);
  EXPECT_EQ(SecurityAuditStore::open({}), nullptr);
  EXPECT_EQ(SecurityAuditStore::defaultStoragePath().filename(), "security-audit.json");
  EXPECT_EQ(SecurityAuditStore::defaultStoragePath().parent_path().filename(), "Vantrel");
}

}  // namespace
}  // namespace vantrel

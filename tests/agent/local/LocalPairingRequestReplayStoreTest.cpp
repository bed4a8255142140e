#include "agent/local/LocalPairingRequestReplayStore.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>

#include "tests/agent/local/GateTestSupport.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using test::TemporaryFolder;

const Clock::WallTime kNow = Clock::WallTime(std::chrono::seconds(1'800'000'000));
constexpr std::string_view kNonce = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
constexpr std::string_view kKeyA = "controller-key-a";
constexpr std::string_view kKeyB = "controller-key-b";

TEST(LocalPairingRequestReplayStoreTest, NonceIsUsableOncePerControllerKey) {
  LocalPairingRequestReplayStore store;  // in memory
  EXPECT_EQ(store.consume(kNonce, kKeyA, kNow + 270s, kNow).value(), true);
  EXPECT_EQ(store.consume(kNonce, kKeyA, kNow + 270s, kNow + 1s).value(), false);
  // The same nonce under another key is another entry.
  EXPECT_EQ(store.consume(kNonce, kKeyB, kNow + 270s, kNow).value(), true);
  // Expiry not after now: refused, nothing written.
  EXPECT_EQ(store.consume("other-nonce", kKeyA, kNow, kNow).value(), false);
  EXPECT_EQ(store.consume("other-nonce", kKeyA, kNow + 1s, kNow).value(), true);
}

TEST(LocalPairingRequestReplayStoreTest, ConsumedNonceStaysSpentAfterReopeningTheFile) {
  TemporaryFolder folder;
  const auto path = LocalPairingRequestReplayStore::pathInTokenStoreDirectory(folder.path() / "tokens");
  EXPECT_EQ(path.filename(), "local-pairing-request-replay.sqlite3");
  const mode_t previous = ::umask(0);  // a plain create would come out world-readable
  {
    LocalPairingRequestReplayStore first(path);
    ASSERT_EQ(first.consume(kNonce, kKeyA, kNow + 270s, kNow).value(), true);
    // The write-ahead log and its index take the database's mode.
    for (const char* suffix : {"-wal", "-shm"}) {
      auto companion = path;
      companion += suffix;
      ASSERT_TRUE(std::filesystem::exists(companion)) << suffix;
      EXPECT_EQ(testing::fileModeOf(companion), 0600u) << suffix;
    }
  }
  ::umask(previous);
  EXPECT_EQ(testing::fileModeOf(path), 0600u);
  EXPECT_EQ(testing::fileModeOf(path.parent_path()), 0700u);

  // A new instance, as after a relaunch; and two live instances on one file.
  LocalPairingRequestReplayStore second(path);
  EXPECT_EQ(second.consume(kNonce, kKeyA, kNow + 270s, kNow + 5s).value(), false);
  LocalPairingRequestReplayStore third(path);
  EXPECT_EQ(third.consume("n2", kKeyA, kNow + 270s, kNow).value(), true);
  EXPECT_EQ(second.consume("n2", kKeyA, kNow + 270s, kNow).value(), false);

  // Only the digest is stored, never the nonce text.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT length(nonce_key), expires_at FROM consumed_nonces ORDER BY expires_at", -1,
                               &statement, nullptr),
            SQLITE_OK);
  int rows = 0;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    EXPECT_EQ(sqlite3_column_int(statement, 0), 32);
    EXPECT_EQ(sqlite3_column_int64(statement, 1), 1'800'000'270);
    ++rows;
  }
  EXPECT_EQ(rows, 2);
  sqlite3_finalize(statement);
  sqlite3_close_v2(db);
}

TEST(LocalPairingRequestReplayStoreTest, RowLivesThroughItsExpirySecondAndIsSweptAfter) {
  LocalPairingRequestReplayStore store;
  // expires_at is truncated to whole seconds.
  ASSERT_TRUE(store.consume(kNonce, kKeyA, kNow + 10s + 900ms, kNow).value());
  // At the expiry second itself the row survives the sweep, so a consumer
  // that still sees an expiry later than now is refused.
  EXPECT_FALSE(store.consume(kNonce, kKeyA, kNow + 11s, kNow + 10s).value());
  // One second later the row is gone and the key can be recorded again.
  EXPECT_TRUE(store.consume(kNonce, kKeyA, kNow + 20s, kNow + 11s).value());
}

TEST(LocalPairingRequestReplayStoreTest, UnusableDatabaseFailsClosedAndRetriesLater) {
  TemporaryFolder folder;
  const auto path = folder.path() / "replay.sqlite3";
  {
    std::ofstream garbage(path, std::ios::binary);
    garbage << std::string(4096, 'x');
  }
  LocalPairingRequestReplayStore store(path);
  auto corrupt = store.consume(kNonce, kKeyA, kNow + 270s, kNow);
  ASSERT_FALSE(corrupt.ok());
  EXPECT_EQ(LocalPairingReplayStateError::reason, "local_pairing_replay_state_unreadable");
  EXPECT_FALSE(store.consume(kNonce, kKeyA, kNow + 270s, kNow).ok());

  // A failed open is retried: once the file is fixed the store works.
  std::filesystem::remove(path);
  EXPECT_EQ(store.consume(kNonce, kKeyA, kNow + 270s, kNow).value(), true);

  // A folder where the file should be.
  LocalPairingRequestReplayStore blocked(folder.path());
  EXPECT_FALSE(blocked.consume(kNonce, kKeyA, kNow + 270s, kNow).ok());
}

TEST(LocalPairingRequestReplayStoreTest, AnotherWriterHoldingTheLockRefusesInsteadOfWaiting) {
  TemporaryFolder folder;
  const auto path = folder.path() / "replay.sqlite3";
  LocalPairingRequestReplayStore store(path);
  ASSERT_TRUE(store.consume("warm-up", kKeyA, kNow + 270s, kNow).value());

  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_FALSE(store.consume(kNonce, kKeyA, kNow + 270s, kNow).ok());
  ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close_v2(other);
  // The failed attempt rolled back and recorded nothing.
  EXPECT_EQ(store.consume(kNonce, kKeyA, kNow + 270s, kNow).value(), true);
}

}  // namespace
}  // namespace vantrel

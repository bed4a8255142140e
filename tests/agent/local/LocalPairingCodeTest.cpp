#include "agent/local/LocalPairingCode.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <deque>

#include "core/storage/FileTokenStore.h"
#include "tests/agent/local/GateTestSupport.h"
#include "tests/support/FaultyTokenStore.h"

namespace vantrel {
namespace {

using test::TemporaryFolder;
using testing::FaultyTokenStore;

// Draws from a script, so each test picks the "random" codes.
LocalPairingCode::RandomDraw scripted(std::deque<std::uint32_t> values) {
  auto shared = std::make_shared<std::deque<std::uint32_t>>(std::move(values));
  return [shared] {
    const std::uint32_t v = shared->front();
    if (shared->size() > 1) shared->pop_front();
    return v;
  };
}

struct StoredCodeCase {
  const char* stored;
  bool kept;
  const char* why;
};

const StoredCodeCase kStoredCodes[] = {
    {"00001234", true, "leading zeros are part of the code"},
    {"99999999", true, "largest code"},
    {"1234567", false, "seven digits"},
    {"123456789", false, "nine digits"},
    {"1234567a", false, "a letter"},
    {"1234 567", false, "a blank"},
    {" 12345678", false, "surrounding blank"},
    {"", false, "empty"},
    {"１２３４５６７８", false, "non-ASCII digits"},
};

TEST(LocalPairingCodeTest, StoredValueIsKeptOnlyWhenItIsEightDigits) {
  for (const auto& c : kStoredCodes) {
    SCOPED_TRACE(c.why);
    MemoryTokenStore store;
    ASSERT_TRUE(store.write(c.stored, VantrelTokenKey::localPairingCode).ok());
    LocalPairingCode code(store, scripted({42}));
    auto loaded = code.loadOrCreate();
    ASSERT_TRUE(loaded.ok());
    const std::string expected = c.kept ? std::string(c.stored) : "00000042";
    EXPECT_EQ(*loaded, expected);
    EXPECT_EQ(store.read(VantrelTokenKey::localPairingCode).value(), expected);
  }
}

TEST(LocalPairingCodeTest, FormatKeepsLeadingZeros) {
  EXPECT_EQ(LocalPairingCode::format(0), "00000000");
  EXPECT_EQ(LocalPairingCode::format(9999999), "09999999");
  EXPECT_EQ(LocalPairingCode::format(99999999), "99999999");
  for (int i = 0; i < 200; ++i)
    EXPECT_TRUE(LocalPairingCode::isValid(LocalPairingCode::format(LocalPairingCode::secureDraw())));
}

// The code lives in the file token store: it is written owner-only from the
// start (never with the default mode) and a new process finds the same code.
TEST(LocalPairingCodeTest, CodeSurvivesReloadInAnOwnerOnlyFileAndResetReplacesIt) {
  TemporaryFolder folder;
  const auto root = folder.path() / "tokens";
  const mode_t previous = ::umask(0);  // a plain create would come out 0666
  std::string first;
  {
    auto store = FileTokenStore::open(root);
    ASSERT_TRUE(store.ok());
    auto loaded = LocalPairingCode(*store).loadOrCreate();
    ASSERT_TRUE(loaded.ok());
    first = *loaded;
  }
  ::umask(previous);
  EXPECT_TRUE(LocalPairingCode::isValid(first));
  EXPECT_EQ(testing::fileModeOf(root / "localPairingCode.txt"), 0600u);
  EXPECT_EQ(testing::fileModeOf(root), 0700u);

  auto reopened = FileTokenStore::open(root);
  ASSERT_TRUE(reopened.ok());
  LocalPairingCode code(*reopened);
  EXPECT_EQ(code.loadOrCreate().value(), first);

  auto replaced = code.replace(first);
  ASSERT_TRUE(replaced.ok());
  EXPECT_NE(*replaced, first);
  EXPECT_EQ(code.loadOrCreate().value(), *replaced);
  EXPECT_EQ(testing::fileModeOf(root / "localPairingCode.txt"), 0600u);
}

TEST(LocalPairingCodeTest, ResetNeverRepeatsTheCurrentCode) {
  struct Case {
    std::optional<std::string> offered;
    const char* stored;
    std::uint32_t draw;
    const char* expected;
    const char* why;
  };
  const Case cases[] = {
      {"99999999", "", 99999999, "00000000", "largest code wraps to the smallest"},
      {"00000041", "", 41, "00000042", "a draw equal to the offered code moves on by one"},
      {std::nullopt, "00000007", 7, "00000008", "no offered code: compared with the stored one"},
      {std::nullopt, nullptr, 7, "00000007", "nothing stored: the draw is used"},
      {"12345678", "", 5, "00000005", "a different draw is used as it is"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    MemoryTokenStore store;
    if (c.stored) {
      ASSERT_TRUE(store.write(c.stored, VantrelTokenKey::localPairingCode).ok());
    }
    auto replaced = LocalPairingCode(store, scripted({c.draw})).replace(c.offered);
    ASSERT_TRUE(replaced.ok());
    EXPECT_EQ(*replaced, c.expected);
    EXPECT_EQ(store.read(VantrelTokenKey::localPairingCode).value(), c.expected);
  }
}

// A store that accepts writes but reads back something else.
class LyingTokenStore final : public TokenStore {
 public:
  Result<std::optional<std::string>, TokenStoreError> read(VantrelTokenKey) override {
    return std::optional<std::string>("11111111");
  }
  Status<TokenStoreError> write(std::string_view, VantrelTokenKey) override { return {}; }
  Status<TokenStoreError> remove(VantrelTokenKey) override { return {}; }
};

TEST(LocalPairingCodeTest, ResetFailuresBecomeTheStatusText) {
  LyingTokenStore lying;
  auto unverified = LocalPairingCode(lying, scripted({5})).replace(std::string("22222222"));
  ASSERT_FALSE(unverified.ok());
  EXPECT_EQ(unverified.error().statusText(),
            "Could not reset the local pairing code: The new local pairing code could not be verified in secure "
            "storage.");

  FaultyTokenStore faulty;
  faulty.failWrites(VantrelTokenKey::localPairingCode);
  auto unwritten = LocalPairingCode(faulty, scripted({5})).replace(std::string("22222222"));
  ASSERT_FALSE(unwritten.ok());
  EXPECT_TRUE(std::holds_alternative<TokenStoreError>(unwritten.error().cause()));
  EXPECT_EQ(unwritten.error().statusText().rfind("Could not reset the local pairing code: ", 0), 0u);

  faulty.failWrites(VantrelTokenKey::localPairingCode, false);
  faulty.failReads(VantrelTokenKey::localPairingCode);
  EXPECT_FALSE(LocalPairingCode(faulty).loadOrCreate().ok());
  EXPECT_FALSE(LocalPairingCode(faulty).replace(std::nullopt).ok());
}

}  // namespace
}  // namespace vantrel

namespace vantrel {
namespace {

TEST(LocalPairingCodeResetTest, ResetOutcomesForTheStatus) {
  using Kind = LocalPairingCodeResetOutcome::Kind;
  testing::FaultyTokenStore store;
  store.put(VantrelTokenKey::localPairingCode, "12345678");
  LocalPairingCode code(store, scripted({5}));
  LocalPairingLockout lockout;
  for (int i = 0; i < 100; ++i) lockout.recordWrongPairingCode();
  int replacedNotices = 0;
  auto notice = [&] { ++replacedNotices; };

  // Version 2 required: the code is dropped, the store left alone.
  const int writesBefore = store.writes;
  auto dropped = code.reset(std::string("12345678"), 2, lockout, notice);
  EXPECT_EQ(dropped.kind, Kind::droppedForUpdate);
  EXPECT_FALSE(dropped.pairingCode);
  EXPECT_EQ(dropped.lastError, "Update Vantrel to use this Host.");
  EXPECT_EQ(store.writes, writesBefore);
  EXPECT_TRUE(lockout.isLocked());
  EXPECT_EQ(code.loadOrCreate(2).error(), LocalPairingCodeLoadError(VantrelLocalAuthorizationError::updateRequired));

  // A failed write keeps the offered code and the lock.
  store.failWrites(VantrelTokenKey::localPairingCode);
  auto failed = code.reset(std::string("12345678"), 1, lockout, notice);
  EXPECT_EQ(failed.kind, Kind::failed);
  EXPECT_EQ(failed.pairingCode, "12345678");
  EXPECT_TRUE(failed.lastError->starts_with("Could not reset the local pairing code: "));
  EXPECT_TRUE(lockout.isLocked());
  EXPECT_EQ(replacedNotices, 0);

  // Success: new code, lock lifted, approvals of the old code pruned.
  store.failWrites(VantrelTokenKey::localPairingCode, false);
  auto replaced = code.reset(std::string("12345678"), 1, lockout, notice);
  EXPECT_EQ(replaced.kind, Kind::replaced);
  EXPECT_EQ(replaced.pairingCode, "00000005");
  EXPECT_FALSE(replaced.lastError);
  EXPECT_FALSE(lockout.isLocked());
  EXPECT_EQ(lockout.failures(), 0);
  EXPECT_EQ(replacedNotices, 1);
  EXPECT_EQ(store.peek(VantrelTokenKey::localPairingCode), "00000005");
}

}  // namespace
}  // namespace vantrel

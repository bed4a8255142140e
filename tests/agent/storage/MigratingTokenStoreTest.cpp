#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "agent/storage/MigratingTokenStore.h"
#include "tests/agent/storage/ScriptedTokenStore.h"

namespace vantrel {
namespace {

using test::ScriptedTokenStore;
using enum VantrelTokenKey;

// Which stored operation fails in a row.
enum class Failing { nothing, primaryRead, primaryWrite, primaryRemove, legacyRead, legacyRemove };

const TokenStoreError kPrimaryFailure = TokenStoreError::io("primary failed", 5);
const TokenStoreError kLegacyFailure = TokenStoreError::unexpectedStatus(-25308);

struct Fixture {
  std::shared_ptr<ScriptedTokenStore> primary = std::make_shared<ScriptedTokenStore>();
  std::shared_ptr<ScriptedTokenStore> legacy = std::make_shared<ScriptedTokenStore>();
  MigratingTokenStore store;

  Fixture(std::optional<std::string> inPrimary, std::optional<std::string> inLegacy, bool deleteLegacy, Failing failing)
      : store(primary, legacy, deleteLegacy) {
    if (inPrimary) primary->values[agentToken] = *inPrimary;
    if (inLegacy) legacy->values[agentToken] = *inLegacy;
    switch (failing) {
      case Failing::nothing: break;
      case Failing::primaryRead: primary->readFailure = kPrimaryFailure; break;
      case Failing::primaryWrite: primary->writeFailure = kPrimaryFailure; break;
      case Failing::primaryRemove: primary->removeFailure = kPrimaryFailure; break;
      case Failing::legacyRead: legacy->readFailure = kLegacyFailure; break;
      case Failing::legacyRemove: legacy->removeFailure = kLegacyFailure; break;
    }
  }
};

using Value = std::optional<std::string>;
const Value none = std::nullopt;

struct ReadCase {
  const char* name;
  Value primary;
  Value legacy;
  bool deleteLegacy;
  Failing failing;
  // Outcome: the error, or the value given; then what each store holds.
  std::optional<TokenStoreError> error;
  Value given;
  Value primaryAfter;
  Value legacyAfter;
};

const ReadCase kReads[] = {
    {"primary value wins, legacy kept", "p", "l", false, Failing::nothing, {}, "p", "p", "l"},
    {"primary value wins, legacy deleted", "p", "l", true, Failing::nothing, {}, "p", "p", none},
    {"failed clean-up is swallowed", "p", "l", true, Failing::legacyRemove, {}, "p", "p", "l"},
    {"legacy value copied forward and kept", none, "l", false, Failing::nothing, {}, "l", "l", "l"},
    {"legacy value moved forward", none, "l", true, Failing::nothing, {}, "l", "l", none},
    {"moved forward, clean-up fails", none, "l", true, Failing::legacyRemove, {}, "l", "l", "l"},
    {"absent in both", none, none, true, Failing::nothing, {}, none, none, none},
    {"empty text is a value", "", "l", true, Failing::nothing, {}, "", "", none},
    {"primary read error ends the read", none, "l", true, Failing::primaryRead, kPrimaryFailure, none, none, "l"},
    {"legacy read error reaches the caller", none, "l", true, Failing::legacyRead, kLegacyFailure, none, none, "l"},
    {"failed copy fails the read, legacy kept", none, "l", true, Failing::primaryWrite, kPrimaryFailure, none, none,
     "l"},
};

TEST(MigratingTokenStoreTest, Read) {
  for (const auto& row : kReads) {
    Fixture f(row.primary, row.legacy, row.deleteLegacy, row.failing);
    auto result = f.store.read(agentToken);
    if (row.error) {
      ASSERT_FALSE(result.ok()) << row.name;
      EXPECT_EQ(result.error(), *row.error) << row.name;
    } else {
      ASSERT_TRUE(result.ok()) << row.name;
      EXPECT_EQ(result.value(), row.given) << row.name;
    }
    EXPECT_EQ(f.primary->value(agentToken), row.primaryAfter) << row.name;
    EXPECT_EQ(f.legacy->value(agentToken), row.legacyAfter) << row.name;
  }
}

TEST(MigratingTokenStoreTest, PrimaryErrorNeverConsultsTheLegacyStore) {
  Fixture f(none, "l", true, Failing::primaryRead);
  EXPECT_FALSE(f.store.read(agentToken).ok());
  EXPECT_EQ(f.legacy->reads, 0);
}

TEST(MigratingTokenStoreTest, ALegacyKeyKnownAbsentIsNotAskedAgain) {
  struct Case {
    const char* name;
    Value primary;
    Value legacy;
    Failing failing;
    int legacyReads;  // over three reads
    int legacyRemoves;
  };
  const Case cases[] = {
      {"absent in both: asked once", none, none, Failing::nothing, 1, 0},
      {"moved forward: deleted once", none, "l", Failing::nothing, 1, 1},
      {"primary value: deleted once", "p", "l", Failing::nothing, 0, 1},
      {"failed clean-up is tried again", "p", "l", Failing::legacyRemove, 0, 3},
      {"failed read is tried again", none, "l", Failing::legacyRead, 3, 0},
  };
  for (const Case& c : cases) {
    Fixture f(c.primary, c.legacy, true, c.failing);
    for (int i = 0; i < 3; ++i) (void)f.store.read(agentToken);
    EXPECT_EQ(f.legacy->reads, c.legacyReads) << c.name;
    EXPECT_EQ(f.legacy->removes, c.legacyRemoves) << c.name;
  }
  // A write after the key is known absent leaves the legacy store alone.
  Fixture f(none, none, true, Failing::nothing);
  (void)f.store.read(agentToken);
  ASSERT_TRUE(f.store.write("new", agentToken).ok());
  EXPECT_EQ(f.legacy->removes, 0);
  EXPECT_EQ(f.store.read(agentToken).value(), Value("new"));
}

struct ChangeCase {
  const char* name;
  bool deleteLegacy;
  Failing failing;
  bool succeeds;
  Value primaryAfter;
  Value legacyAfter;
};

// Both stores start with "old"; the write is of "new".
const ChangeCase kWrites[] = {
    {"legacy kept", false, Failing::nothing, true, "new", "old"},
    {"legacy deleted", true, Failing::nothing, true, "new", none},
    {"failed clean-up is swallowed", true, Failing::legacyRemove, true, "new", "old"},
    {"primary failure leaves legacy alone", true, Failing::primaryWrite, false, "old", "old"},
};

TEST(MigratingTokenStoreTest, Write) {
  for (const auto& row : kWrites) {
    Fixture f("old", "old", row.deleteLegacy, row.failing);
    auto written = f.store.write("new", agentToken);
    EXPECT_EQ(written.ok(), row.succeeds) << row.name;
    if (!row.succeeds) {
      EXPECT_EQ(written.error(), kPrimaryFailure) << row.name;
    }
    EXPECT_EQ(f.primary->value(agentToken), row.primaryAfter) << row.name;
    EXPECT_EQ(f.legacy->value(agentToken), row.legacyAfter) << row.name;
  }
}

const ChangeCase kRemoves[] = {
    {"both removed whatever the flag", false, Failing::nothing, true, none, none},
    {"both removed", true, Failing::nothing, true, none, none},
    {"legacy refusal is swallowed", false, Failing::legacyRemove, true, none, "old"},
    {"primary failure stops before legacy", false, Failing::primaryRemove, false, "old", "old"},
};

TEST(MigratingTokenStoreTest, Remove) {
  for (const auto& row : kRemoves) {
    Fixture f("old", "old", row.deleteLegacy, row.failing);
    auto removed = f.store.remove(agentToken);
    EXPECT_EQ(removed.ok(), row.succeeds) << row.name;
    EXPECT_EQ(f.primary->value(agentToken), row.primaryAfter) << row.name;
    EXPECT_EQ(f.legacy->value(agentToken), row.legacyAfter) << row.name;
  }
  Fixture empty(none, none, false, Failing::nothing);
  EXPECT_TRUE(empty.store.remove(agentToken).ok());
}

}  // namespace
}  // namespace vantrel

// Whole chains on files of older builds: each fixture under tests/fixtures/config migrates to
// its ".migrated.json" golden, byte for byte (generated identifiers aside).
#include <gtest/gtest.h>

#include "configversion/chains.h"
#include "configversion/step_table.h"
#include "testing/test_support.h"

namespace ombrel::configversion {
namespace {

std::string Fixture(const std::string& name) {
  std::string s = testing::ReadFile(testing::SourceDir() / "tests/fixtures/config" / name);
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

TEST(ChainFixturesTest, OldFilesMigrateToTheirGoldens) {
  const struct {
    const MigrationChain* chain;
    std::string fixture;
  } cases[] = {
      {&SettingsChain(), "settings.v0"},
      {&SettingsChain(), "settings.v5"},
      {&ProfilesChain(), "profiles.v0"},
      {&PersonalitiesChain(), "personalities.v0"},
      {&CorrectionsChain(), "corrections.v0"},
      {&CacheChain(), "cache.v0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    auto out = c.chain->Migrate(Fixture(c.fixture + ".json"));
    ASSERT_TRUE(out) << out.error().Message();
    EXPECT_TRUE(out->migrated);
    EXPECT_EQ(WithoutUUIDs(out->bytes), Fixture(c.fixture + ".migrated.json"));
    // The result is current: a second pass changes nothing.
    auto again = c.chain->Migrate(out->bytes);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->migrated);
  }
}

}  // namespace
}  // namespace ombrel::configversion

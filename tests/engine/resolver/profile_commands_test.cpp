#include "engine/resolver/profile_commands.h"

#include <gtest/gtest.h>

#include "testing/test_support.h"

namespace ombrel::resolver {
namespace {

TEST(ProfileCommands, ReadsTheFixtureProfile) {
  std::string text =
      ombrel::testing::ReadFile(ombrel::testing::SourceDir() / "tests/fixtures/resolver/profile.json");
  auto p = ParseProfileCommands(text);
  ASSERT_TRUE(p.has_value()) << p.error().Message();
  EXPECT_EQ(p->ID, "0b7c5d2e-4a61-4f0e-9d38-1f2a3b4c5d6e");
  EXPECT_EQ(p->GameID, "space-freighter");
  ASSERT_EQ(p->ManualCommands.size(), 7u);
  const ManualCommand& fire = p->ManualCommands[1];
  EXPECT_EQ(fire.Aliases, std::vector<std::string>{"launch missiles"});
  EXPECT_TRUE(fire.Enabled);
  EXPECT_FALSE(fire.SafetySensitive);
  EXPECT_EQ(p->ManualCommands[2].InputKind, "literal");
  EXPECT_TRUE(p->ManualCommands[3].SafetySensitive);  // its action is always confirmed
  EXPECT_FALSE(p->ManualCommands[6].Enabled);
  ASSERT_EQ(p->Sequences.size(), 1u);
  EXPECT_EQ(p->Sequences[0].TriggerPhrase, "Start docking sequence");
}

TEST(ProfileCommands, NullListsReadAsEmptyAndWrongTypesAreRefused) {
  auto p = ParseProfileCommands(R"({"id":"p","manualCommands":null,"sequences":null,"other":1})");
  ASSERT_TRUE(p.has_value());
  EXPECT_TRUE(p->ManualCommands.empty());
  EXPECT_FALSE(ParseProfileCommands(R"({"id":"p","manualCommands":{}})").has_value());
  EXPECT_FALSE(ParseProfileCommands(R"({"id":7})").has_value());
  EXPECT_FALSE(ParseProfileCommands("[]").has_value());
  auto bad = ParseProfileCommands("{");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().Message().starts_with("read profile: "));
}

}  // namespace
}  // namespace ombrel::resolver

#include "app/profiles/profile_views.h"

#include <gtest/gtest.h>

#include "profile_test_support.h"

namespace ombrel::app {
namespace {

using profiles_test::FileWith;
using profiles_test::StoreFixture;

TEST(ProfileViewsTest, ResolverCommandsOfTheFixtureProfile) {
  Profile record = DecodeProfile(testing::ReadFile(testing::SourceDir() / "tests/fixtures/resolver/profile.json")).value();
  resolver::ProfileCommands p = ResolverProfileCommands(record);
  EXPECT_EQ(p.ID, "0b7c5d2e-4a61-4f0e-9d38-1f2a3b4c5d6e");
  EXPECT_EQ(p.GameID, "space-freighter");
  ASSERT_EQ(p.ManualCommands.size(), 7u);
  const resolver::ManualCommand& fire = p.ManualCommands[1];
  EXPECT_EQ(fire.Aliases, std::vector<std::string>{"launch missiles"});
  EXPECT_TRUE(fire.Enabled);
  EXPECT_FALSE(fire.SafetySensitive);
  EXPECT_EQ(p.ManualCommands[2].InputKind, "literal");
  EXPECT_TRUE(p.ManualCommands[3].SafetySensitive);  // its action is always confirmed
  EXPECT_FALSE(p.ManualCommands[6].Enabled);
  ASSERT_EQ(p.Sequences.size(), 1u);
  EXPECT_EQ(p.Sequences[0].TriggerPhrase, "Start docking sequence");
}

TEST(ProfileViewsTest, BindingLookupSeesWhatTheViewerSees) {
  StoreFixture f;
  f.Start(FileWith(R"({"id":"p","gameId":"elite","includeGameDefaults":true,"gameDefaultsOrder":2,"activeBindingSetId":"s",
    "bindingFiles":[{"id":"f","bindingSetId":"s","filePath":"/g/a.binds","format":"xml","parserType":"built-in","inputType":"all","order":3,"enabled":true}]},
    {"id":"theirs","accountId":"x@example.com"})"));
  std::shared_ptr<bindings::ProfileLookup> lookup = NewBindingProfileLookup(f.store);
  auto p = lookup->GetProfile("p");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->GameID, "elite");
  EXPECT_TRUE(p->IncludeGameDefaults);
  EXPECT_EQ(p->GameDefaultsOrder, 2);
  EXPECT_EQ(p->ActiveBindingSetID, "s");
  ASSERT_EQ(p->BindingFiles.size(), 1u);
  EXPECT_EQ(p->BindingFiles[0].FilePath, "/g/a.binds");
  EXPECT_EQ(p->BindingFiles[0].Order, 3);
  EXPECT_TRUE(p->BindingFiles[0].Enabled);
  EXPECT_FALSE(lookup->GetProfile("theirs"));
  EXPECT_EQ(lookup->GetProfiles().size(), 1u);
}

}  // namespace
}  // namespace ombrel::app

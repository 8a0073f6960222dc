#include "app/profiles/profile_views.h"

#include <gtest/gtest.h>

#include <tuple>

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

// The activation moves the store's copy into the resolver's form: it must give what a copy gives.
TEST(ProfileViewsTest, AMovedProfileGivesTheCommandsACopyGives) {
  const Profile record =
      DecodeProfile(testing::ReadFile(testing::SourceDir() / "tests/fixtures/resolver/profile.json")).value();
  const resolver::ProfileCommands copied = ResolverProfileCommands(record);
  const std::vector<resolver::ManualCommand> alone =
      ResolverManualCommands(record.ManualCommands, record.AlwaysConfirmActions);
  const resolver::ProfileCommands moved = ResolverProfileCommands(Profile(record));
  auto fields = [](const resolver::ManualCommand& c) {
    return std::tuple(c.ID, c.Phrase, c.Aliases, c.Action, c.ActionType, c.InputKind, c.TtsResponse, c.Enabled,
                      c.SafetySensitive);
  };
  ASSERT_EQ(moved.ManualCommands.size(), copied.ManualCommands.size());
  ASSERT_EQ(alone.size(), copied.ManualCommands.size());
  for (size_t i = 0; i < copied.ManualCommands.size(); ++i) {
    EXPECT_EQ(fields(moved.ManualCommands[i]), fields(copied.ManualCommands[i])) << i;
    EXPECT_EQ(fields(alone[i]), fields(copied.ManualCommands[i])) << i;
  }
  ASSERT_EQ(moved.LearnedCommands.size(), copied.LearnedCommands.size());
  for (size_t i = 0; i < copied.LearnedCommands.size(); ++i) {
    const resolver::LearnedCommand &a = moved.LearnedCommands[i], &b = copied.LearnedCommands[i];
    EXPECT_EQ(std::tuple(a.ID, a.Phrase, a.Action, a.ActionType, a.Confidence),
              std::tuple(b.ID, b.Phrase, b.Action, b.ActionType, b.Confidence));
  }
  EXPECT_EQ(std::tuple(moved.ID, moved.GameID, moved.PersonalityID, moved.ActiveBindingSetID, moved.Sequences.size()),
            std::tuple(copied.ID, copied.GameID, copied.PersonalityID, copied.ActiveBindingSetID,
                       copied.Sequences.size()));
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

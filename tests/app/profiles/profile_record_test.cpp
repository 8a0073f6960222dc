#include <gtest/gtest.h>

#include <regex>

#include "app/profiles/profile.h"
#include "app/profiles/profile_json.h"

namespace ombrel::app {
namespace {

Sequence WithSteps(std::vector<std::pair<std::string, int64_t>> steps) {
  Sequence s;
  s.Name = "Dock \"now\"";
  for (auto& [type, duration] : steps) s.Steps.push_back({.Type = type, .Duration = duration});
  return s;
}

TEST(ProfileRecordTest, KeypressHoldRule) {
  struct Case {
    int64_t duration;
    bool ok;
  };
  for (Case c : {Case{0, true}, {80, true}, {30000, true}, {79, false}, {30001, false},
                 {-1, false}, {50, false}}) {
    base::Error err = validateSequenceCommandDuration(WithSteps({{"keypress", c.duration}}));
    EXPECT_EQ(!err, c.ok) << c.duration;
  }
  // Other step types are not examined; the first failing keypress step is named, from 1.
  base::Error err = validateSequenceCommandDuration(
      WithSteps({{"wait", 5}, {"keypress", 100}, {"keypress", 10}, {"keypress", 40000}}));
  EXPECT_EQ(err.Message(),
            "sequence \"Dock \\\"now\\\"\" step 3 keypress duration must be 0 or between 80 and "
            "30000 milliseconds");
  EXPECT_FALSE(validateSequenceCommandDuration(WithSteps({{"Keypress", 5}})));
}

TEST(ProfileRecordTest, IdentifiersAndTimestamps) {
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(std::regex_match(generateUUID(), uuid));
  EXPECT_NE(generateUUID(), generateUUID());

  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(profileTimestampAt(base::Time::FromUnix(1767323045, 500000000)),
            "2026-01-02T03:04:05.5Z");
  EXPECT_EQ(profileTimestampAt(base::Time::FromUnix(1767323045)), "2026-01-02T03:04:05Z");
  setenv("TZ", "CET-1", 1);
  tzset();
  EXPECT_EQ(profileTimestampAt(base::Time::FromUnix(1767323045, 120)),
            "2026-01-02T04:04:05.00000012+01:00");
  unsetenv("TZ");
  tzset();
}

TEST(ProfileRecordTest, ManualCommandsEqualComparesEveryField) {
  ManualCommand base{.ID = "m", .Phrase = "p", .Aliases = {"a"}, .Action = "x",
                     .ActionType = "keyboard", .InputKind = "", .TtsResponse = "", .Enabled = true};
  std::vector<ManualCommand> a{base};
  EXPECT_TRUE(manualCommandsEqual(a, a));
  std::vector<std::function<void(ManualCommand&)>> changes{
      [](ManualCommand& c) { c.ID = "n"; },        [](ManualCommand& c) { c.Phrase = "P"; },
      [](ManualCommand& c) { c.Aliases = {"b"}; }, [](ManualCommand& c) { c.Aliases = {"a", "a"}; },
      [](ManualCommand& c) { c.Action = "y"; },    [](ManualCommand& c) { c.ActionType = "mouse"; },
      [](ManualCommand& c) { c.InputKind = "literal"; },
      [](ManualCommand& c) { c.TtsResponse = "ok"; }, [](ManualCommand& c) { c.Enabled = false; }};
  for (auto& change : changes) {
    std::vector<ManualCommand> b{base};
    change(b[0]);
    EXPECT_FALSE(manualCommandsEqual(a, b));
  }
  EXPECT_FALSE(manualCommandsEqual(a, {}));
}

TEST(ProfileJsonTest, OmissionRulesAndNullLists) {
  // A record with an unknown key, a null list, commands and steps without their optional
  // members, and a confirmation state with no overrides.
  const std::string in = R"({"id":"p1","name":"N","unknown":{"x":1},"bindingFiles":null,
    "sequences":[{"id":"s","name":"S","triggerPhrase":"go","steps":[{"type":"keypress","value":"a","duration":0,"args":{}}],"source":"user","enabled":true}],
    "manualCommands":[{"id":"m","phrase":"hi","aliases":[],"action":"a","actionType":"keyboard","inputKind":"","enabled":true}],
    "packConfirmationState":{"defaults":["x"],"overrides":{}},"gameDefaultsOrder":0,"watchers":[]})";
  auto p = DecodeProfile(in);
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_TRUE(p->BindingFiles.IsAbsent());
  EXPECT_TRUE(p->Bindings.IsAbsent());  // missing key: absent
  std::string out = EncodeProfile(*p).value();
  EXPECT_EQ(out.find("unknown"), std::string::npos);
  EXPECT_NE(out.find(R"("bindingFiles":null)"), std::string::npos);
  EXPECT_NE(out.find(R"("bindings":null)"), std::string::npos);
  EXPECT_NE(out.find(R"("steps":[{"type":"keypress","value":"a"}])"), std::string::npos);
  EXPECT_NE(out.find(R"("manualCommands":[{"id":"m","phrase":"hi","action":"a","actionType":"keyboard","enabled":true}])"),
            std::string::npos);
  EXPECT_NE(out.find(R"("packConfirmationState":{"defaults":["x"]})"), std::string::npos);
  EXPECT_EQ(out.find("gameDefaultsOrder"), std::string::npos);
  EXPECT_EQ(out.find("watchers"), std::string::npos);
  EXPECT_EQ(out.find("accountId"), std::string::npos);
  EXPECT_EQ(out.find("responseLanguage"), std::string::npos);
  // Reading what was written gives the same bytes again.
  EXPECT_EQ(EncodeProfile(DecodeProfile(out).value()).value(), out);
}

TEST(ProfileJsonTest, DeepCopyEncodesLikeItsSourceAndSharesNothing) {
  Profile p = DecodeProfile(
                  R"({"id":"p","bindingFiles":null,"sequences":[],"watchers":[{"schemaVersion":2,"id":"w","windowRelativeRegion":{"x":0.1,"y":0.2,"width":0.3,"height":0.4}}]})")
                  .value();
  Profile source = DecodeProfile(R"({"id":"p","bindingFiles":null,"sequences":[]})").value();
  Profile copy = cloneProfileForCoordinator(source);
  EXPECT_EQ(EncodeProfile(copy).value(), EncodeProfile(source).value());

  source.Sequences.push_back({.ID = "s", .Steps = {{.Type = "keypress", .Args = {{"a", "1"}}}}});
  Profile second = cloneProfileForCoordinator(source);
  second.Sequences[0].Steps[0].Args["b"] = "2";
  EXPECT_EQ(source.Sequences[0].Steps[0].Args.size(), 1u);

  Profile watched = cloneProfileForCoordinator(p);
  watched.Watchers[0].WindowRelativeRegion->X = 0.9;
  EXPECT_EQ(p.Watchers[0].WindowRelativeRegion->X, 0.1);
}

TEST(ProfileJsonTest, WrongTypesAreRefusedWithTheField) {
  for (std::string in : {R"({"id":5})", R"({"manualCommands":{}})", R"({"sequences":[{"steps":[{"duration":"x"}]}]})",
                         R"([])", R"({"packConfirmationState":{"overrides":{"a":"yes"}}})"}) {
    EXPECT_FALSE(DecodeProfile(in)) << in;
  }
  auto err = DecodeProfile(R"({"sequences":[{"steps":[{"duration":"x"}]}]})").error().Message();
  EXPECT_NE(err.find("sequences[0]"), std::string::npos) << err;
}

}  // namespace
}  // namespace ombrel::app

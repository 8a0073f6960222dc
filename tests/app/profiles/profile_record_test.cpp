#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "app/profiles/profile.h"
#include "app/profiles/profile_json.h"
#include "engine/json/json_read.h"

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

TEST(ProfileJsonTest, NullListElementReadsAsRecordWithAbsentLists) {
  // A null binding set or sequence reads as one with every key absent: its lists are absent,
  // and are written back as null, not as empty lists.
  auto p = DecodeProfile(R"({"id":"p","bindingSets":[null],"sequences":[null,{"id":"s","steps":null}]})");
  ASSERT_TRUE(p) << p.error().Message();
  ASSERT_EQ(p->BindingSets.size(), 1u);
  EXPECT_TRUE(p->BindingSets[0].Categories.IsAbsent());
  ASSERT_EQ(p->Sequences.size(), 2u);
  EXPECT_TRUE(p->Sequences[0].Steps.IsAbsent());
  EXPECT_TRUE(p->Sequences[1].Steps.IsAbsent());
  const std::string out = EncodeProfile(*p).value();
  EXPECT_NE(out.find(R"("categories":null)"), std::string::npos) << out;
  EXPECT_EQ(out.find(R"("steps":[])"), std::string::npos) << out;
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
  EXPECT_EQ(err, R"(cannot read JSON field "sequences[0].steps[0].duration": expected an integer, got string)");
}

// The file's reader takes each profile's manual commands as the text is parsed, without a tree
// of them: it must read every file as reading the whole tree does, the last of repeated keys,
// absent and null lists, and the first failing command's error in its place among the fields.
TEST(ProfileJsonTest, TheFileReadsAsItsWholeTreeReads) {
  auto wholeTree = [](const std::string& text) -> base::Result<std::vector<Profile>> {
    const nlohmann::json j = nlohmann::json::parse(text);
    std::vector<Profile> out;
    for (size_t i = 0; i < j["profiles"].size(); ++i) {
      Profile p;
      if (base::Error err = ReadJson(j["profiles"][i], p)) {
        return base::Fail(engine::JsonFieldBelow("profiles", engine::JsonElementBelow(i, std::move(err))));
      }
      out.push_back(std::move(p));
    }
    return out;
  };
  const std::string a = R"({"id":"a","phrase":"open door","action":"k1","actionType":"keyboard","enabled":true,"aliases":["door"]})";
  const std::string b = R"({"id":"b","phrase":"close door","action":"k2","actionType":"keyboard","enabled":false})";
  for (const std::string& records : std::vector<std::string>{
           R"({"id":"p","manualCommands":[)" + a + "," + b + "]}",
           R"({"id":"p","manualCommands":[]},{"id":"q"},{"id":"r","manualCommands":null},{"id":"s","manualCommands":[)" + b + "]}",
           R"({"id":"p","manualCommands":[)" + a + R"(],"manualCommands":[)" + b + "]}",  // the last counts
           R"({"id":"p","manualCommands":[)" + a + R"(],"manualCommands":null})",
           R"({"id":"p","manualCommands":[null,)" + a + "]}",
           R"({"id":"p","manualCommands":[)" + a + R"(,{"phrase":5},{"id":7}]})",             // the first error
           R"({"id":5,"manualCommands":[{"phrase":5}]})",                                      // an earlier field's
           R"({"id":"p","manualCommands":[{"phrase":5}],"sequences":[{"steps":7}]})",           // before a later one
           R"({"id":"p","manualCommands":[)" + a + R"(],"sequences":[{"steps":7}]})",
           R"({"id":"p","manualCommands":[[1]]},{"id":"q","manualCommands":{}})",
           R"({"id":"p","sequences":[{"steps":[{"type":"keypress","value":"d"}]}],"manualCommands":[)" + b + "]}",
       }) {
    for (const std::string& text : {R"({"version": 10, "profiles": [)" + records + "]}",
                                    R"({"version": 10, "profiles": [{"id":"x","manualCommands":[)" + a +
                                        R"(]}], "profiles": [)" + records + "]}"}) {
      const auto got = DecodeProfilesFile(text);
      const auto want = wholeTree(text);
      ASSERT_EQ(got.has_value(), want.has_value()) << text << "\n" << (got ? want.error() : got.error()).Message();
      if (!want) {
        EXPECT_EQ(got.error().Message(), want.error().Message()) << text;
        continue;
      }
      ASSERT_EQ(got->size(), want->size()) << text;
      for (size_t i = 0; i < want->size(); ++i) {
        EXPECT_EQ(EncodeProfile((*got)[i]).value(), EncodeProfile((*want)[i]).value()) << text;
      }
    }
  }
}

}  // namespace
}  // namespace ombrel::app

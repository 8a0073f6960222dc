// Checking a starter answer: the whole-answer refusals, each reason code, keywords, the guide
// and the status.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/tooling/starter_fixture.h"
#include "app/tooling/starter_response.h"
#include "base/formats/json_encoder.h"

namespace ombrel::app {
namespace {

using testing::AnswerJson;
using testing::EligibleActions;
using testing::kRequestID;
using testing::Mapping;
using testing::Profile;
using testing::Request;
using namespace std::chrono_literals;

const base::Time kNow = base::Time::FromUnix(1800000000);

base::Result<validatedStarterResponse> Validate(const nlohmann::json& answer) {
  auto decoded = DecodeStarterResponse(answer.dump());
  if (!decoded) return base::Fail(decoded.error());
  return validateStarterResponse(Profile(), EligibleActions(), &*decoded, kNow, Request());
}

nlohmann::json WithMappings(nlohmann::json mappings) {
  nlohmann::json a = AnswerJson(Request(), kNow);
  a["mappings"] = std::move(mappings);
  return a;
}

TEST(StarterResponse, WholeAnswerRefusals) {
  const std::string mismatch = "starter generation response did not match the current request";
  const std::string stale = "starter generation response was stale";
  std::vector<std::pair<nlohmann::json, std::string>> cases;
  auto edit = [&](auto fn, const std::string& want) {
    nlohmann::json a = AnswerJson(Request(), kNow);
    fn(a);
    cases.emplace_back(a, want);
  };
  edit([](auto& a) { a["status"] = "done"; }, mismatch);
  edit([](auto& a) { a["version"] = 2; }, mismatch);
  edit([](auto& a) { a["prompt_version"] = "starter-prompt-v2"; }, mismatch);
  edit([](auto& a) { a["binding_scope_fingerprint"] = "x"; }, mismatch);
  edit([](auto& a) { a["request_id"] = "nope"; },
       "starter generation response had an invalid entry namespace");
  edit([](auto& a) { a = AnswerJson(Request(), kNow.Add(-121s)); }, stale);
  edit([](auto& a) { a = AnswerJson(Request(), kNow.Add(31s)); }, stale);
  edit([](auto& a) { a["expires_at"] = base::FormatRFC3339(kNow.Add(std::chrono::hours(144))); }, stale);
  edit([](auto& a) { a["generated_at"] = ""; }, stale);
  edit([](auto& a) { a["mappings"] = nlohmann::json::array(); },
       "starter generation response contained an invalid mapping count");
  edit([](auto& a) {
    nlohmann::json m = nlohmann::json::array();
    for (int i = 1; i <= 21; ++i) m.push_back(Mapping(i > 20 ? 20 : i, "jump", "hop " + std::to_string(i)));
    a["mappings"] = m;
  }, "starter generation response contained an invalid mapping count");
  edit([](auto& a) { a["mappings"] = {Mapping(1, "fly", "take off")}; },
       "starter generation produced no valid entries");
  for (const auto& [answer, want] : cases) {
    SCOPED_TRACE(want);
    auto v = Validate(answer);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().Message(), want);
  }
  EXPECT_TRUE(Validate(AnswerJson(Request(), kNow.Add(-120s))));
  EXPECT_TRUE(Validate(AnswerJson(Request(), kNow.Add(30s))));
}

TEST(StarterResponse, EachRejectedMappingCountsOneCode) {
  auto with = [](nlohmann::json m, const std::function<void(nlohmann::json&)>& fn) {
    fn(m);
    return m;
  };
  const std::vector<std::pair<nlohmann::json, std::string>> cases{
      {Mapping(3, "fly", "take off"), "unknown_action"},
      {with(Mapping(3, "eject", "bail out"), [](auto& m) { m["category"] = "Safety"; }),
       "policy_ineligible"},
      {with(Mapping(3, "jump", "leap"), [](auto& m) { m["action_type"] = "mouse"; }), "action_mismatch"},
      {with(Mapping(3, "jump", "leap"), [](auto& m) { m["category"] = "movement"; }), "action_mismatch"},
      {Mapping(1, "jump", "leap"), "invalid_mapping"},  // repeats the first mapping's ID
      {with(Mapping(3, "jump", "leap"),
            [](auto& m) { m["entry_id"] = "starter:" + kRequestID + ":21"; }),
       "invalid_mapping"},
      {Mapping(3, "jump", "leap  high"), "invalid_mapping"},  // not normalised
      {Mapping(3, "jump", "!!"), "invalid_mapping"},          // no key
      {Mapping(3, "jump", "Show map"), "phrase_collision"},   // another action's alias
      {Mapping(3, "jump", "combat mode"), "phrase_collision"},  // a sequence trigger
      {Mapping(3, "jump", "Hop up"), "invalid_mapping"},      // the same action's accepted phrase
      {with(Mapping(3, "jump", "leap"), [](auto& m) { m["confidence"] = 1.5; }), "invalid_mapping"},
      {with(Mapping(3, "jump", "leap"), [](auto& m) { m["max_gap"] = 9; }), "invalid_proximity"},
      {with(Mapping(3, "jump", "leap"), [](auto& m) { m["max_gap"] = -1; }), "invalid_proximity"},
      {with(Mapping(3, "jump", "leap"),
            [](auto& m) { m["keywords"] = {"a", "b", "c", "d", "e", "f", "g", "h", "i"}; }),
       "invalid_proximity"},
      {with(Mapping(3, "jump", "leap"), [](auto& m) { m["keywords"] = {"leap "}; }),
       "invalid_proximity"},
      {with(Mapping(3, "jump", "leap"), [](auto& m) { m["keywords"] = {std::string(41, 'k')}; }),
       "invalid_proximity"},
      {Mapping(3, "jump", "jump for 2 seconds"), "invalid_mapping"},  // exact with a duration
      {with(Mapping(3, "jump", "leap"), [](auto& m) { m["duration_ms"] = 200; }), "invalid_mapping"},
      {with(Mapping(3, "jump", "hold jump for 2 seconds"),
            [](auto& m) {
              m["kind"] = "duration_template";
              m["duration_ms"] = 2000;
              m["variable_template"] = "hold jump for {duration}";
              m["variable_template_version"] = 1;
              m["variable_duration_min_ms"] = 80;
              m["variable_duration_max_ms"] = 20000;
            }),
       "invalid_template"},
      {with(Mapping(3, "jump", "leap"), [](auto& m) { m["kind"] = "fuzzy"; }), "invalid_mapping"},
  };
  for (const auto& [mapping, code] : cases) {
    SCOPED_TRACE(mapping.dump());
    auto v = Validate(WithMappings({Mapping(1, "jump", "hop up"), mapping}));
    ASSERT_TRUE(v) << v.error().Message();
    EXPECT_EQ(v->entries.size(), 1u);
    EXPECT_EQ(v->response.Rejected, (StarterRejections{{code, 1}}));
    EXPECT_EQ(v->response.Status, "partial");
  }
}

TEST(StarterResponse, OutputLimitsPerActionAndActionCount) {
  nlohmann::json m = nlohmann::json::array();
  for (int i = 1; i <= 4; ++i) m.push_back(Mapping(i, "jump", "hop " + std::string(1, 'a' + i)));
  auto v = Validate(WithMappings(m));
  ASSERT_TRUE(v);
  EXPECT_EQ(v->entries.size(), 3u);
  EXPECT_EQ(v->response.Rejected.at("output_limit"), 1);

  // Eleven distinct eligible actions: the eleventh's mapping is over the limit.
  StarterProfile p = Profile();
  std::vector<engine::EffectiveAction> actions;
  nlohmann::json many = nlohmann::json::array();
  for (int i = 0; i < 11; ++i) {
    const std::string id = "act" + std::to_string(10 + i);
    actions.push_back(testing::Action(id, "K", "Action " + id));
    many.push_back(Mapping(i + 1, id, "do " + id));
  }
  starterAPIRequest r = buildStarterAPIRequest(&p, actions, "en", "").value();
  nlohmann::json a = AnswerJson(r, kNow);
  a["mappings"] = many;
  a["guide_entry_id"] = "";
  auto decoded = DecodeStarterResponse(a.dump()).value();
  auto out = validateStarterResponse(p, actions, &decoded, kNow, r);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->entries.size(), 10u);
  EXPECT_EQ(out->response.Rejected,
            (StarterRejections{{"output_limit", 1}, {"invalid_guide", 1}}));
}

TEST(StarterResponse, AcceptedEntriesAreProvisionalAndTheGuideIsKept) {
  nlohmann::json a = AnswerJson(Request(), kNow);
  a["mappings"][0]["keywords"] = {"Hop", "hop", "up"};
  a["rejected"] = {{"unknown_action", 2}, {"made_up", 5}, {"output_limit", 0}};
  auto v = Validate(a);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->response.Status, "partial") << "the gateway's own counts count";
  EXPECT_EQ(v->response.Rejected, (StarterRejections{{"unknown_action", 2}}));
  EXPECT_EQ(v->response.GuideEntryID, "starter:" + kRequestID + ":01");
  ASSERT_EQ(v->entries.size(), 2u);
  const resolver::CacheEntry& e = v->entries[0];
  EXPECT_EQ(e.Source, "starter_generated");
  EXPECT_EQ(e.PromotionState, "provisional");
  EXPECT_EQ(e.EntryKind, "exact");
  EXPECT_EQ(e.Keywords, (std::vector<std::string>{"hop", "up"}));
  EXPECT_EQ(e.BindingSetID, "main");
  EXPECT_EQ(e.ProfileID, "prof-1");
  EXPECT_EQ(e.ExpiresAt.Sub(e.CreatedAt), std::chrono::seconds(604800));
  EXPECT_EQ(e.ProducerPolicyID, testing::kProducer);
  EXPECT_EQ(e.InputPolicyID, testing::kInputPolicy);
  EXPECT_EQ(e.SemanticGameFingerprint, Request().SemanticGameFingerprint);
  EXPECT_EQ(e.TranslationFingerprint, "") << "English";
  EXPECT_EQ(e.HitCount, 0);

  nlohmann::json clean = AnswerJson(Request(), kNow);
  auto ok = Validate(clean);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->response.Status, "successful");
  EXPECT_TRUE(ok->response.Rejected.empty());
  clean.erase("guide_entry_id");
  ok = Validate(clean);
  EXPECT_EQ(ok->response.Status, "partial");
  EXPECT_EQ(ok->response.Rejected, (StarterRejections{{"invalid_guide", 1}}));
}

TEST(StarterResponse, DurationTemplatesCarryTheirValidatedValues) {
  nlohmann::json m = Mapping(2, "boost", "boost for 3 seconds");
  m["kind"] = "duration_template";
  m["duration_ms"] = 3000;
  m["variable_template"] = "boost for {duration}";
  m["variable_template_version"] = 1;
  m["variable_duration_min_ms"] = 80;
  m["variable_duration_max_ms"] = 30000;
  auto v = Validate(WithMappings({Mapping(1, "jump", "hop up"), m}));
  ASSERT_TRUE(v);
  ASSERT_EQ(v->entries.size(), 2u) << v->response.Rejected.size();
  EXPECT_EQ(v->entries[1].VariableTemplate, "boost for {duration}");
  EXPECT_EQ(v->entries[1].DurationMs, 3000);
  EXPECT_EQ(v->entries[1].VariableDurationMaxMs, 30000);
}

TEST(StarterResponse, KeywordRules) {
  EXPECT_EQ(validateStarterKeywords({}), std::vector<std::string>{});
  EXPECT_EQ(validateStarterKeywords({"Map", "MAP", "open"}), (std::vector<std::string>{"map", "open"}));
  EXPECT_FALSE(validateStarterKeywords({""}));
  EXPECT_FALSE(validateStarterKeywords({"??"}));
  EXPECT_TRUE(validateStarterKeywords({std::string(40, 'k')}));
}

TEST(StarterResponse, DecodingRefusesWrongTypesNamingTheField) {
  const struct {
    const char* body;
    std::string want;
  } refused[] = {
      {"[]", "starter response is not a JSON object"},
      {R"({"version":"1"})", R"(cannot read JSON field "version": expected an integer, got string)"},
      {R"({"generated_at":7})", R"(cannot read JSON field "generated_at": expected a string, got number)"},
      {R"({"rejected":{"x":1.5}})", R"(cannot read JSON field "rejected.x": expected an integer, got number)"},
      {R"({"rejected":{"x":null}})", R"(cannot read JSON field "rejected.x": expected an integer, got null)"},
      {R"({"mappings":[{"confidence":"high"}]})",
       R"(cannot read JSON field "mappings[0].confidence": expected a number, got string)"},
  };
  for (const auto& c : refused) {
    auto r = DecodeStarterResponse(c.body);
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error().Message(), c.want);
  }
  auto bad_time = DecodeStarterResponse(R"({"generated_at":"yesterday"})");
  ASSERT_FALSE(bad_time);
  EXPECT_THAT(bad_time.error().Message(), ::testing::StartsWith(R"(cannot read JSON field "generated_at": )"));

  // Null and "" leave a value empty; a null mapping or keyword reads as an empty one.
  auto read = DecodeStarterResponse(
      R"({"guide_entry_id":null,"expires_at":"","generated_at":"2024-01-02T03:04:05Z",)"
      R"("mappings":[null,{"keywords":["map",null]}],"rejected":{"too_long":2}})");
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_EQ(read->ExpiresAt, base::Time{});
  EXPECT_EQ(read->GeneratedAt, base::ParseRFC3339("2024-01-02T03:04:05Z").value());
  ASSERT_EQ(read->Mappings.size(), 2u);
  EXPECT_EQ(read->Mappings[0].EntryID, "");
  EXPECT_EQ(read->Mappings[1].Keywords, (std::vector<std::string>{"map", ""}));
  EXPECT_EQ(read->Rejected, (StarterRejections{{"too_long", 2}}));
}

// A mapping's bytes: the duration and the template's members are left out when zero.
TEST(StarterResponse, MappingsLeaveOutTheirZeroDurationAndTemplate) {
  starterAPIMapping exact;
  exact.EntryID = "e", exact.ActionID = "gear", exact.ActionType = "single", exact.Category = "c";
  exact.Kind = "exact", exact.Phrase = "gear <up>", exact.Confidence = 0.5, exact.Keywords = {"gear"}, exact.MaxGap = 2;
  starterAPIMapping timed;
  timed.Kind = "duration_template", timed.StrictOrder = true, timed.DurationMs = 1500;
  timed.VariableTemplate = "hold {d}", timed.VariableTemplateVersion = 1;
  timed.VariableDurationMinMs = 100, timed.VariableDurationMaxMs = 9000;
  const struct {
    const starterAPIMapping& mapping;
    std::string want;
  } cases[] = {
      {exact, R"({"entry_id":"e","action_id":"gear","action_type":"single","category":"c","kind":"exact",)"
              R"("phrase":"gear \u003cup\u003e","confidence":0.5,"keywords":["gear"],"max_gap":2,"strict_order":false})"},
      {timed, R"({"entry_id":"","action_id":"","action_type":"","category":"","kind":"duration_template","phrase":"",)"
              R"("confidence":0,"keywords":[],"max_gap":0,"strict_order":true,"duration_ms":1500,)"
              R"("variable_template":"hold {d}","variable_template_version":1,"variable_duration_min_ms":100,)"
              R"("variable_duration_max_ms":9000})"},
  };
  for (const auto& c : cases) {
    base::JsonWriter w;
    WriteJson(w, c.mapping);
    EXPECT_EQ(w.Finish().value(), c.want);
  }
}

}  // namespace
}  // namespace ombrel::app

#include "gamepack/pack.h"

#include <gtest/gtest.h>

#include <string>

#include "gamepack/every_field_content.h"
#include "gamepack/strict_content.h"

namespace ombrel::gamepack {
namespace {

// A complete pack in JSON with one action; `extra` replaces the closing brace's neighbour.
std::string JsonPack(const std::string& terminology = R"([{"term":"Map","meaning":""}])",
                     const std::string& game_version = R"("1.0")") {
  return R"({"schemaVersion":1,"name":"Test pack","targetGame":"Game","gameVersion":)" +
         game_version + R"(,"description":"d","playerActivity":"p","terminology":)" +
         terminology +
         R"(,"suggestedWakeWord":"","defaultConfirmActions":["fire"],"definition":)"
         R"({"schema_version":1,"actions":[{"id":"fire","description":"Fire","category":"Combat",)"
         R"("default_key":{"key":"F"}}]}})";
}

const char* kYamlPack = R"(schemaVersion: 1
name: Test pack
targetGame: Game
gameVersion: "1.0"
description: d
playerActivity: p
terminology:
  - term: Map
    meaning: ""
suggestedWakeWord: ""
defaultConfirmActions: [fire]
definition:
  schema_version: 1
  actions:
    - id: fire
      description: Fire
      category: Combat
      default_key:
        key: F
)";

std::string Nested(int arrays, bool inner_value) {
  return std::string(arrays, '[') + (inner_value ? "1" : "") + std::string(arrays, ']');
}

TEST(GamePackDecode, AcceptsTheSamePackFromJsonAndYaml) {
  auto json = Decode(JsonPack());
  ASSERT_TRUE(json.has_value()) << json.error().Message();
  auto yaml = Decode(kYamlPack);
  ASSERT_TRUE(yaml.has_value()) << yaml.error().Message();
  EXPECT_EQ(*json, *yaml);
  EXPECT_EQ(json->Definition.Actions.at(0).DefaultKey->Key, "F");
  auto surrogates = Decode(JsonPack(R"([{"term":"\ud83d\ude00","meaning":""}])"));
  ASSERT_TRUE(surrogates.has_value()) << surrogates.error().Message();
  EXPECT_EQ(surrogates->Terminology[0].Term, "\xF0\x9F\x98\x80");
}

TEST(GamePackDecode, RefusesWithTheExactError) {
  std::string no_terminology = JsonPack();
  no_terminology.replace(no_terminology.find(R"("terminology":)"),
                         std::string(R"("terminology":[{"term":"Map","meaning":""}],)").size(), "");
  std::string unquoted = kYamlPack;
  unquoted.replace(unquoted.find(R"("1.0")"), 5, "1.0");
  std::string alias = kYamlPack;
  alias.replace(alias.find("description: d"), 14, "description: &d d");
  alias.replace(alias.find("playerActivity: p"), 17, "playerActivity: *d");
  std::string oversize = JsonPack();
  oversize.insert(oversize.size() - 1, std::string(kMaxPackBytes + 1 - oversize.size(), ' '));
  std::string exact = JsonPack();
  exact.insert(exact.size() - 1, std::string(kMaxPackBytes - exact.size(), ' '));
  ASSERT_TRUE(Decode(exact).has_value());

  const struct {
    const char* name;
    std::string input;
    std::string error;
  } cases[] = {
      {"missing terminology", no_terminology, R"(missing required content field "terminology")"},
      {"null terminology", JsonPack("null"),
       "terminology: content contains alias, null or excessive nesting"},
      {"unquoted YAML 1.0", unquoted, "gameVersion: expected string value"},
      {"lone low surrogate", JsonPack(R"([{"term":"\udc00","meaning":""}])"), "invalid JSON content"},
      {"unpaired high surrogate", JsonPack(R"([{"term":"\ud800x","meaning":""}])"),
       "invalid JSON content"},
      {"alias", alias, "description: content contains alias, null or excessive nesting"},
      {"two documents", std::string(kYamlPack) + "---\n[", "content requires exactly one document"},
      {"empty input", "", "decode content: EOF"},
      {"past the depth limit", Nested(13, true), "content contains excessive nesting"},
      {"deep but empty", Nested(13, false), "expected object"},
      {"over 262144 bytes", oversize, "content must be UTF-8 and at most 262144 bytes"},
      {"not UTF-8", "name: \xff", "content must be UTF-8 and at most 262144 bytes"},
      {"case of a key", [] {
         std::string s = JsonPack();
         s.replace(s.find(R"("name")"), 6, R"("Name")");
         return s;
       }(), R"(unknown content field "Name")"},
      {"duplicate key", R"({"name":"a","name":"b"})", R"(duplicate content field "name")"},
      {"float schema version", [] {
         std::string s = JsonPack();
         s.replace(s.find(R"("schemaVersion":1)"), 17, R"("schemaVersion":1.0)");
         return s;
       }(), "schemaVersion: expected int value"},
      {"action without a text id", [] {
         std::string s = JsonPack();
         s.replace(s.find(R"("id":"fire")"), 11, R"("id":5)");
         return s;
       }(), "definition: actions: id: expected string value"},
      {"duplicate term", JsonPack(R"([{"term":"map","meaning":""},{"term":"map","meaning":""}])"),
       "invalid or duplicate terminology entry"},
      {"unknown confirmation action", [] {
         std::string s = JsonPack();
         s.replace(s.find(R"(["fire"])"), 8, R"(["fire","fire"])");
         return s;
       }(), R"(invalid or duplicate confirmation action "fire")"},
      {"blank name", [] {
         std::string s = JsonPack();
         s.replace(s.find(R"("Test pack")"), 11, R"("  ")");
         return s;
       }(), "invalid pack name"},
      {"name of an ideographic space", [] {
         std::string s = JsonPack();
         s.replace(s.find(R"("Test pack")"), 11, "\"\u3000\"");
         return s;
       }(), "invalid pack name"},
      {"term of a no-break space", JsonPack("[{\"term\":\"\u00a0\",\"meaning\":\"\"}]"),
       "invalid or duplicate terminology entry"},
      {"deep YAML", "a: " + std::string(40000, '[') + std::string(40000, ']'),
       "content contains excessive nesting"},
      {"deep JSON", R"({"name":)" + std::string(40000, '[') + std::string(40000, ']') + "}",
       "content contains excessive nesting"},
  };
  for (const auto& c : cases) {
    auto got = Decode(c.input);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().Message(), c.error) << c.name;
  }
}

TEST(GamePackDecode, TermsDifferingInCaseAreDistinct) {
  auto got = Decode(JsonPack(R"([{"term":"Map","meaning":""},{"term":"map","meaning":"m"}])"));
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  std::string long_term(121, 'a');
  auto too_long = Decode(JsonPack(R"([{"term":")" + long_term + R"(","meaning":""}])"));
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error().Message(), "invalid or duplicate terminology entry");
}

TEST(GamePackCanonical, GoldenBytes) {
  Pack pack = *Decode(JsonPack());
  pack.Description = "<b>&\xE2\x80\xA8";
  pack.PlayerActivity = "\\u2028";
  pack.Terminology.clear();
  pack.Definition.Actions[0].Translations = {{"b", "1"}, {"a", "2"}, {"B", "3"}};
  auto got = MarshalCanonical(pack);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got,
            R"({"schemaVersion":1,"name":"Test pack","targetGame":"Game","gameVersion":"1.0",)"
            "\"description\":\"<b>&\xE2\x80\xA8\",\"playerActivity\":\"\\\\u2028\","
            R"("terminology":[],"suggestedWakeWord":"","defaultConfirmActions":["fire"],)"
            R"("definition":{"schema_version":1,"actions":[{"id":"fire","translations":)"
            R"({"B":"3","a":"2","b":"1"},"description":"Fire","category":"Combat",)"
            R"("default_key":{"key":"F"}}]}})");
  // The locales are no real ones, so only the strict reader (not validation) reads it back.
  auto back = decodePackContent(*got, kMaxPackBytes);
  ASSERT_TRUE(back.has_value()) << back.error().Message();
  EXPECT_EQ(*back, pack);
  pack.Definition.Actions[0].Translations.clear();
  auto encoded = Encode(pack);
  ASSERT_TRUE(encoded.has_value()) << encoded.error().Message();
  EXPECT_EQ(Decode(*encoded), pack);
}

// The content that travels with gateway requests and is hashed into its identity: every member
// of the definition in its declared form (integers for button and device, description and
// category always written, game and game version left out when empty).
TEST(GamePackContent, EveryFieldKeepsItsKeyOrderAndOmission) {
  const ResolveContent c = testing::EveryFieldContent("", "");
  auto got = MarshalCanonical(c);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got,
            R"({"source":"community","packageId":"pkg","digest":"d1","pack":{"schemaVersion":1,)"
            R"("name":"P","targetGame":"","gameVersion":"","description":"","playerActivity":"",)"
            R"("terminology":[{"term":"gear","meaning":"landing gear"}],"suggestedWakeWord":"",)"
            R"("defaultConfirmActions":["eject"],"definition":{"schema_version":2,)"
            R"("game_version":"1.0","actions":[{"id":"a","type":"composite","actions":["b","c"],)"
            R"("inter_action_delay_ms":0,"translations":{"de":"Fahrwerk","fr":"train"},)"
            R"("description":"desc","category":"cat","successiveCalls":"cycle",)"
            R"("default_key":{"key":"G","modifiers":["ctrl"],"type":"vjoy","button":3,)"
            R"("device_id":2,"axis":"x","activation_mode":"press","hold_duration":0,)"
            R"("double_tap":true}},{"id":"b","description":"","category":"","default_key":{}}]}}})");
}

TEST(GamePackValidate, CanonicalSizeLimitDiffersByMode) {
  Pack pack = *Decode(JsonPack());
  for (int i = 0; i < 900; ++i) {
    bindings::DefaultActionDef a;
    a.ID = "action_" + std::to_string(i);
    a.Description = std::string(300, 'd');
    a.Category = "Misc";
    pack.Definition.Actions.push_back(a);
  }
  EXPECT_EQ(Validate(pack).Message(), "pack exceeds 262144 bytes");
  EXPECT_TRUE(ValidateRuntime(pack).ok()) << ValidateRuntime(pack).Message();
}

TEST(GamePackDefinition, FormatsAndParsesBack) {
  Pack pack = *Decode(kYamlPack);
  auto yaml = FormatDefinition(1, "Game", "", pack.Definition.Actions);
  ASSERT_TRUE(yaml.has_value()) << yaml.error().Message();
  auto [doc, err] = ParseRuntimeDefinition(*yaml);
  ASSERT_TRUE(err.ok()) << err.Message();
  EXPECT_EQ(doc.Game, "Game");
  EXPECT_EQ(doc.Actions, pack.Definition.Actions);
  // Texts that read back as another kind (a date, a number) must be written quoted.
  pack.Definition.Actions[0].Description = "2024-01-01";
  pack.Definition.Actions[0].Category = "1.0";
  auto dated = FormatDefinition(1, "Game", "", pack.Definition.Actions);
  ASSERT_TRUE(dated.has_value());
  auto [dated_doc, dated_err] = ParseRuntimeDefinition(*dated);
  EXPECT_TRUE(dated_err.ok()) << dated_err.Message() << "\n" << *dated;
  auto [empty, bad] = ParseRuntimeDefinition("schema_version: 1\nactions: []\nextra: 1\n");
  EXPECT_EQ(bad.Message(), R"(unknown content field "extra")");
  EXPECT_TRUE(empty.Actions.empty());
}

}  // namespace
}  // namespace ombrel::gamepack

// Written documents: golden YAML and JSON bytes, and texts that read back as written.
#include <gtest/gtest.h>

#include "bindings/definitions/definition_content.h"
#include "bindings/definitions/definition_yaml_reader.h"
#include "engine/json/json_records.h"

namespace ombrel::bindings {
namespace {

std::vector<DefaultActionDef> Sample() {
  return {
      DefaultActionDef{.ID = "both", .Type = "composite", .Actions = {"gear", "lights"},
                       .InterActionDelayMs = 0, .Description = "Gear and lights",
                       .Category = "ship", .SuccessiveCalls = "avoid"},
      DefaultActionDef{.ID = "gear",
                       .Translations = {{"fr-FR", "Train"}, {"de-DE", "Fahrwerk \u2192 aus"}},
                       .Description = "Landing gear: toggle", .Category = "ship",
                       .DefaultKey = DefaultKeyBinding{.Key = "L", .Modifiers = {"LSHIFT"},
                                                       .ActivationMode = "hold",
                                                       .HoldDuration = 0, .DoubleTap = true}},
      DefaultActionDef{.ID = "lights", .Description = "", .Category = "true",
                       .DefaultKey = DefaultKeyBinding{.Type = "vjoy", .Button = 3, .DeviceID = 1}},
  };
}

TEST(DefinitionWriter, GoldenYaml) {
  auto text = marshalDefinitionContent("my-game", Sample());
  ASSERT_TRUE(text) << text.error().Message();
  EXPECT_EQ(*text,
            "schema_version: 1\n"
            "game: my-game\n"
            "actions:\n"
            "- id: both\n"
            "  type: composite\n"
            "  actions:\n"
            "  - gear\n"
            "  - lights\n"
            "  inter_action_delay_ms: 0\n"
            "  description: Gear and lights\n"
            "  category: ship\n"
            "  successiveCalls: avoid\n"
            "- id: gear\n"
            "  translations:\n"
            "    de-DE: Fahrwerk \u2192 aus\n"
            "    fr-FR: Train\n"
            "  description: 'Landing gear: toggle'\n"
            "  category: ship\n"
            "  default_key:\n"
            "    key: L\n"
            "    modifiers:\n"
            "    - LSHIFT\n"
            "    activation_mode: hold\n"
            "    hold_duration: 0\n"
            "    double_tap: true\n"
            "- id: lights\n"
            "  description: \"\"\n"
            "  category: \"true\"\n"
            "  default_key:\n"
            "    key: \"\"\n"
            "    type: vjoy\n"
            "    button: 3\n"
            "    device_id: 1\n");
}

TEST(DefinitionWriter, EmptyDefinition) {
  EXPECT_EQ(marshalDefinitionContent("g", {}).value(), "schema_version: 1\ngame: g\nactions: []\n");
}

TEST(DefinitionWriter, GoldenJson) {
  ActionDefaultMap doc{.SchemaVersion = 1, .Game = "my-game", .Actions = Sample()};
  EXPECT_EQ(engine::ToJson(doc).value(),
            R"({"schema_version":1,"game":"my-game","actions":[)"
            R"({"id":"both","type":"composite","actions":["gear","lights"],"inter_action_delay_ms":0,)"
            R"("description":"Gear and lights","category":"ship","successiveCalls":"avoid"},)"
            R"({"id":"gear","translations":{"de-DE":"Fahrwerk → aus","fr-FR":"Train"},)"
            R"("description":"Landing gear: toggle","category":"ship","default_key":{"key":"L",)"
            R"("modifiers":["LSHIFT"],"activation_mode":"hold","hold_duration":0,"double_tap":true}},)"
            R"({"id":"lights","description":"","category":"true","default_key":{"type":"vjoy",)"
            R"("button":3,"device_id":1}}]})");
  EXPECT_EQ(engine::ToJson(ActionDefaultMap{}).value(), R"({"schema_version":0,"actions":[]})");
}

TEST(DefinitionWriter, TextsReadBackAsWritten) {
  std::vector<DefaultActionDef> actions;
  const std::string long_text(300, 'w');
  for (std::string text : {"", "null", "~", "12", "0x1F", "1e3", ".inf", "yes", "- item", "a: b",
                           "#hash", " lead", "trail ", "line\nbreak", "\"quoted\"", "'single'",
                           "tab\tin", "[x]", "{y}", "*star", "&amp", "!bang", "%pct", "@at",
                           "`tick", "caf\u00e9 \u2192 \U0001F680", long_text.c_str()}) {
    actions.push_back(DefaultActionDef{.ID = "a" + std::to_string(actions.size()),
                                       .Description = text, .Category = "c"});
  }
  auto yaml = marshalDefinitionContent("g", actions);
  ASSERT_TRUE(yaml) << yaml.error().Message();
  auto back = decodeDefinitionYAML(*yaml);
  ASSERT_TRUE(back) << back.error().Message() << "\n" << *yaml;
  ASSERT_EQ(back->Actions.size(), actions.size());
  for (size_t i = 0; i < actions.size(); ++i) {
    EXPECT_EQ(back->Actions[i].Description, actions[i].Description) << *yaml;
  }
}

}  // namespace
}  // namespace ombrel::bindings

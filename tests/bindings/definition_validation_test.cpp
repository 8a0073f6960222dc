// The public and runtime rules for definitions from outside the first-party catalogue.
#include <gtest/gtest.h>

#include "bindings/definitions/definition_validation.h"

namespace ombrel::bindings {
namespace {

ActionDefaultMap One(DefaultActionDef a) {
  return ActionDefaultMap{.SchemaVersion = 1, .Game = "g", .Actions = {std::move(a)}};
}

std::string Check(const ActionDefaultMap& doc) {
  base::Error err = ValidatePublicDefinition(doc);
  return err ? err.Message() : "ok";
}

DefaultActionDef WithKey(DefaultKeyBinding k) {
  return DefaultActionDef{.ID = "a", .Description = "d", .Category = "c", .DefaultKey = k};
}

TEST(DefinitionValidation, ActionRules) {
  const std::pair<DefaultActionDef, const char*> cases[] = {
      {{.ID = "a "}, R"(invalid or duplicate action id "a ")"},
      {{.ID = "a\tb"}, R"(invalid or duplicate action id "a\tb")"},
      {{.ID = "a\u200bb"}, R"(invalid or duplicate action id "a\u200bb")"},
      {{.ID = std::string(160, 'i')}, "ok"},
      {{.ID = std::string(161, 'i')}, nullptr},
      {{.ID = "a", .Description = std::string(2049, 'd')}, R"(action "a" has invalid metadata)"},
      {{.ID = "a", .Category = std::string("a\0b", 3)}, R"(action "a" has invalid metadata)"},
      {{.ID = "a", .Type = "Composite"}, R"(action "a" has invalid type)"},
      {{.ID = "a", .SuccessiveCalls = "Allow"}, R"(action "a" has invalid successiveCalls)"},
      {{.ID = "a", .Translations = {{"fr-FR", std::string(481, 'x')}}},
       R"(action "a" has invalid translation text)"},
      {{.ID = "a", .Translations = {{"fr-FR", " x"}}}, R"(action "a" has invalid translation text)"},
      {{.ID = "a", .Translations = {{"fr", "x"}}},
       R"(action "a" has invalid translations: action "a" ignored unknown translation locale "fr")"},
      {{.ID = "a", .Translations = {{"fr", "x"}, {"es-ES", "Cafe\u0301"}}},
       R"(action "a" has invalid translations: action "a" ignored invalid plain-text translation for locale "es-ES"; action "a" ignored unknown translation locale "fr")"},
      {{.ID = "a", .Type = "composite", .Actions = {"a", "missing"}},
       R"(action "a" references missing action "missing")"},
      {{.ID = "a", .Actions = {"a", "a"}}, R"(action "a" uses composite fields without type composite)"},
  };
  for (const auto& [action, want] : cases) {
    const std::string got = Check(One(action));
    if (want) {
      EXPECT_EQ(got, want) << action.ID;
    } else {
      EXPECT_NE(got, "ok") << action.ID;
    }
  }
  ActionDefaultMap dup{.SchemaVersion = 1, .Actions = {{.ID = "a"}, {.ID = "a"}}};
  EXPECT_EQ(Check(dup), R"(invalid or duplicate action id "a")");
}

TEST(DefinitionValidation, DefaultKeyRules) {
  const std::pair<DefaultKeyBinding, const char*> cases[] = {
      {{.Key = "A", .Type = "Keyboard"}, R"(action "a": invalid default_key input type or key)"},
      {{.Key = "A\x01"}, R"(action "a": invalid default_key input type or key)"},
      {{.Type = "vjoy", .Button = 129, .DeviceID = 1},
       R"(action "a": default_key button or device_id out of bounds)"},
      {{.Key = "A", .Button = -1}, R"(action "a": default_key button or device_id out of bounds)"},
      {{.Type = "vjoy", .DeviceID = 1, .Axis = "rx"}, R"(action "a": invalid default_key axis)"},
      {{.Type = "mouse", .Button = 1, .DeviceID = 1},
       R"(action "a": mouse default_key cannot contain vjoy fields)"},
      {{.Key = "A", .Button = 1},
       R"(action "a": keyboard default_key cannot contain mouse or vjoy fields)"},
      {{.Key = "A", .ActivationMode = "Hold"}, R"(action "a": invalid default_key activation_mode)"},
      {{.Key = "A", .Modifiers = {"lctrl"}},
       R"(action "a": invalid or duplicate default_key modifier "lctrl")"},
      {{.Key = "A", .Modifiers = {"LCTRL", "LCTRL"}},
       R"(action "a": invalid or duplicate default_key modifier "LCTRL")"},
      {{.Key = "A", .Modifiers = {"LALT", "RALT", "LCTRL", "RCTRL", "LSHIFT", "RSHIFT", "LWIN",
                                  "RWIN", "ALT"}},
       R"(action "a": too many default_key modifiers)"},
      {{.Key = "A", .Modifiers = {"CTRL", "LCTRL"}, .ActivationMode = "double_tap_nonblocking"}, "ok"},
      {{.Type = "vjoy", .DeviceID = 8, .Axis = "slider"}, "ok"},
      // Passes the public rules, fails the general ones.
      {{.Type = "vjoy", .Button = 1},
       R"(action "a" vjoy default_key device_id must be between 1 and 8)"},
  };
  for (const auto& [key, want] : cases) EXPECT_EQ(Check(One(WithKey(key))), want) << want;
}

TEST(DefinitionValidation, DocumentRulesAndLimits) {
  EXPECT_EQ(Check(ActionDefaultMap{.SchemaVersion = 2}),
            "definition requires schema_version 1 and at most 1000 actions");
  EXPECT_EQ(Check(ActionDefaultMap{.SchemaVersion = 1, .GameVersion = std::string(121, 'v')}),
            "invalid definition game metadata");
  EXPECT_EQ(Check(ActionDefaultMap{.SchemaVersion = 1, .Game = "\xff"}),
            "invalid definition game metadata");
  EXPECT_EQ(Check(ActionDefaultMap{.SchemaVersion = 1}), "ok");

  ActionDefaultMap big{.SchemaVersion = 1};
  for (int i = 0; i < 1001; ++i) big.Actions.push_back({.ID = "a" + std::to_string(i)});
  EXPECT_EQ(Check(big), "definition requires schema_version 1 and at most 1000 actions");
  EXPECT_FALSE(ValidateRuntimeDefinition(big));

  // The validators do not change what they are given.
  ActionDefaultMap doc = One({.ID = "a"});
  ASSERT_FALSE(ValidatePublicDefinition(doc));
  EXPECT_EQ(doc.Actions[0].Category, "");
}

TEST(DefinitionValidation, EffectiveDefinitionText) {
  auto ok = parseEffectiveDefinitionContent(
      "g", "schema_version: 1\nactions:\n- id: a\n  successiveCalls: ALLOW\n  type: COMPOSITE\n"
           "  actions: [b, c]\n- id: b\n- id: c\n  translations: {fr: x}\n");
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ((*ok)[0].Type, "composite");
  EXPECT_EQ((*ok)[0].SuccessiveCalls, "allow");
  auto keyed = parseEffectiveDefinitionContent(
      "g", "schema_version: 1\nactions:\n- id: a\n  default_key: {key: A, modifiers: [lctrl]}\n");
  ASSERT_FALSE(keyed);
  EXPECT_EQ(keyed.error().Message(), R"(action "a": invalid or duplicate default_key modifier "lctrl")");
  auto missing = parseEffectiveDefinitionContent(
      "g", "schema_version: 1\nactions:\n- id: a\n  type: composite\n  actions: [b, c]\n");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), R"(action "a" references missing action "b")");
}

}  // namespace
}  // namespace ombrel::bindings

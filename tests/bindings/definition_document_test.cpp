// Reading action-definition documents from files and texts: strict YAML, the limits, every
// validation message, translation warnings.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/errors/error.h"
#include "bindings/definitions/definition_content.h"
#include "bindings/definitions/definition_rules.h"
#include "bindings/definitions/definition_yaml_reader.h"
#include "bindings/parsers/yaml_parser.h"
#include "testing/test_support.h"

namespace ombrel::bindings {
namespace {

using testing::TempDir;
using testing::WriteFile;

std::string Doc(const std::string& actions) { return "schema_version: 1\nactions:\n" + actions; }

base::Result<std::vector<DefaultActionDef>> ReadText(const std::string& text) {
  TempDir dir;
  WriteFile(dir / "a.yaml", text);
  yamlParser p;
  return p.parseYAMLFile((dir / "a.yaml").string());
}

std::string FileError(const std::string& text) {
  auto r = ReadText(text);
  return r ? std::string("ok") : r.error().Message();
}

std::string ContentError(const std::string& text, const std::string& game = "my-game",
                         int64_t limit = 1000) {
  auto r = parseDefinitionContentLimit(game, text, limit);
  return r ? std::string("ok") : r.error().Message();
}

TEST(DefinitionDocument, ValidationMessages) {
  struct Case {
    const char* actions;
    const char* want;
  } cases[] = {
      {"- id: a\n- id: ' a '\n", R"(duplicate action id "a")"},
      {"- id: a\n- id: b\n- id: '  '\n", "action 3 has an empty id"},
      {"- id: a\n  type: macro\n", R"(action "a" has unsupported type "macro")"},
      {"- id: a\n  type: composite\n  actions: [b, c]\n  default_key: {key: X}\n",
       R"(composite action "a" cannot define default_key)"},
      {"- id: a\n  type: composite\n  actions: [b]\n",
       R"(composite action "a" must define exactly two actions)"},
      {"- id: a\n  type: composite\n  actions: [b, ' ']\n",
       R"(composite action "a" has an empty child action)"},
      {"- id: a\n  type: composite\n  actions: [' a', b]\n",
       R"(composite action "a" cannot reference itself)"},
      {"- id: a\n  type: composite\n  actions: [b, c]\n- id: c\n  type: composite\n  actions: [d, e]\n",
       R"(composite action "a" cannot reference composite action "c")"},
      {"- id: a\n  type: composite\n  actions: [b, ' b']\n",
       R"(composite action "a" must reference two distinct actions)"},
      {"- id: a\n  type: composite\n  actions: [b, c]\n  inter_action_delay_ms: -1\n",
       R"(composite action "a" inter_action_delay_ms must be between 0 and 10000)"},
      {"- id: a\n  type: composite\n  actions: [b, c]\n  inter_action_delay_ms: 10001\n",
       R"(composite action "a" inter_action_delay_ms must be between 0 and 10000)"},
      {"- id: a\n  actions: [b, c]\n", R"(action "a" uses composite fields without type composite)"},
      {"- id: a\n  inter_action_delay_ms: 0\n",
       R"(action "a" uses composite fields without type composite)"},
      // Accepted: delays at both ends, a child that is defined nowhere, a type in capitals.
      {"- id: a\n  type: Composite\n  actions: [x, y]\n  inter_action_delay_ms: 0\n"
       "- id: b\n  type: composite\n  actions: [x, y]\n  inter_action_delay_ms: 10000\n",
       "ok"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileError(Doc(c.actions)), c.want) << c.actions;
    EXPECT_EQ(ContentError(Doc(c.actions)), c.want) << c.actions;
  }
}

TEST(DefinitionDocument, DefaultKeyMessagesOnlyForTexts) {
  struct Case {
    const char* key;
    const char* want;
  } cases[] = {
      {"{type: vjoy, button: 1}", R"(action "a" vjoy default_key device_id must be between 1 and 8)"},
      {"{type: vjoy, device_id: 9, button: 1}",
       R"(action "a" vjoy default_key device_id must be between 1 and 8)"},
      {"{type: vjoy, device_id: 1}", R"(action "a" vjoy default_key requires button, axis, or key)"},
      {"{type: mouse, button: 6}", R"(action "a" mouse default_key button must be between 1 and 5)"},
      {"{type: Mouse}", R"(action "a" mouse default_key requires button or key)"},
      {"{key: ' '}", R"(action "a" keyboard default_key requires key)"},
      {"{type: gamepad, key: A}", R"(action "a" has unsupported default_key type "gamepad")"},
      {"{key: A, hold_duration: -1}",
       R"(action "a" default_key hold_duration must be between 0 and 60000)"},
      {"{key: A, hold_duration: 60001}",
       R"(action "a" default_key hold_duration must be between 0 and 60000)"},
      {"{key: A, hold_duration: 60000}", "ok"},
      {"{key: A, hold_duration: 0}", "ok"},
      {"{type: mouse, key: XBUTTON1}", "ok"},
      {"{type: vjoy, device_id: 8, axis: x}", "ok"},
  };
  for (const Case& c : cases) {
    const std::string doc = Doc(std::string("- id: a\n  default_key: ") + c.key + "\n");
    EXPECT_EQ(ContentError(doc), c.want) << c.key;
    EXPECT_EQ(FileError(doc), "ok") << c.key;  // a binding file's default keys are not checked
  }
}

TEST(DefinitionDocument, StrictYaml) {
  const std::pair<std::string, std::string> cases[] = {
      {"schema_version: 1\nactions: []\nextra: 1\n",
       R"(invalid YAML: yaml: line 3: field "extra" not found in the definition document)"},
      {Doc("- id: a\n  name: x\n"), R"(invalid YAML: yaml: line 4: field "name" not found in an action)"},
      {Doc("- id: a\n  default_key: {key: A, shift: true}\n"),
       R"(invalid YAML: yaml: line 4: field "shift" not found in a default key)"},
      {Doc("- id: a\n  description: x\n  description: y\n"),
       R"(invalid YAML: yaml: line 5: mapping key "description" already defined)"},
      {Doc("- id: a\n  translations: {de-DE: a, de-DE: b}\n"),
       R"(invalid YAML: yaml: line 4: mapping key "de-DE" already defined)"},
      {"schema_version: '1'\nactions: []\n",
       R"(invalid YAML: yaml: line 1: cannot decode a text "1" as an integer)"},
      {"schema_version: 1.0\nactions: []\n",
       R"(invalid YAML: yaml: line 1: cannot decode a number "1.0" as an integer)"},
      {Doc("- id: a\n  default_key: {key: A, double_tap: maybe}\n"),
       R"(invalid YAML: yaml: line 4: cannot decode a text "maybe" as a boolean)"},
      {Doc("- id: &x a\n- id: *x\n"), "invalid YAML: yaml: line 4: aliases are not allowed"},
      {"schema_version: 1\nactions: {a: 1}\n",
       "invalid YAML: yaml: line 2: expected a list of actions, found a mapping"},
      {"- a\n", "invalid YAML: yaml: line 1: expected the definition document, found a sequence"},
      {"schema_version: 1\nactions: [\n", "invalid YAML: yaml: line 3: did not find expected node content"},
      {"", "invalid YAML: EOF"},
      {"# only a comment\n", "invalid YAML: EOF"},
      {"---\n", "unsupported schema version: 0"},
      {"schema_version: 2\nactions: []\n", "unsupported schema version: 2"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(FileError(text), want) << text;
  auto empty = ReadText("");
  ASSERT_FALSE(empty);
  EXPECT_TRUE(base::Is(empty.error(), kYamlEndOfInput));
  EXPECT_EQ(ContentError(""), "invalid game definition YAML: EOF");
}

TEST(DefinitionDocument, FileSizeLimit) {
  TempDir dir;
  std::string text = Doc("- id: a\n  description: ");
  text += std::string(1048576 - text.size() - 1, 'x') + "\n";
  ASSERT_EQ(text.size(), 1048576u);
  WriteFile(dir / "max.yaml", text);
  WriteFile(dir / "over.yaml", text + " ");
  yamlParser p;
  EXPECT_TRUE(p.parseYAMLFile((dir / "max.yaml").string()));
  auto over = p.parseYAMLFile((dir / "over.yaml").string());
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().Message(), "file too large (1048577 bytes > 1048576 max)");
  EXPECT_EQ(ContentError(text + " "), "game definition content exceeds 1048576 bytes");

  auto missing = p.parseYAMLFile((dir / "none.yaml").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "stat file: No such file or directory");
  auto folder = p.parseYAMLFile(dir.path().string());
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().Message().starts_with("read file: ")) << folder.error().Message();
}

TEST(DefinitionDocument, ActionLimits) {
  std::string actions;
  for (int i = 0; i < 1001; ++i) actions += "- id: a" + std::to_string(i) + "\n";
  EXPECT_EQ(FileError(Doc(actions)), "too many actions (1001 > 1000 max)");
  EXPECT_EQ(ContentError(Doc(actions)), "too many actions (1001 > 1000 max)");
  EXPECT_EQ(ContentError(Doc(actions), "my-game", 3000), "ok");
}

TEST(DefinitionDocument, SecondDocumentRefusedInTextsIgnoredInFiles) {
  const std::string two = Doc("- id: a\n") + "---\nschema_version: 1\nactions: []\n";
  EXPECT_EQ(ContentError(two), "game definition must contain exactly one YAML document");
  EXPECT_EQ(ContentError(Doc("- id: a\n") + "--- [\n"),
            "game definition must contain exactly one YAML document");
  auto file = ReadText(two);
  ASSERT_TRUE(file) << file.error().Message();
  EXPECT_EQ(file->size(), 1u);
  // A file's further documents are not looked at, whatever they hold.
  for (std::string rest : {"--- [\n", "---\n\t@garbage: [\n", "...\n%YAML 9\n---\n{\n", "--- a: b: c\n",
                           "---\n\"unterminated\n", "---\nx: \"\\q\"\n",
                           "---\n\x01\x02 binary\n", "--- \xff\xfe\n", "...\n\xc3"}) {
    auto more = ReadText(Doc("- id: a\n") + rest);
    ASSERT_TRUE(more) << rest << ": " << more.error().Message();
    EXPECT_EQ(more->size(), 1u);
  }
}

TEST(DefinitionDocument, GameOfATextMustMatch) {
  EXPECT_EQ(ContentError("schema_version: 1\ngame: ' other-game '\nactions: []\n"),
            R"(game definition targets "other-game", expected "my-game")");
  EXPECT_EQ(ContentError("schema_version: 1\ngame: ' '\nactions: []\n"), "ok");
  EXPECT_EQ(ContentError("schema_version: 1\ngame: my-game\nactions: []\n"), "ok");
  EXPECT_EQ(FileError("schema_version: 1\ngame: other-game\nactions: []\n"), "ok");
}

TEST(DefinitionDocument, NormalisationAndTranslationWarnings) {
  TempDir dir;
  WriteFile(dir / "a.yaml", Doc("- id: ' fire '\n"
                                "  successiveCalls: ALLOW\n"
                                "  translations:\n"
                                "    fr: Feu\n"
                                "    de-DE: ' '\n"
                                "    es-ES: \"Cafe\\u0301\"\n"
                                "    it-IT: ' Fuoco '\n"
                                "- id: jump\n"
                                "  category: ''\n"
                                "  successiveCalls: sometimes\n"
                                "  translations: {fr: x}\n"));
  WriteFile(dir / "b.yaml", Doc("- id: x\n  translations: {en-us: X}\n"));
  yamlParser p;
  auto actions = p.parseYAMLFile((dir / "a.yaml").string());
  ASSERT_TRUE(actions) << actions.error().Message();
  ASSERT_EQ(actions->size(), 2u);
  const DefaultActionDef& fire = (*actions)[0];
  EXPECT_EQ(fire.ID, "fire");
  EXPECT_EQ(fire.SuccessiveCalls, "allow");
  EXPECT_EQ(fire.Category, "uncategorized");
  EXPECT_EQ(fire.Translations, (std::map<std::string, std::string>{{"it-IT", "Fuoco"}}));
  EXPECT_EQ((*actions)[1].SuccessiveCalls, "conditional");
  EXPECT_TRUE((*actions)[1].Translations.empty());
  EXPECT_EQ(p.ParseWarnings(), (std::vector<std::string>{
                                   R"(action "fire" ignored empty translation for locale "de-DE")",
                                   R"(action "fire" ignored invalid plain-text translation for locale "es-ES")",
                                   R"(action "fire" ignored unknown translation locale "fr")",
                                   R"(action "jump" ignored unknown translation locale "fr")",
                               }));
  ASSERT_TRUE(p.Parse((dir / "b.yaml").string()));
  EXPECT_EQ(p.ParseWarnings(),
            (std::vector<std::string>{R"(action "x" ignored unknown translation locale "en-us")"}));
}

TEST(DefinitionDocument, TranslationTextRules) {
  std::vector<std::string> warnings;
  const std::string long480(480, 'a');
  auto kept = validTranslations("a",
                                {{"de-DE", long480},
                                 {"en-US", long480 + "a"},
                                 {"es-ES", "zero\u200bwidth"},
                                 {"fr-FR", "tab\there"},
                                 {"it-IT", "\xff"},
                                 {"pt-BR", "Caf\u00e9"}},
                                warnings);
  EXPECT_EQ(kept, (std::map<std::string, std::string>{{"de-DE", long480}, {"pt-BR", "Caf\u00e9"}}));
  EXPECT_EQ(warnings.size(), 4u);
}

TEST(DefinitionDocument, ParsedBindingsAndSummaries) {
  TempDir dir;
  WriteFile(dir / "a.yaml", Doc("- id: open_map\n  description: Map\n  category: ui\n"
                                "  default_key: {key: m, modifiers: [lshift]}\n"
                                "- id: close_map\n  default_key: {key: escape}\n"
                                "- id: both\n  type: composite\n  actions: [open_map, close_map]\n"
                                "- id: talk\n  description: no default\n"));
  yamlParser p;
  auto map = p.Parse((dir / "a.yaml").string());
  ASSERT_TRUE(map) << map.error().Message();
  ASSERT_EQ(map->size(), 3u);
  EXPECT_FALSE(map->contains("talk"));
  const BindingDef& both = map->at("both");
  EXPECT_EQ(both.Type, "");
  ASSERT_TRUE(both.Composite);
  EXPECT_EQ(both.Composite->Actions, (std::vector<std::string>{"open_map", "close_map"}));
  EXPECT_FALSE(both.Composite->InterActionDelayMs);
  EXPECT_EQ(both.Composite->EffectiveInterActionDelayMs(), 300);
  EXPECT_EQ(map->at("open_map").Key, "M");
  EXPECT_EQ(map->at("open_map").Modifiers, (std::vector<std::string>{"LSHIFT"}));
  EXPECT_EQ(map->at("open_map").Category, "ui");

  auto summaries = p.ParseActionMetadata((dir / "a.yaml").string());
  ASSERT_TRUE(summaries);
  ASSERT_EQ(summaries->size(), 4u);
  EXPECT_EQ((*summaries)[2].DefaultBinding, "open_map \u2192 close_map");
  EXPECT_TRUE((*summaries)[2].HasDefault);
  EXPECT_EQ((*summaries)[0].DefaultBinding, "LSHIFT+M");
  EXPECT_FALSE((*summaries)[3].HasDefault);
  EXPECT_EQ((*summaries)[3].DefaultBinding, "");
}

TEST(DefinitionDocument, TextReturnsWrittenAndNormalisedForms) {
  auto r = parseDefinitionContentLimit(
      "g", Doc("- id: ' a '\n  type: ' Composite'\n  actions: [' b', c]\n  category: ''\n"), 10);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->written[0].ID, "a");
  EXPECT_EQ(r->written[0].Type, " Composite");
  EXPECT_EQ(r->written[0].Actions[0], " b");
  EXPECT_EQ(r->written[0].Category, "");
  EXPECT_EQ(r->normalised[0].Type, "composite");
  EXPECT_EQ(r->normalised[0].Actions[0], "b");
  EXPECT_EQ(r->normalised[0].Category, "uncategorized");
}

}  // namespace
}  // namespace ombrel::bindings

// Folding definition layers: a field stated by an earlier text wins; the result is revalidated.
#include <gtest/gtest.h>

#include "bindings/definitions/definition_merge.h"
#include "bindings/definitions/definition_yaml_reader.h"

namespace ombrel::bindings {
namespace {

std::string Doc(const std::string& actions) { return "schema_version: 1\nactions:\n" + actions; }

ActionDefaultMap Merged(const std::vector<std::string>& texts, const std::string& game = "g") {
  auto text = MergeDefinitionContents(game, texts);
  EXPECT_TRUE(text) << text.error().Message();
  auto doc = decodeDefinitionYAML(text.value_or(""));
  EXPECT_TRUE(doc) << doc.error().Message();
  return doc.value_or(ActionDefaultMap{});
}

std::string MergeError(const std::vector<std::string>& texts, const std::string& game = "g") {
  auto text = MergeDefinitionContents(game, texts);
  return text ? "ok" : text.error().Message();
}

TEST(DefinitionMerge, NoTextsGiveTheEmptyDefinition) {
  EXPECT_EQ(MergeDefinitionContents(" g ", {}).value(), "schema_version: 1\ngame: g\nactions: []\n");
  for (const std::string& game : {std::string(65, 'g'), std::string("a b"), std::string("a.b"),
                                 std::string("")}) {
    EXPECT_EQ(MergeError({"not even YAML: ["}, game), "invalid game definition gameId") << game;
  }
}

TEST(DefinitionMerge, FirstTextWinsFieldByField) {
  ActionDefaultMap doc = Merged({
      Doc("- id: gear\n  description: Lower the gear\n  translations: {de-DE: Fahrwerk}\n"),
      Doc("- id: gear\n  description: Gear\n  category: ship\n  successiveCalls: avoid\n"
          "  translations: {fr-FR: Train, de-DE: Alt}\n  default_key: {key: G}\n"
          "- id: lights\n  category: ship\n  default_key: {key: L}\n"),
  });
  ASSERT_EQ(doc.Actions.size(), 2u);
  const DefaultActionDef& gear = doc.Actions[0];
  EXPECT_EQ(gear.ID, "gear");
  EXPECT_EQ(gear.Description, "Lower the gear");
  EXPECT_EQ(gear.Category, "ship");
  EXPECT_EQ(gear.SuccessiveCalls, "avoid");
  EXPECT_EQ(gear.Translations, (std::map<std::string, std::string>{{"de-DE", "Fahrwerk"}}));
  ASSERT_TRUE(gear.DefaultKey);
  EXPECT_EQ(gear.DefaultKey->Key, "G");
  EXPECT_EQ(doc.Actions[1].SuccessiveCalls, "conditional");
}

TEST(DefinitionMerge, DefaultKeyAndCompositeExcludeEachOther) {
  const std::string key = Doc("- id: both\n  default_key: {key: B}\n- id: x\n- id: y\n");
  const std::string composite =
      Doc("- id: both\n  type: composite\n  actions: [x, y]\n  inter_action_delay_ms: 50\n");
  ActionDefaultMap plain = Merged({key, composite});
  EXPECT_EQ(plain.Actions[0].Type, "");
  EXPECT_TRUE(plain.Actions[0].Actions.empty());
  EXPECT_FALSE(plain.Actions[0].InterActionDelayMs);
  ASSERT_TRUE(plain.Actions[0].DefaultKey);

  ActionDefaultMap comp = Merged({composite, key});
  EXPECT_EQ(comp.Actions[0].Type, "composite");
  EXPECT_EQ(comp.Actions[0].InterActionDelayMs, 50);
  EXPECT_FALSE(comp.Actions[0].DefaultKey);
}

TEST(DefinitionMerge, ResultIsRevalidated) {
  // The second text's composite names a child that only the first text makes composite.
  EXPECT_EQ(MergeError({Doc("- id: b\n  type: composite\n  actions: [x, y]\n"),
                        Doc("- id: a\n  type: composite\n  actions: [b, c]\n- id: b\n")}),
            R"(composite action "a" cannot reference composite action "b")");
  EXPECT_EQ(MergeError({"schema_version: 1\ngame: other\nactions: []\n"}),
            R"(game definition targets "other", expected "g")");
  EXPECT_EQ(MergeError({Doc("- id: a\n"), "schema_version: 1\nactions: []\n---\n"}),
            "game definition must contain exactly one YAML document");
}

TEST(DefinitionMerge, TotalActionCap) {
  std::vector<std::string> texts;
  for (int t = 0; t < 4; ++t) {
    std::string actions;
    for (int i = 0; i < 1000; ++i) actions += "- id: t" + std::to_string(t) + "_" + std::to_string(i) + "\n";
    texts.push_back(Doc(actions));
  }
  EXPECT_EQ(Merged({texts[0], texts[1]}).Actions.size(), 2000u);
  EXPECT_EQ(MergeError(texts), "total action count exceeds limit (4000 > 3000)");
}

}  // namespace
}  // namespace ombrel::bindings

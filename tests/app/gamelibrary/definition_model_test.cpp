#include "app/gamelibrary/definition_model.h"

#include <gtest/gtest.h>

#include "app/gamelibrary/effective_game.h"
#include "game_library_fixture.h"

namespace ombrel::app {
namespace {

GameDefinitionLayer localLayer(std::string id, std::string content = "schema_version: 1\nactions: []\n") {
  GameDefinitionLayer l;
  l.ID = std::move(id);
  l.Name = "Mine";
  l.Source = "local";
  l.Enabled = true;
  l.Content = std::move(content);
  return l;
}

class DefinitionModelTest : public GameLibraryTest {
 protected:
  GameDefinitionLayer canonical() {
    auto l = canonicalOmbrelLayer("ship", *gameCatalogueInForce(), defaults.get());
    EXPECT_TRUE(l.has_value());
    return l.value_or(GameDefinitionLayer{});
  }
  storedGameDefinitionStack shipStack(std::vector<GameDefinitionLayer> layers) {
    return {1, "ship", "ombrel", false, std::move(layers), "", "", false};
  }
  storedGameDefinitionStack localStack(std::vector<GameDefinitionLayer> layers) {
    return {1, "local-x", "local", false, std::move(layers), "", "", false};
  }
  std::string validate(const storedGameDefinitionStack& s) {
    return validateStoredStack(s, *gameCatalogueInForce(), defaults.get()).Message();
  }
};

TEST_F(DefinitionModelTest, StackValidationRefusesEachBrokenRuleWithItsMessage) {
  auto off = canonical();
  off.Enabled = false;
  auto forged = canonical();
  forged.Settings.Description = "Fly a boat";
  auto letter = canonical();
  letter.Content[letter.Content.size() - 2] ^= 1;
  auto blankID = localLayer(" local-a");
  auto apps = localLayer("local-a");
  apps.Settings.AssociatedApps.assign(257, "a.exe");
  auto longApp = localLayer("local-a");
  longApp.Settings.AssociatedApps = {std::string(4097, 'a')};
  auto maxApps = localLayer("local-a");
  maxApps.Settings.AssociatedApps.assign(256, std::string(4096, 'a'));
  auto badOverride = localLayer("local-a");
  badOverride.Settings.PublicOverrides = std::map<std::string, bool>{{"icon", true}};
  auto longName = localLayer("local-a");
  longName.Settings.Name = std::string(121, 'n');
  auto badContent = localLayer("local-a", "schema_version: 1\ngame: other\nactions: []\n");
  auto community = localLayer("community");
  community.Source = "community";
  std::vector<GameDefinitionLayer> many;
  for (int i = 0; i < 65; i++) many.push_back(localLayer("l" + std::to_string(i)));
  std::vector<GameDefinitionLayer> sixtyFour(many.begin(), many.end() - 1);

  const struct {
    const char* name;
    storedGameDefinitionStack stack;
    std::string want;
  } cases[] = {
      {"canonical switched off", shipStack({off}), ""},
      {"authoring layer in front", shipStack({localLayer("authoring-1"), canonical()}), ""},
      {"changed description", shipStack({forged}), "invalid game definition: forged Ombrel layer"},
      {"changed letter of content", shipStack({letter}), "invalid game definition: forged Ombrel layer"},
      {"first-party without Ombrel layer", shipStack({localLayer("local-a")}),
       "invalid game definition: Ombrel layer is required"},
      {"local game with Ombrel layer", localStack({canonical()}), "invalid game definition: forged Ombrel layer"},
      {"leading blank in first id", localStack({blankID}), "invalid game definition layer 1 id"},
      {"duplicate id", localStack({localLayer("a"), localLayer("a")}),
       "invalid game definition: duplicate layer id \"a\""},
      {"65 layers", localStack(many), "invalid game definition: too many layers (65 > 64)"},
      {"64 layers", localStack(sixtyFour), ""},
      {"257 associated apps", localStack({apps}), "invalid game definition layer \"local-a\" associatedApps"},
      {"app of 4097 bytes", localStack({longApp}), "invalid game definition layer \"local-a\" associatedApps"},
      {"256 apps of 4096 bytes", localStack({maxApps}), ""},
      {"unknown public override", localStack({badOverride}), "invalid public override field \"icon\""},
      {"name over 120 bytes", localStack({longName}), "invalid game definition layer \"local-a\" settings"},
      {"document of another game", localStack({badContent}), "invalid game definition layer \"local-a\": "},
      {"community layer in a local stack", localStack({community}), "invalid community source ownership"},
      {"bad origin", {1, "local-x", "mine", false, {}, "", "", false}, "invalid game definition origin"},
      {"bad game id", {1, "a b", "local", false, {}, "", "", false}, "invalid game definition gameId"},
  };
  for (const auto& c : cases) {
    const std::string got = validate(c.stack);
    if (c.want.empty() || c.want.back() != ' ') {
      EXPECT_EQ(got, c.want) << c.name;
    } else {
      EXPECT_EQ(got.rfind(c.want, 0), 0u) << c.name << ": " << got;
    }
  }
}

TEST(DefinitionSettings, MergeHonoursPublicOverridesAndPresence) {
  GameDefinitionSettings base;
  base.Description = "Below";
  base.SuggestedWakeWord = "computer";
  base.Terminology = std::vector<gamepack::TerminologyEntry>{{"SCM", "combat mode"}};
  base.AssociatedApps = {"a.exe"};

  GameDefinitionSettings overlay;
  overlay.SuggestedWakeWord = "   ";
  auto kept = mergeDefinitionSettings(base, overlay);
  EXPECT_EQ(kept.Description, "Below");
  EXPECT_EQ(kept.SuggestedWakeWord, "computer");
  EXPECT_TRUE(kept.Terminology.has_value());
  EXPECT_EQ(kept.AssociatedApps, base.AssociatedApps);

  overlay.PublicOverrides = std::map<std::string, bool>{{"description", true}, {"suggestedWakeWord", true}};
  overlay.Terminology = std::vector<gamepack::TerminologyEntry>{};
  auto cleared = mergeDefinitionSettings(base, overlay);
  EXPECT_EQ(cleared.Description, "");
  EXPECT_EQ(cleared.SuggestedWakeWord, "   ");
  EXPECT_FALSE(cleared.Terminology.has_value());
  EXPECT_FALSE(cleared.PublicOverrides.has_value()) << "overrides are never merged";

  overlay = {};
  overlay.Name = "  Named  ";
  EXPECT_EQ(mergeDefinitionSettings(base, overlay).Name, "Named");
}

TEST(DefinitionSettings, EqualityTellsAbsentFromEmptyOnlyForTerminologyAndOverrides) {
  GameDefinitionSettings a, b;
  EXPECT_TRUE(definitionSettingsEqual(a, b));
  b.Terminology = std::vector<gamepack::TerminologyEntry>{};
  EXPECT_FALSE(definitionSettingsEqual(a, b));
  b = {};
  b.PublicOverrides = std::map<std::string, bool>{};
  EXPECT_FALSE(definitionSettingsEqual(a, b));
}

TEST_F(DefinitionModelTest, StoredFileRoundTripsAndRevisionIgnoresEverythingButLayers) {
  auto layer = localLayer("local-a");
  layer.Settings.Terminology = std::vector<gamepack::TerminologyEntry>{{"a<b", "&"}};
  layer.Settings.PublicOverrides = std::map<std::string, bool>{{"terminology", true}, {"description", false}};
  layer.ActionOverrides = {{"gear", {"description"}}};
  storedGameDefinitionStack s = localStack({layer});
  s.Community = R"({"packageId":"p"})";

  auto bytes = encodeStoredStack(s);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(bytes->find('\n'), std::string::npos);
  auto back = decodeStoredStack(*bytes);
  ASSERT_TRUE(back.has_value()) << back.error().Message();
  EXPECT_EQ(back->Layers, s.Layers);
  EXPECT_EQ(back->Community, s.Community);

  const std::string rev = revisionForDefinition(s).value();
  EXPECT_EQ(rev.size(), 64u);
  auto other = s;
  other.Origin = "community";
  other.OmbrelDisabled = true;
  other.Community.clear();
  other.CommunityDisabled = true;
  EXPECT_EQ(revisionForDefinition(other).value(), rev);
  other.Layers[0].Enabled = false;
  EXPECT_NE(revisionForDefinition(other).value(), rev);
}

// The stored bytes: origin, the flags and the community's records are left out when empty.
TEST(DefinitionModelFile, StoredFileLeavesOutEmptyOriginFlagsAndCommunity) {
  const struct {
    storedGameDefinitionStack stack;
    std::string want;
  } cases[] = {
      {{.Version = 1, .GameID = "g"}, R"({"version":1,"gameId":"g","layers":[]})"},
      {{.Version = 1, .GameID = "g", .Origin = "community", .OmbrelDisabled = true, .Layers = {GameDefinitionLayer{}},
        .Community = R"({"packageId":"p"})", .CommunityPack = R"({"name":"<n>"})", .CommunityDisabled = true},
       R"({"version":1,"gameId":"g","origin":"community","ombrelDisabled":true,"layers":[{"id":"","name":"",)"
       R"("source":"","enabled":false,"settings":{},"content":""}],"community":{"packageId":"p"},)"
       R"("communityPack":{"name":"\u003cn\u003e"},"communityDisabled":true})"},
  };
  for (const auto& c : cases) EXPECT_EQ(encodeStoredStack(c.stack).value(), c.want);
}

TEST(DefinitionModelFile, StoredFileReadsLenientlyAndRefusesWithTheFieldsPath) {
  // Keys in any letter case; a null override list is none, a null override field is refused.
  auto read = decodeStoredStack(
      R"({"VERSION":1,"gameid":"g","layers":[null,{"id":"l","Settings":{"terminology":[],"publicOverrides":{"name":null}},)"
      R"("actionOverrides":{"a":null,"b":["description"]}}],"community":{"k":1}})");
  ASSERT_TRUE(read.has_value()) << read.error().Message();
  EXPECT_EQ(read->Version, 1);
  EXPECT_EQ(read->GameID, "g");
  ASSERT_EQ(read->Layers.size(), 2u);
  EXPECT_EQ(read->Layers[0], GameDefinitionLayer{});
  const GameDefinitionLayer& l = read->Layers[1];
  EXPECT_EQ(l.Settings.Terminology, std::vector<gamepack::TerminologyEntry>{});
  EXPECT_EQ(l.Settings.PublicOverrides, (std::map<std::string, bool>{{"name", false}}));
  EXPECT_EQ(l.ActionOverrides, (std::map<std::string, std::vector<std::string>>{{"a", {}}, {"b", {"description"}}}));
  EXPECT_EQ(read->Community, R"({"k":1})");

  const struct {
    std::string body, want;
  } refused[] = {
      {R"([])", "expected a JSON object"},
      {R"({"layers":{}})", R"(cannot read JSON field "layers": expected an array, got object)"},
      {R"({"layers":[{"actionOverrides":{"a":[null]}}]})",
       R"(cannot read JSON field "layers[0].actionOverrides.a[0]": expected a string, got null)"},
      {R"({"layers":[{"settings":{"publicOverrides":{"name":1}}}]})",
       R"(cannot read JSON field "layers[0].settings.publicOverrides.name": expected a boolean, got number)"},
      {R"({"version":1.5})", R"(cannot read JSON field "version": expected an integer, got number)"},
  };
  for (const auto& c : refused) {
    auto r = decodeStoredStack(c.body);
    ASSERT_FALSE(r.has_value()) << c.body;
    EXPECT_EQ(r.error().Message(), c.want);
  }
}

TEST_F(DefinitionModelTest, CanonicalLayerSwitchedOffKeepsCatalogueIdentityOnly) {
  auto off = canonical();
  off.Enabled = false;
  auto prepared = prepareEffective(shipStack({off}), defaults.get());
  ASSERT_TRUE(prepared.has_value()) << prepared.error().Message();
  const GameConfig& g = prepared->game;
  EXPECT_EQ(g.Name, "ship");
  EXPECT_EQ(g.Icon, "S");
  EXPECT_EQ(g.Status, "active");
  EXPECT_EQ(g.Personalities.size(), 1u);
  EXPECT_EQ(g.Recognition.SteamAppID, "42");
  EXPECT_EQ(g.BindingFileHints, shipConfig().BindingFileHints);
  EXPECT_TRUE(g.AssociatedApps.empty());
  EXPECT_TRUE(g.Description.empty());
  EXPECT_TRUE(g.DefaultConfirmActions.empty());
  EXPECT_TRUE(prepared->actions.empty());
  EXPECT_TRUE(g.discoveryTitleSet);
  EXPECT_EQ(g.discoveryTitle, "Space Ship");
  EXPECT_FALSE(g.ContentAuthority.has_value());
}

TEST_F(DefinitionModelTest, AuthoringLayerOverlaysAndClearsThroughItsOverrideList) {
  // The authoring layer renames the game, clears the gear's description through its override
  // list and overlays a category on lights; everything else stays first-party.
  auto authoring = localLayer("authoring-1", R"(schema_version: 1
actions:
  - id: gear
    description: ""
    category: Ignored
  - id: lights
    category: Lamps
)");
  authoring.ActionOverrides = {{"gear", {"description"}}};
  authoring.Settings.Description = "Fly it my way";
  auto prepared = prepareEffective(shipStack({authoring, canonical()}), defaults.get());
  ASSERT_TRUE(prepared.has_value()) << prepared.error().Message();
  EXPECT_EQ(prepared->game.Name, "Space Ship");
  EXPECT_EQ(prepared->game.Description, "Fly it my way");
  EXPECT_EQ(prepared->game.AssociatedApps, shipConfig().AssociatedApps);
  EXPECT_TRUE(prepared->game.HasLocalDraft);
  EXPECT_FALSE(prepared->game.ContentAuthority.has_value());
  ASSERT_EQ(prepared->actions.size(), 2u);
  EXPECT_EQ(prepared->actions[0].ID, "gear");
  EXPECT_EQ(prepared->actions[0].Description, "");
  EXPECT_EQ(prepared->actions[0].Category, "Flight");
  EXPECT_EQ(prepared->actions[1].Category, "Lamps");
  EXPECT_EQ(prepared->actions[1].Description, "Lights");

  // Nothing is served before the publish step runs.
  EXPECT_EQ(defaults->GetActionSummaries("ship")[0].Description, "Landing gear");
  prepared->publish();
  EXPECT_EQ(defaults->GetActionSummaries("ship")[0].Description, "");
  auto [runtime, known] = runtimeEffectiveGameConfig("ship");
  EXPECT_TRUE(known);
  EXPECT_EQ(runtime.Description, "Fly it my way");

  // A new catalogue makes the first-party entry prepared against the old one stale.
  setCurrentGameCatalogue(newGameCatalogueSnapshot({shipConfig()}));
  EXPECT_EQ(runtimeEffectiveGameConfig("ship").first.Description, "Fly a ship");
  setCurrentGameCatalogue(newGameCatalogueSnapshot({}));
  EXPECT_FALSE(runtimeEffectiveGameConfig("ship").second);
}

TEST_F(DefinitionModelTest, LocalGameGetsItsIDAsNameAndAContentAuthority) {
  auto layer = localLayer("local-a", R"(schema_version: 1
actions:
  - id: jump
    description: Jump
    default_key: {key: Space}
)");
  layer.Name = "Layer";
  auto prepared = prepareEffective(localStack({layer}), defaults.get());
  ASSERT_TRUE(prepared.has_value()) << prepared.error().Message();
  EXPECT_EQ(prepared->game.Name, "local-x");
  EXPECT_EQ(prepared->game.Icon, "*");
  EXPECT_EQ(prepared->game.Status, "active");
  EXPECT_EQ(prepared->game.Source, "local");
  EXPECT_FALSE(prepared->game.discoveryTitleSet);
  ASSERT_TRUE(prepared->game.ContentAuthority.has_value());
  EXPECT_EQ(prepared->game.ContentAuthority->Source, "local");
  EXPECT_EQ(prepared->game.ContentAuthority->Pack.Definition.Actions.size(), 1u);

  prepared->publish();
  setCurrentGameCatalogue(newGameCatalogueSnapshot({}));
  EXPECT_TRUE(runtimeEffectiveGameConfig("local-x").second) << "local games outlive catalogue changes";

  layer.Settings.DefaultConfirmActions = {"jump", "fire"};
  auto missing = prepareEffective(localStack({layer}), defaults.get());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(), "invalid game definition: default confirm action \"fire\" is not defined");
}

}  // namespace
}  // namespace ombrel::app

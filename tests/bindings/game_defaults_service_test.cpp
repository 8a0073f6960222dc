// The game defaults service: first-party and effective definitions, prepare then publish, and
// the action-map game's activation-mode table.
#include <gtest/gtest.h>

#include "bindings/definitions/game_defaults_service.h"
#include "bindings/parsers/star_citizen_activation_modes.h"

namespace ombrel::bindings {
namespace {

using Texts = std::map<std::string, std::vector<std::string>>;

std::string Doc(const std::string& actions) { return "schema_version: 1\nactions:\n" + actions; }

const std::string kShip = Doc(
    "- id: gear\n  description: Gear\n  category: ship\n  default_key: {key: g}\n"
    "- id: both\n  type: composite\n  actions: [gear, lights]\n"
    "- id: lights\n  default_key: {key: l, activation_mode: hold}\n"
    "- id: talk\n  description: Talk\n");

class GameDefaults : public ::testing::Test {
 protected:
  void SetUp() override { storeStarCitizenActivationModes(nullptr); }
  void TearDown() override { storeStarCitizenActivationModes(nullptr); }
  void Publish(const Texts& texts, const Texts& required = {}) {
    auto publish = service.PrepareFirstPartyDefaults(texts, required);
    ASSERT_TRUE(publish) << publish.error().Message();
    (*publish)();
  }
  std::string PrepareError(const Texts& texts, const Texts& required = {}) {
    auto r = service.PrepareFirstPartyDefaults(texts, required);
    return r ? "ok" : r.error().Message();
  }
  gameDefaultsService service;
};

TEST_F(GameDefaults, FirstPartyDefinitions) {
  EXPECT_TRUE(service.GetAllDefaults("ship").empty());
  Publish({{"ship", {kShip}}}, {{"ship", {"gear", "talk"}}});
  BindingMap defaults = service.GetAllDefaults("ship");
  EXPECT_EQ(defaults.size(), 3u);
  ASSERT_TRUE(defaults.at("both").Composite);
  EXPECT_EQ(defaults.at("both").Composite->EffectiveInterActionDelayMs(), 300);
  EXPECT_EQ(defaults.at("lights").HoldDurationMs, 500);

  std::vector<ActionSummary> summaries = service.GetActionSummaries("ship");
  ASSERT_EQ(summaries.size(), 4u);
  EXPECT_EQ(summaries[0].ID, "both");  // sorted by identifier
  EXPECT_EQ(summaries[3].ID, "talk");

  EXPECT_EQ(service.GetDefaultBinding("ship", "gear")->Key, "G");
  EXPECT_FALSE(service.GetDefaultBinding("ship", "talk"));
  EXPECT_FALSE(service.GetDefaultBinding("ship", "GEAR"));
  EXPECT_FALSE(service.GetDefaultBinding("other", "gear"));

  auto text = service.GetOmbrelDefinition("ship");
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->starts_with("schema_version: 1\ngame: ship\nactions:\n- id: both\n")) << *text;
  EXPECT_FALSE(service.GetOmbrelDefinition("other"));
}

TEST_F(GameDefaults, LaterTextReplacesWholeAction) {
  Publish({{"ship", {kShip, Doc("- id: gear\n  default_key: {key: h}\n")}}});
  std::vector<ActionSummary> summaries = service.GetActionSummaries("ship");
  auto gear = std::find_if(summaries.begin(), summaries.end(),
                           [](const ActionSummary& s) { return s.ID == "gear"; });
  ASSERT_NE(gear, summaries.end());
  EXPECT_EQ(gear->Description, "");
  EXPECT_EQ(gear->Category, "uncategorized");
  EXPECT_EQ(gear->DefaultBinding, "H");
}

TEST_F(GameDefaults, FirstPartyErrors) {
  EXPECT_EQ(PrepareError({{"custom", {}}}), R"(invalid first-party game id "custom")");
  EXPECT_EQ(PrepareError({{"my game", {}}}), R"(invalid first-party game id "my game")");
  EXPECT_EQ(PrepareError({{"ship", {kShip, kShip, "schema_version: 2\nactions: []\n"}}}),
            R"(game "ship" definition 3: unsupported schema version: 2)");
  EXPECT_EQ(PrepareError({{"ship", {kShip}}, {"other", {Doc("- id: radio\n")}}},
                         {{"ship", {"radio"}}}),
            R"(game "ship" requires unknown action "radio")");
  EXPECT_EQ(PrepareError({{"ship", {kShip}}}, {{"absent", {"gear"}}}),
            R"(game "absent" requires unknown action "gear")");
  // A composite whose child is a composite of another text of the same game.
  EXPECT_EQ(PrepareError({{"ship", {kShip, Doc("- id: gear\n  type: composite\n  actions: [a, b]\n")}}}),
            R"(game "ship": composite action "both" cannot reference composite action "gear")");

  std::string thousand;
  for (int i = 0; i < 1000; ++i) thousand += "- id: a" + std::to_string(i) + "\n";
  std::vector<std::string> disjoint;
  for (int t = 0; t < 4; ++t) {
    std::string text;
    for (int i = 0; i < 1000; ++i) text += "- id: t" + std::to_string(t) + "_" + std::to_string(i) + "\n";
    disjoint.push_back(Doc(text));
  }
  EXPECT_EQ(PrepareError({{"ship", {disjoint[0], disjoint[1], disjoint[2]}}}), "ok");
  EXPECT_EQ(PrepareError({{"ship", disjoint}}),
            R"(game "ship" total action count exceeds limit (4000 > 3000))");
  disjoint.push_back(Doc(thousand));
  EXPECT_EQ(PrepareError({{"ship", disjoint}}),
            R"(game "ship" total action count exceeds limit (4000 > 3000))");
  // Nothing was published by any of these.
  EXPECT_TRUE(service.GetActionSummaries("ship").empty());
}

TEST_F(GameDefaults, EffectiveDefinitionsHideFirstPartyOnes) {
  Publish({{"ship", {kShip}}});
  auto prepared = service.PrepareEffectiveDefinition(" ship ", "schema_version: 1\nactions: []\n");
  ASSERT_TRUE(prepared) << prepared.error().Message();
  EXPECT_FALSE(service.GetAllDefaults("ship").empty());  // not yet published
  prepared->publish();
  prepared->publish();
  EXPECT_TRUE(service.GetAllDefaults("ship").empty());
  EXPECT_TRUE(service.GetActionSummaries("ship").empty());
  EXPECT_TRUE(service.GetOmbrelDefinition("ship"));  // still the first-party text

  auto next = service.PrepareEffectiveDefinition(
      "ship", Doc("- id: z\n  default_key: {key: Z}\n- id: a\n  default_key: {key: A}\n"));
  ASSERT_TRUE(next);
  ASSERT_EQ(next->summaries.size(), 2u);
  EXPECT_EQ(next->summaries[0].ID, "z");  // the published text's order
  next->publish();
  EXPECT_EQ(service.GetActionSummaries("ship")[0].ID, "z");

  auto bad = service.PrepareEffectiveDefinition(
      "ship", Doc("- id: a\n  default_key: {key: A, modifiers: [lshift]}\n"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), R"(action "a": invalid or duplicate default_key modifier "lshift")");
  auto other = service.PrepareEffectiveDefinition("ship", "schema_version: 1\ngame: sea\nactions: []\n");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().Message(), R"(game definition targets "sea", expected "ship")");
}

TEST_F(GameDefaults, ActionMapGameActivationTable) {
  Publish({{"star-citizen", {Doc("- id: ' V_Toggle '\n  default_key: {key: n, hold_duration: 2500}\n"
                                 "- id: fire\n  default_key: {key: mouse1, activation_mode: Tap}\n"
                                 "- id: plain\n")}}});
  auto table = starCitizenActivationModes();
  EXPECT_EQ(*table, (StarCitizenActivationModes{{"fire", "tap"}, {"v_toggle", "long_hold"}}));

  auto unpublished = service.PrepareFirstPartyDefaults({{"ship", {kShip}}}, {});
  ASSERT_TRUE(unpublished);
  EXPECT_EQ(starCitizenActivationModes()->size(), 2u);
  (*unpublished)();
  EXPECT_TRUE(starCitizenActivationModes()->empty());
  EXPECT_TRUE(service.GetActionSummaries("star-citizen").empty());  // absent from this catalogue
}

}  // namespace
}  // namespace ombrel::bindings

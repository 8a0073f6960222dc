#include "app/voiceengine/profile/gateway_bindings_map.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/personalities/personality_service.h"
#include "app/voiceengine/speech/personality_prompts.h"
#include "app/voiceengine/profile/profile_runtime_fakes.h"
#include "base/text/unicode.h"
#include "bindings/binding_service.h"
#include "engine/pipeline/pipeline.h"

namespace ombrel::app {
namespace {

// Categorised bindings of one profile; every other view is empty.
using vetest::FakeBindings;

FakeBindings Sample() {
  FakeBindings b;
  bindings::BindingEntry gear;
  gear.Description = "Landing gear";
  gear.Category = "Flight";
  gear.SuccessiveCalls = "AVOID";
  gear.Translations = {{"fr-FR", " Train d'atterrissage "}, {"de-DE", "  "}};
  bindings::BindingEntry dock;
  dock.Description = "Dock";
  dock.Category = "Flight";
  dock.Composite = engine::CompositeDefinition{{"request", "confirm"}, 0};
  b.categorized["p1"] = {{"gear", gear}, {"dock", dock}};
  return b;
}

TEST(GatewayBindingsMapTest, OneObjectPerAction) {
  FakeBindings b = Sample();
  std::optional<engine::BindingCatalogue> map = buildGatewayBindingsMap(&b, "p1");
  ASSERT_TRUE(map);
  EXPECT_EQ(map->at("gear"), nlohmann::json::parse(R"({"description": "Landing gear",
      "category": "Flight", "successiveCalls": "avoid",
      "translations": {"fr-FR": " Train d'atterrissage ", "de-DE": "  "}})"));
  EXPECT_EQ(map->at("dock"), nlohmann::json::parse(R"({"description": "Dock", "category": "Flight",
      "successiveCalls": "conditional", "composite": {"actions": ["request", "confirm"],
      "inter_action_delay_ms": 0}})"));
  EXPECT_FALSE(buildGatewayBindingsMap(&b, "  "));
  EXPECT_FALSE(buildGatewayBindingsMap(&b, "unknown"));
  EXPECT_FALSE(buildGatewayBindingsMap(nullptr, "p1"));
}

TEST(GatewayBindingsMapTest, TheTranslationOfTheSpeechLocale) {
  const std::map<std::string, std::string> t{{"fr-FR", " Train "}, {"de-DE", " "},
                                             {"en-US", "Gear"}};
  EXPECT_FALSE(effectiveSemanticTranslations(t, "en"));
  EXPECT_FALSE(effectiveSemanticTranslations(t, "xx")) << "unknown: English";
  EXPECT_FALSE(effectiveSemanticTranslations(t, "de"));
  EXPECT_FALSE(effectiveSemanticTranslations(t, "es"));
  auto fr = effectiveSemanticTranslations(t, "fr");
  ASSERT_TRUE(fr);
  EXPECT_EQ(*fr, (std::map<std::string, std::string>{{"fr-FR", "Train"}}));
}

TEST(GatewayBindingsMapTest, ContentPolicyBindingsAreRebuiltForTheLocale) {
  FakeBindings b = Sample();
  gateway::ResolveContent content;
  content.Source = "local";
  GameConfigLookup games = [&](const std::string& id) -> std::optional<EffectiveGameConfig> {
    if (id == "local-game") return EffectiveGameConfig{"local", false, content};
    return std::nullopt;
  };
  ProfileIdentity p;
  p.ID = "p1";
  p.GameID = "local-game";
  auto out = contentPolicyBindings(&p, "fr-FR", games, &b, nullptr);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 2u);
  const nlohmann::json gear = nlohmann::json::parse(out->at("gear"));
  EXPECT_EQ(gear["translations"], nlohmann::json::parse(R"({"fr-FR": "Train d'atterrissage"})"));
  p.GameID = "elite";
  EXPECT_FALSE(contentPolicyBindings(&p, "fr-FR", games, &b, nullptr)) << "no content";
  EXPECT_FALSE(contentPolicyBindings(nullptr, "fr-FR", games, &b, nullptr));
}

TEST(GatewayBindingsMapTest, ContentPolicyBindingsOfTheRunningProfileAreThePipelines) {
  FakeBindings b = Sample();
  gateway::ResolveContent content;
  content.Source = "local";
  GameConfigLookup games = [&](const std::string&) -> std::optional<EffectiveGameConfig> {
    return EffectiveGameConfig{"local", false, content};
  };
  ProfileIdentity p;
  p.ID = "p1";
  p.GameID = "local-game";
  std::unique_ptr<engine::Pipeline> pipeline =
      engine::NewPipeline(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  engine::PipelineProfileConfiguration c;
  c.ProfileID = "p1";
  c.GameID = profileResolveGameID(&p);
  c.GameContent = content;
  c.Bindings = {{"only-this", nlohmann::json{{"description", "as resolved"}}}};
  engine::ProfileConfigurationTransition t = pipeline->BeginProfileConfigurationTransition();
  ASSERT_TRUE(pipeline->ApplyProfileConfiguration(t, c));
  pipeline->SetSpeechLocales("fr-FR", "fr-FR");

  auto same = contentPolicyBindings(&p, "fr-FR", games, &b, pipeline.get());
  ASSERT_TRUE(same);
  EXPECT_EQ(same->size(), 1u);
  EXPECT_TRUE(same->contains("only-this"));
  // Another locale, or other content, is rebuilt from the binding service.
  auto other = contentPolicyBindings(&p, "de-DE", games, &b, pipeline.get());
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->contains("gear"));
  content.PackageID = "changed";
  EXPECT_TRUE(contentPolicyBindings(&p, "fr-FR", games, &b, pipeline.get())->contains("gear"));
}

TEST(PersonalityPromptsTest, ThePersonalityServiceFirstThenTheGame) {
  PersonalityService personalities;
  const Personality& builtIn = BuiltInPersonalities().front();
  GamePersonalityLookup games = [](const std::string& id) -> std::optional<GamePersonalityPrompt> {
    if (id == "captain") return GamePersonalityPrompt{"  ", " A calm captain "};
    if (id == "pilot") return GamePersonalityPrompt{" Fly well ", "Pilot"};
    return std::nullopt;
  };
  EXPECT_EQ(getPersonalityPrompt(&personalities, games, " " + builtIn.ID + " "),
            std::string(base::TrimUnicodeSpace(builtIn.Prompt)));
  EXPECT_EQ(getPersonalityPrompt(&personalities, games, "pilot"), "Fly well");
  EXPECT_EQ(getPersonalityPrompt(nullptr, games, "pilot"), "Fly well");
  EXPECT_EQ(getPersonalityPrompt(&personalities, games, " "), "");
  EXPECT_EQ(getPersonalityPrompt(&personalities, games, "nobody"), "");
  EXPECT_EQ(getVisionPersonalityPrompt(&personalities, games, "captain"), "A calm captain");
  EXPECT_EQ(getVisionPersonalityPrompt(&personalities, games, "pilot"), "Fly well");
}

}  // namespace
}  // namespace ombrel::app

// Effective actions, their condensed views and the origins of every contribution.
#include "binding_service_fixture.h"

namespace ombrel::bindings::testing {
namespace {

const char* kGame =
    "- id: gear\n  description: Landing gear\n  category: ship\n  successiveCalls: avoid\n"
    "  translations: {de-DE: Fahrwerk}\n  default_key: {key: G}\n"
    "- id: hail\n  description: Hail\n  category: comms\n"
    "- id: lights\n  description: Lights\n  category: ship\n";

const EffectiveAction* Find(const std::vector<EffectiveAction>& list, const std::string& id) {
  for (const EffectiveAction& a : list) {
    if (a.ID == id) return &a;
  }
  return nullptr;
}

TEST_F(BindingServiceTest, UnboundGameActionsComeFromTheDefinition) {
  PublishGame("ship", kGame);
  profiles->Put({.ID = "p", .GameID = "ship", .IncludeGameDefaults = true});
  std::vector<EffectiveAction> actions = service->GetScopedEffectiveActions("p");
  ASSERT_EQ(actions.size(), 3u);
  const EffectiveAction* hail = Find(actions, "hail");
  ASSERT_TRUE(hail);
  EXPECT_EQ(hail->Source, "default");
  EXPECT_FALSE(hail->Binding);
  EXPECT_EQ(hail->SuccessiveCalls, "conditional");
  const EffectiveAction* gear = Find(actions, "gear");
  EXPECT_EQ(gear->SuccessiveCalls, "avoid");
  EXPECT_EQ(gear->Translations.at("de-DE"), "Fahrwerk");
  EXPECT_EQ(gear->Binding->Key, "G");
  EXPECT_EQ(service->GetCategorizedBindings("p").size(), 1u);
  EXPECT_EQ(service->GetFlatBindings("p"), (std::map<std::string, std::string>{{"gear", "Landing gear"}}));
}

TEST_F(BindingServiceTest, WithoutGameDefaultsFileBindingsStillGetTheGamesDescriptions) {
  PublishGame("ship", kGame);
  const std::string f = WriteDefinition("f.yaml", "- id: lights\n  default_key: {key: L}\n"
                                                  "- id: custom\n  default_key: {key: C}\n");
  profiles->Put({.ID = "p", .GameID = "ship", .BindingFiles = {File(f)}});
  std::vector<EffectiveAction> actions = service->GetScopedEffectiveActions("p");
  ASSERT_EQ(actions.size(), 2u);  // hail and gear are absent
  EXPECT_EQ(Find(actions, "lights")->Description, "Lights");
  EXPECT_EQ(Find(actions, "lights")->Source, "file");
  EXPECT_EQ(Find(actions, "lights")->Category, "uncategorized");  // the file's binding says so
  EXPECT_EQ(Find(actions, "custom")->Description, "custom");
}

TEST_F(BindingServiceTest, AFileRebindingADefaultWinsAndBothOriginsAreListed) {
  PublishGame("ship", kGame);
  const std::string f = WriteDefinition("dir/f.yaml",
                                        "- id: gear\n  category: flight\n  default_key: {key: H}\n");
  profiles->Put({.ID = "p", .GameID = "ship", .IncludeGameDefaults = true,
                 .BindingFiles = {File(f, 1, "set")}, });
  ProfileData p = *profiles->GetProfile("p");
  p.ActiveBindingSetID = "set";
  profiles->Put(p);

  const EffectiveAction* gear = nullptr;
  std::vector<EffectiveAction> actions = service->GetScopedEffectiveActions("p");
  gear = Find(actions, "gear");
  ASSERT_TRUE(gear);
  EXPECT_EQ(gear->Source, "file");
  EXPECT_EQ(gear->Binding->Key, "H");
  EXPECT_EQ(gear->BindingSetID, "set");
  EXPECT_EQ(gear->Category, "flight");
  EXPECT_EQ(gear->Description, "Landing gear");

  std::vector<BindingActionOrigin> origins = service->GetBindingActionOrigins("p");
  ASSERT_EQ(origins.size(), 2u);
  EXPECT_EQ(origins[0].Source, "game_defaults");
  EXPECT_EQ(origins[0].Priority, 0);
  EXPECT_FALSE(origins[0].Effective);
  EXPECT_TRUE(origins[0].Available);
  EXPECT_EQ(origins[0].FilePath, "");
  EXPECT_EQ(origins[0].SuccessiveCalls, "avoid");
  EXPECT_EQ(origins[1].Source, "file");
  EXPECT_EQ(origins[1].Priority, 1);
  EXPECT_TRUE(origins[1].Effective);
  EXPECT_TRUE(origins[1].Available);
  EXPECT_EQ(origins[1].FileName, "f.yaml");
  EXPECT_EQ(origins[1].Description, "Landing gear");
  EXPECT_EQ(origins[1].Category, "flight");
  EXPECT_EQ(origins[1].Translations.at("de-DE"), "Fahrwerk");

  std::string odd = f;
  std::replace(odd.begin(), odd.end(), '/', '\\');  // normalised back to slashes
  EXPECT_EQ(service->GetBindingFileActions("p", "  " + odd + " ").size(), 1u);
  EXPECT_EQ(service->GetBindingFileActions("p", (dir / "dir/./f.yaml").string()).size(), 1u);
  EXPECT_TRUE(service->GetBindingFileActions("p", " ").empty());
  EXPECT_TRUE(service->GetBindingActionOrigins("unknown").empty());
}

TEST_F(BindingServiceTest, ARemovedCompositeHasNoEffectiveActionButAnUnavailableOrigin) {
  const std::string f = WriteDefinition(
      "f.yaml", "- id: both\n  type: composite\n  actions: [gear, nowhere]\n"
                "- id: gear\n  default_key: {key: G}\n");
  profiles->Put({.ID = "p", .BindingFiles = {File(f)}});
  std::vector<EffectiveAction> actions = service->GetScopedEffectiveActions("p");
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].ID, "gear");
  std::vector<BindingActionOrigin> origins = service->GetBindingActionOrigins("p");
  ASSERT_EQ(origins.size(), 2u);
  EXPECT_EQ(origins[0].ActionID, "both");
  EXPECT_FALSE(origins[0].Available);
  EXPECT_FALSE(origins[0].Effective);
  EXPECT_TRUE(service->GetCategorizedBindings("p").at("gear").Description == "gear");
}

}  // namespace
}  // namespace ombrel::bindings::testing

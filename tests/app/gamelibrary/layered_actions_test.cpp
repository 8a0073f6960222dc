#include "app/gamelibrary/layered_actions.h"

#include <gtest/gtest.h>

#include "bindings/definitions/definition_yaml_reader.h"

namespace ombrel::app {
namespace {

GameDefinitionLayer Layer(std::string content,
                          std::map<std::string, std::vector<std::string>> overrides = {},
                          bool enabled = true) {
  return GameDefinitionLayer{"layer", "Layer", "local", enabled, std::move(content),
                             std::move(overrides)};
}

const char* kBase = R"(schema_version: 1
game: ship
actions:
  - id: gear
    description: Landing gear
    category: Flight
    successiveCalls: avoid
    default_key: {key: G}
  - id: Boost
    type: composite
    actions: [gear, lights]
    inter_action_delay_ms: 500
    description: Boost
    category: Flight
  - id: lights
    description: Lights
    category: Flight
    default_key: {key: L}
)";

bindings::DefaultActionDef Action(const std::string& yaml, const std::string& id) {
  auto doc = bindings::decodeDefinitionYAML(yaml);
  EXPECT_TRUE(doc.has_value()) << doc.error().Message();
  if (doc) {
    for (const auto& a : doc->Actions)
      if (a.ID == id) return a;
  }
  ADD_FAILURE() << "no action " << id << " in\n" << yaml;
  return {};
}

TEST(LayeredActions, OverlayKeepsLowerValuesOverrideListSetsExactlyItsFields) {
  const auto overlay = Layer(
      "schema_version: 1\nactions:\n  - id: gear\n    description: Gear down\n    category: \"\"\n");
  auto merged = mergeAuthoringContents("ship", {overlay, Layer(kBase)});
  ASSERT_TRUE(merged.has_value()) << merged.error().Message();
  auto gear = Action(*merged, "gear");
  EXPECT_EQ(gear.Description, "Gear down");
  EXPECT_EQ(gear.Category, "Flight");
  EXPECT_EQ(gear.SuccessiveCalls, "avoid");

  // Listed: the description is cleared; successiveCalls stays although the document sets it.
  const auto clearing = Layer(
      "schema_version: 1\nactions:\n  - id: gear\n    description: \"\"\n    category: Other\n"
      "    successiveCalls: allow\n",
      {{"gear", {"description"}}});
  merged = mergeAuthoringContents("ship", {clearing, Layer(kBase)});
  ASSERT_TRUE(merged.has_value()) << merged.error().Message();
  gear = Action(*merged, "gear");
  EXPECT_EQ(gear.Description, "");
  EXPECT_EQ(gear.Category, "Flight");
  EXPECT_EQ(gear.SuccessiveCalls, "avoid");

  // An empty list is an overlay.
  merged = mergeAuthoringContents(
      "ship", {Layer("schema_version: 1\nactions:\n  - id: gear\n    description: X\n"
                     "    category: \"\"\n",
                     {{"gear", {}}}),
               Layer(kBase)});
  ASSERT_TRUE(merged.has_value()) << merged.error().Message();
  EXPECT_EQ(Action(*merged, "gear").Category, "Flight");
}

TEST(LayeredActions, KeyBoundAndCompositeReplaceEachOther) {
  const auto upper = Layer(R"(schema_version: 1
actions:
  - id: Boost
    description: ""
    category: ""
    default_key: {key: B}
  - id: lights
    type: composite
    actions: [gear, Boost]
    inter_action_delay_ms: 0
    description: ""
    category: ""
)");
  auto merged = mergeAuthoringContents("ship", {upper, Layer(kBase), Layer("broken", {}, false)});
  ASSERT_TRUE(merged.has_value()) << merged.error().Message();
  const auto boost = Action(*merged, "Boost");
  EXPECT_EQ(boost.Type, "");
  EXPECT_TRUE(boost.Actions.empty());
  EXPECT_FALSE(boost.InterActionDelayMs.has_value());
  EXPECT_TRUE(boost.DefaultKey.has_value());
  const auto lights = Action(*merged, "lights");
  EXPECT_FALSE(lights.DefaultKey.has_value());
  EXPECT_EQ(lights.InterActionDelayMs, 0);
  // Sorted by bytes (upper case first); nothing removed.
  EXPECT_LT(merged->find("id: Boost"), merged->find("id: gear"));
  EXPECT_LT(merged->find("id: gear"), merged->find("id: lights"));
}

TEST(LayeredActions, Errors) {
  const struct {
    GameDefinitionLayer layer;
    std::string error;
  } cases[] = {
      {Layer(std::string(kBase) + "---\nschema_version: 1\n"), "expected one action document"},
      {Layer("schema_version: 2\nactions: []\n"), "unsupported action schema version"},
      {Layer("schema_version: 1\nactions:\n  - id: \" \"\n    description: d\n    category: c\n"),
       "invalid or duplicate action override ID"},
      {Layer(kBase, {{"missing", {"description"}}}), R"(override for missing action "missing")"},
      {Layer(kBase, {{"gear", {"id"}}}), R"(invalid action override field "id")"},
      {Layer("schema_version: 1\ngame: other\nactions: []\n"),
       R"(action document targets "other", expected "ship")"},
  };
  for (const auto& c : cases) {
    auto merged = mergeAuthoringContents("ship", {c.layer});
    ASSERT_FALSE(merged.has_value()) << c.error;
    EXPECT_EQ(merged.error().Message(), c.error);
  }
  auto empty = mergeAuthoringContents("ship", {Layer("")});
  ASSERT_FALSE(empty.has_value());
  EXPECT_TRUE(base::Is(empty.error(), bindings::kYamlEndOfInput)) << empty.error().Message();
}

}  // namespace
}  // namespace ombrel::app

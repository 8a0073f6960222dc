#include "engine/systemaction/system_action_catalogue.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/formats/json_encoder.h"

namespace ombrel::systemaction {
namespace {

using nlohmann::json;

template <typename T>
std::string Encode(const T& v) {
  base::JsonWriter w;
  WriteJson(w, v);
  return w.Finish().value();
}

std::vector<std::string> Ids(const PromptPayload& p) {
  std::vector<std::string> ids;
  for (const auto& a : p.Available) ids.push_back(a.ActionID);
  return ids;
}

TEST(SystemActionCatalogueTest, AvailabilityFollowsProfileAndVision) {
  const PromptPayload no_profile = BuildPromptPayload(true, false);
  EXPECT_EQ(Ids(no_profile),
            (std::vector<std::string>{"open_settings", "search_settings", "show_app", "hide_app",
                                      "pause", "start_listening", "stop_listening",
                                      "create_profile", "describe_system_actions",
                                      "switch_profile"}));
  ASSERT_EQ(no_profile.Unavailable.size(), 2u);
  EXPECT_EQ(Encode(no_profile.Unavailable[0]),
            R"({"action_id":"switch_binding_set","display_name":"Switch Binding Set",)"
            R"("unavailable_reason":"active profile required"})");
  EXPECT_EQ(no_profile.Unavailable[1].ActionID, "create_watcher");
  EXPECT_EQ(no_profile.Unavailable[1].UnavailableReason, "active profile required");

  const PromptPayload no_vision = BuildPromptPayload(false, true);
  EXPECT_EQ(no_vision.Available.size(), 11u);
  EXPECT_EQ(no_vision.Available.back().ActionID, "switch_binding_set");
  ASSERT_EQ(no_vision.Unavailable.size(), 1u);
  EXPECT_EQ(no_vision.Unavailable[0].ActionID, "create_watcher");
  EXPECT_EQ(no_vision.Unavailable[0].UnavailableReason, "vision unavailable");

  const PromptPayload all = BuildPromptPayload(true, true);
  EXPECT_EQ(all.Available.size(), 12u);
  EXPECT_TRUE(all.Unavailable.empty());
  for (const auto& a : all.Available) EXPECT_EQ(a.ConfirmationPolicy, "immediate") << a.ActionID;
}

TEST(SystemActionCatalogueTest, ArgumentSchemas) {
  const PromptPayload all = BuildPromptPayload(true, true);
  EXPECT_EQ(Encode(all.Available[0]),
            R"({"action_id":"open_settings","display_name":"Open Settings",)"
            R"("description":"Open the Ombrel settings screen.",)"
            R"("arguments_schema":{"additionalProperties":false,"type":"object"},)"
            R"("confirmation_policy":"immediate"})");
  EXPECT_EQ(all.Available[1].ArgumentsSchema,
            R"({"additionalProperties":false,"properties":{"query":{"description":)"
            R"("Concise setting search query, not an instruction to change settings.",)"
            R"("maxLength":200,"minLength":1,"type":"string"},"scope":{"description":)"
            R"("Defaults to global. Game requires an active profile and game.",)"
            R"("enum":["global","game"],"type":"string"}},"required":["query"],)"
            R"("type":"object"})");
  EXPECT_EQ(all.Available[9].ArgumentsSchema,
            R"({"additionalProperties":false,"properties":{"profile_name":{"description":)"
            R"("Target profile name.","type":"string"}},"required":["profile_name"],)"
            R"("type":"object"})");
  const json topic = json::parse(all.Available[8].ArgumentsSchema);
  EXPECT_EQ(topic["properties"]["topic"]["type"], "string");
  EXPECT_FALSE(topic.contains("required"));
  const json watcher = json::parse(all.Available[11].ArgumentsSchema);
  EXPECT_EQ(watcher["required"], json::array({"description"}));
  EXPECT_EQ(json::parse(all.Available[10].ArgumentsSchema)["required"],
            json::array({"binding_set_name"}));
}

TEST(SettingsSearchArgumentsTest, Validation) {
  auto parsed = ParseSettingsSearchArguments(json{{"query", "  mic gain "}});
  EXPECT_TRUE(parsed.Valid);
  EXPECT_EQ(parsed.Query, "mic gain");
  EXPECT_EQ(parsed.Scope, "global");
  auto game = ParseSettingsSearchArguments(json{{"query", "wake word"}, {"scope", "game"}});
  EXPECT_TRUE(game.Valid);
  EXPECT_EQ(game.Scope, "game");
  EXPECT_TRUE(ParseSettingsSearchArguments(json{{"query", std::string(200, 'x')}}).Valid);
  const std::string padded = " " + std::string(200, 'x') + " ";
  EXPECT_TRUE(ParseSettingsSearchArguments(json{{"query", padded}}).Valid);

  const json kInvalid[] = {
      json{{"query", "x"}, {"extra", 1}},
      json{{"query", 5}},
      json{{"query", std::string(201, 'x')}},
      json{{"query", "   "}},
      json{{"query", "x"}, {"scope", "Game"}},
      json{{"query", "x"}, {"scope", nullptr}},
      json{{"scope", "global"}},
      json::object(),
      json::array({"query"}),
      json{{"query", "bad \xff byte"}},
  };
  for (const json& args : kInvalid) {
    auto got = ParseSettingsSearchArguments(args);
    EXPECT_FALSE(got.Valid) << args.dump(-1, ' ', false, json::error_handler_t::replace);
    EXPECT_EQ(got.Query, "");
    EXPECT_EQ(got.Scope, "");
  }
  // 200 code points of two bytes each are within the limit.
  std::string wide;
  for (int i = 0; i < 200; ++i) wide += "\u00e9";
  EXPECT_TRUE(ParseSettingsSearchArguments(json{{"query", wide}}).Valid);
  EXPECT_FALSE(ParseSettingsSearchArguments(json{{"query", wide + "\u00e9"}}).Valid);
}

}  // namespace
}  // namespace ombrel::systemaction

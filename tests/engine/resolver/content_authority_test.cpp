#include "engine/resolver/content_authority.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace ombrel::resolver {
namespace {

TEST(CloneContentBindingsTest, CopiesThroughJson) {
  EXPECT_FALSE(cloneContentBindings(std::nullopt).has_value());
  EXPECT_TRUE(cloneContentBindings(gateway::JsonValueMap{})->empty());

  const gateway::JsonValueMap bindings{
      {"fire", R"({"type":"keyboard","key":"SPACE","hold":500,"ratio":0.25})"},
      {"big", "12345678901234567890"},
      {"list", R"([1, "<x>", null, {"b":1,"a":true}])"},
  };
  auto copy = cloneContentBindings(bindings);
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(copy->at("fire"), R"({"hold":500,"key":"SPACE","ratio":0.25,"type":"keyboard"})");
  EXPECT_EQ(copy->at("big"), "12345678901234567000");
  EXPECT_EQ(copy->at("list"), R"([1,"\u003cx\u003e",null,{"a":true,"b":1}])");
}

TEST(CloneContentBindingsTest, ValueThatIsNotJsonStops) {
  EXPECT_THROW(cloneContentBindings(gateway::JsonValueMap{{"fire", "{"}}), std::logic_error);
}

TEST(CorrectionContentContextTest, OnlyForTheLoadedProfileAndPolicy) {
  ContextHashInput input;
  input.ProfileID = "p1";
  input.GameID = "local-x";
  input.GameContent = gateway::ResolveContent{"local", "", "", "d", gateway::Pack{.Name = "X"}};
  input.ContentBindings = gateway::JsonValueMap{{"fire", R"({"key":"SPACE"})"}};

  auto request = correctionContentContext(input, "p1", "lp1_in", "p1", "lp1_in");
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->GameID, "local-x");
  ASSERT_TRUE(request->GameContent.has_value());
  EXPECT_EQ(gateway::ContentIdentity(request->GameContent),
            gateway::ContentIdentity(input.GameContent));
  EXPECT_EQ(request->Bindings.at("fire"), R"({"key":"SPACE"})");
  EXPECT_EQ(request->SpeechLocale, "");
  EXPECT_EQ(request->InputContextID, "");

  EXPECT_FALSE(correctionContentContext(input, "p1", "lp1_in", "p2", "lp1_in"));
  EXPECT_FALSE(correctionContentContext(input, "p1", "lp1_in", "p1", "LP1_IN"));
  EXPECT_FALSE(correctionContentContext(input, "p1", "lp1_in", " p1", "lp1_in"));

  // Without content nothing is attached but the game.
  ContextHashInput shipped;
  shipped.GameID = "elite";
  auto plain = correctionContentContext(shipped, "p", "", "p", "");
  ASSERT_TRUE(plain.has_value());
  EXPECT_FALSE(plain->GameContent.has_value());
  EXPECT_TRUE(plain->Bindings.empty());
}

}  // namespace
}  // namespace ombrel::resolver

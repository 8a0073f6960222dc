#include "engine/gateway/records/envelope.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/formats/json_encoder.h"

#include "engine/gateway/records/content.h"
#include "gamepack/every_field_content.h"

namespace ombrel::gateway {
namespace {

ResolveContent ContentWithDescription(std::string description) {
  ResolveContent c;
  c.Source = "local";
  c.Pack.Name = "Pack";
  c.Pack.Description = std::move(description);
  return c;
}

size_t EncodedSize(const ResolveRequest& r) { return MarshalCanonical(r)->size(); }

TEST(ContentEnvelope, LimitIsExactAndNamesTheLengths) {
  ResolveRequest req{.Transcript = "x"};
  req.GameContent = ContentWithDescription("");
  size_t base_size = EncodedSize(req);
  req.GameContent->Pack.Description.assign(kContentEnvelopeLimit - base_size, 'a');
  ASSERT_EQ(EncodedSize(req), kContentEnvelopeLimit);
  EXPECT_TRUE(marshalGatewayEnvelope(req));
  req.GameContent->Pack.Description.push_back('a');
  auto r = marshalGatewayEnvelope(req);
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), ErrContentEnvelopeTooLarge()));
  EXPECT_EQ(r.error().Message(),
            "game content request exceeds envelope limit (2097153 bytes; maximum 2097152)");
  // The same size without content is sent: only content bodies are limited.
  SystemRequest sys{.Transcript = std::string(kContentEnvelopeLimit + 10, 'a')};
  EXPECT_TRUE(marshalGatewayEnvelope(sys));
}

TEST(ContentEnvelope, EnrichmentHasTheLargerLimit) {
  ResolveEnrichmentRequest req;
  req.GameContent = ContentWithDescription(std::string(kContentEnvelopeLimit, 'a'));
  EXPECT_TRUE(marshalGatewayEnvelope(req));
  req.GameContent->Pack.Description.assign(kEnrichmentEnvelopeLimit, 'a');
  EXPECT_FALSE(marshalGatewayEnvelope(req));
}

TEST(ContentEnvelope, EscapingDependsOnContent) {
  ResolveRequest with{.Transcript = "a<b & c\u2028"};
  with.GameContent = ContentWithDescription("<b>");
  std::string enveloped = *marshalGatewayEnvelope(with);
  EXPECT_NE(enveloped.find(R"("description":"<b>")"), std::string::npos);
  EXPECT_NE(enveloped.find("a<b & c\u2028"), std::string::npos);
  ResolveRequest without{.Transcript = "a<b & c"};
  std::string plain = *marshalGatewayEnvelope(without);
  EXPECT_NE(plain.find(R"(a\u003cb \u0026 c)"), std::string::npos);
  // An escaped backslash before "u003c" is text, not an escape.
  EXPECT_EQ(CanonicalFromStandard(R"("\\u003c")"), R"("\\u003c")");
}

TEST(ContentEnvelope, RequestBodyKeysAndOmissions) {
  ResolveRequest req{.ClarificationID = "c1", .ClarificationAnswer = "yes", .Transcript = ""};
  EXPECT_EQ(*marshalGatewayEnvelope(req),
            R"({"transcript":"","profile_id":"","allow_unverified_actions":false})");
}

TEST(StreamingEnvelope, RequestPositionDependsOnContent) {
  ResolveRequest plain{.Transcript = "t"};
  auto a = marshalStreamingEnvelope(1, "submit", "r1", &plain, "c", "");
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->starts_with(R"({"protocol_version":1,"type":"submit","request_id":"r1","request":{)"));
  ResolveRequest with = plain;
  with.GameContent = ContentWithDescription("<x>");
  auto b = marshalStreamingEnvelope(1, "submit", "r1", &with, "c", "");
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->starts_with(
      R"({"protocol_version":1,"type":"submit","request_id":"r1","clarification_id":"c","request":{)"));
  EXPECT_TRUE(b->ends_with("}}"));
  EXPECT_NE(b->find("<x>"), std::string::npos);
}

TEST(ContentIdentity, StableAndIndependentOfClones) {
  EXPECT_EQ(ContentIdentity(nullptr), "");
  ResolveContent c = ContentWithDescription("d");
  c.Pack.Terminology.push_back({"gear", "landing gear"});
  bindings::DefaultActionDef action{.ID = "a", .Type = "composite", .Actions = {"b"}};
  action.Translations["fr"] = "train";
  action.DefaultKey = bindings::DefaultKeyBinding{.Key = "G", .Modifiers = {"ctrl"}};
  c.Pack.Definition.Actions.push_back(action);
  std::string id = ContentIdentity(&c);
  EXPECT_EQ(id.size(), 64u);
  auto clone = CloneContent(&c);
  ASSERT_TRUE(clone);
  EXPECT_EQ(ContentIdentity(clone), id);
  clone->Pack.Terminology[0].Meaning = "x";
  clone->Pack.Definition.Actions[0].Actions.push_back("c");
  clone->Pack.Definition.Actions[0].Translations["de"] = "x";
  clone->Pack.Definition.Actions[0].DefaultKey->Modifiers.push_back("alt");
  EXPECT_EQ(ContentIdentity(&c), id);
  EXPECT_NE(ContentIdentity(clone), id);
}

TEST(CacheIdentity, GameIDAloneOrWithContentHash) {
  ResolvePolicyRequest req{.GameID = "local-x", .SpeechLocale = "fr-FR"};
  EXPECT_EQ(req.CacheIdentity(), "local-x");
  req.GameContent = ContentWithDescription("d");
  std::string with = req.CacheIdentity();
  ASSERT_EQ(with.size(), std::string("local-x:").size() + 64);
  EXPECT_TRUE(with.starts_with("local-x:"));
  req.SpeechLocale = "de-DE";
  EXPECT_EQ(req.CacheIdentity(), with);
  req.Bindings["a"] = R"({"key":"G"})";
  EXPECT_NE(req.CacheIdentity(), with);
}

std::string EncodedContent(const ResolveContent& c) {
  base::JsonWriter w;
  WriteJson(w, c);
  return *w.Finish();
}

// The gateway sends the game library's own form of the content (integers for button and
// device, description and category always written, empty game and game version left out).
TEST(ContentJson, EveryFieldKeepsItsKeyOrderAndOmission) {
  const ResolveContent c = testing::EveryFieldContent("g", "B");
  const std::string want =
      R"({"source":"community","packageId":"pkg","digest":"d1","pack":{"schemaVersion":1,)"
      R"("name":"P","targetGame":"","gameVersion":"","description":"","playerActivity":"",)"
      R"("terminology":[{"term":"gear","meaning":"landing gear"}],"suggestedWakeWord":"",)"
      R"("defaultConfirmActions":["eject"],"definition":{"schema_version":2,"game":"g",)"
      R"("game_version":"1.0","actions":[{"id":"a","type":"composite","actions":["b","c"],)"
      R"("inter_action_delay_ms":0,"translations":{"de":"Fahrwerk","fr":"train"},)"
      R"("description":"desc","category":"cat","successiveCalls":"cycle",)"
      R"("default_key":{"key":"G","modifiers":["ctrl"],"type":"vjoy","button":3,)"
      R"("device_id":2,"axis":"x","activation_mode":"press","hold_duration":0,)"
      R"("double_tap":true}},{"id":"b","description":"","category":"","default_key":{"key":"B"}}]}}})";
  EXPECT_EQ(EncodedContent(c), want);
  EXPECT_EQ(*gamepack::MarshalCanonical(c), want);

  ResolveContent back;
  ASSERT_FALSE(ReadJson(nlohmann::json::parse(want), back));
  EXPECT_EQ(back, c);
}

TEST(ContentJson, ReadRefusesWrongTypesAndNonObjects) {
  ResolveContent c;
  EXPECT_TRUE(ReadJson(nlohmann::json::parse("[]"), c));
  EXPECT_TRUE(ReadJson(nlohmann::json::parse(R"({"pack":{"terminology":[{"term":1}]}})"), c));
  EXPECT_TRUE(ReadJson(
      nlohmann::json::parse(R"({"pack":{"definition":{"actions":[{"default_key":{"hold_duration":"1"}}]}}})"),
      c));
  EXPECT_FALSE(ReadJson(nlohmann::json::parse(R"({"source":null,"pack":{"terminology":[null]}})"), c));
  ASSERT_EQ(c.Pack.Terminology.size(), 1u);
  EXPECT_EQ(c.Pack.Terminology[0].Term, "");
}

}  // namespace
}  // namespace ombrel::gateway

#include "engine/resolver/cachefile/cache_records.h"

#include <gtest/gtest.h>

#include "base/formats/json_raw.h"
#include "engine/resolver/cachefile/json_outline.h"

namespace ombrel::resolver {
namespace {

constexpr const char* kZero = "0001-01-01T00:00:00Z";

base::Time At(const char* rfc3339) { return *base::ParseRFC3339(rfc3339); }

std::string Encode(const CacheFile& f) {
  auto bytes = EncodeCacheFile(f);
  EXPECT_TRUE(bytes.has_value()) << bytes.error().Message();
  return bytes.value_or("");
}

CacheEntry FullEntry() {
  CacheEntry e;
  e.EntryID = "starter-1";
  e.Phrase = "Fire <all> & go";
  e.Action = "fire_all";
  e.ActionType = "composite_action";
  e.Composite = engine::CompositeDefinition{{"fire_primary", "fire_secondary"}, 150};
  e.CompositeFingerprint = "cf";
  e.Source = "starter_generated";
  e.EntryKind = "duration_template";
  e.AliasGroup = "fire all";
  e.StateSig = "sig";
  e.BindingSetID = "set-a";
  e.Confidence = 0.85;
  e.DurationMs = 2000;
  e.VariableTemplate = "fire all for {duration}";
  e.VariableTemplateVersion = 1;
  e.VariableDurationMinMs = 80;
  e.VariableDurationMaxMs = 30000;
  e.Keywords = {"fire", "all"};
  e.MaxGap = 1;
  e.StrictOrder = true;
  e.BeforeActionID = "arm";
  e.BeforePhrase = "arm weapons";
  e.BeforeSource = "manual";
  e.Contextual = true;
  e.TTSText = "Firing.";
  e.GenericTTSText = "Done.";
  e.SpeechLocale = "de-DE";
  e.ResponseLocale = "en-US";
  e.InputPolicyID = "lp1_in";
  e.OutputPolicyID = "lp1_out";
  e.ProducerPolicyID = "lp1_prod";
  e.HitCount = 3;
  e.LastHitAt = At("2024-05-06T07:08:09.123456789+02:00");
  e.CreatedAt = At("2024-01-02T03:04:05Z");
  e.UpdatedAt = At("2024-01-02T03:04:05.5Z");
  e.ExpiresAt = At("2024-02-01T00:00:00Z");
  e.ProfileID = "p1";
  e.SemanticGameFingerprint = "sg";
  e.ActionSchemaFingerprint = "as";
  e.TranslationFingerprint = "tr";
  e.BindingScopeFingerprint = "bs";
  e.GenerationVersion = "g2";
  e.PromptVersion = "p3";
  e.PromotionState = "provisional";
  e.Stale = true;
  return e;
}

constexpr const char* kFullEntryJson =
    R"({"entry_id":"starter-1","phrase":"Fire \u003call\u003e \u0026 go","action":"fire_all",)"
    R"("action_type":"composite_action",)"
    R"("composite":{"actions":["fire_primary","fire_secondary"],"inter_action_delay_ms":150},)"
    R"("composite_fingerprint":"cf","source":"starter_generated","entry_kind":"duration_template",)"
    R"("alias_group":"fire all","state_sig":"sig","bindingSetId":"set-a","confidence":0.85,)"
    R"("duration_ms":2000,"variable_template":"fire all for {duration}",)"
    R"("variable_template_version":1,"variable_duration_min_ms":80,)"
    R"("variable_duration_max_ms":30000,"keywords":["fire","all"],"max_gap":1,)"
    R"("strict_order":true,"before_action_id":"arm","before_phrase":"arm weapons",)"
    R"("before_source":"manual","contextual":true,"tts_text":"Firing.",)"
    R"("generic_tts_text":"Done.","speech_locale":"de-DE","response_locale":"en-US",)"
    R"("input_policy_id":"lp1_in","output_policy_id":"lp1_out","producer_policy_id":"lp1_prod",)"
    R"("hit_count":3,"last_hit_at":"2024-05-06T07:08:09.123456789+02:00",)"
    R"("created_at":"2024-01-02T03:04:05Z","updated_at":"2024-01-02T03:04:05.5Z",)"
    R"("expires_at":"2024-02-01T00:00:00Z","profile_id":"p1",)"
    R"("semantic_game_fingerprint":"sg","action_schema_fingerprint":"as",)"
    R"("translation_fingerprint":"tr","binding_scope_fingerprint":"bs",)"
    R"("generation_version":"g2","prompt_version":"p3","promotion_state":"provisional",)"
    R"("stale":true})";

constexpr const char* kFullStarterJson =
    R"({"profile_id":"p1","status":"ready","guide_entry_id":"guide","generated_at":)"
    R"("2024-01-01T10:00:00Z","expires_at":"2024-01-08T10:00:00Z",)"
    R"("semantic_game_fingerprint":"sg","action_schema_fingerprint":"as",)"
    R"("binding_scope_fingerprint":"bs","generation_version":"g2","prompt_version":"p3",)"
    R"("input_policy_id":"in","output_policy_id":"out","producer_policy_id":"prod",)"
    R"("classifier_used":true,"rejected":{"duplicate":2,"unsafe":1}})";

CacheFile FullFile() {
  CacheFile f;
  f.Version = 2;
  f.ContextHash = "abc";
  f.SemanticScopeVersion = 1;
  f.SemanticGameID = "elite";
  f.NeedsRebuild = true;
  f.Entries = {FullEntry(), CacheEntry{}};
  StarterGenerationState s;
  s.ProfileID = "p1";
  s.Status = "ready";
  s.GuideEntryID = "guide";
  s.GeneratedAt = At("2024-01-01T10:00:00Z");
  s.ExpiresAt = At("2024-01-08T10:00:00Z");
  s.SemanticGameFingerprint = "sg";
  s.ActionSchemaFingerprint = "as";
  s.BindingScopeFingerprint = "bs";
  s.GenerationVersion = "g2";
  s.PromptVersion = "p3";
  s.InputPolicyID = "in";
  s.OutputPolicyID = "out";
  s.ProducerPolicyID = "prod";
  s.ClassifierUsed = true;
  s.Rejected = {{"unsafe", 1}, {"duplicate", 2}};
  f.StarterGeneration = s;
  return f;
}

std::string MinimalEntryJson() {
  return std::string(R"({"phrase":"","action":"","action_type":"","confidence":0,"hit_count":0,)") +
         R"("last_hit_at":")" + kZero + R"(","created_at":")" + kZero + R"(","updated_at":")" +
         kZero + R"(","expires_at":")" + kZero + R"("})";
}

std::string FullFileJson() {
  return std::string(R"({"version":2,"context_hash":"abc","semantic_scope_version":1,)") +
         R"("semantic_game_id":"elite","needs_rebuild":true,"entries":[)" + kFullEntryJson +
         "," + MinimalEntryJson() + R"(],"starter_generation":)" + kFullStarterJson + "}";
}

TEST(CacheRecordsTest, GoldenBytesOfEveryField) { EXPECT_EQ(Encode(FullFile()), FullFileJson()); }

TEST(CacheRecordsTest, EmptyValuesLeaveOutTheirKeys) {
  EXPECT_EQ(Encode(CacheFile{}), R"({"version":0,"context_hash":"","entries":[]})");

  CacheFile f;
  f.Entries.emplace_back();
  StarterGenerationState s;
  f.StarterGeneration = s;
  EXPECT_EQ(Encode(f),
            std::string(R"({"version":0,"context_hash":"","entries":[)") + MinimalEntryJson() +
                R"(],"starter_generation":{"profile_id":"","status":"","generated_at":")" +
                kZero + R"(","expires_at":")" + kZero +
                R"(","semantic_game_fingerprint":"","action_schema_fingerprint":"",)"
                R"("binding_scope_fingerprint":"","generation_version":"","prompt_version":"",)"
                R"("input_policy_id":"","output_policy_id":"","producer_policy_id":""}})");

  // A composite without a delay leaves the delay out, not the actions.
  CacheFile c;
  c.Entries.emplace_back().Composite = engine::CompositeDefinition{{}, std::nullopt};
  EXPECT_NE(Encode(c).find(R"("composite":{"actions":[]},)"), std::string::npos);
  c.Entries[0].Composite->InterActionDelayMs = 0;  // an explicit 0 stays
  EXPECT_NE(Encode(c).find(R"("composite":{"actions":[],"inter_action_delay_ms":0},)"),
            std::string::npos);
}

TEST(CacheRecordsTest, DecodeReadsBackWhatWasWritten) {
  const std::string golden = FullFileJson();
  auto decoded = DecodeCacheFile(golden);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().Message();
  EXPECT_EQ(Encode(*decoded), golden);

  const CacheEntry& e = decoded->Entries.at(0);
  EXPECT_EQ(e.Phrase, "Fire <all> & go");
  ASSERT_TRUE(e.Composite.has_value());
  EXPECT_EQ(e.Composite->InterActionDelayMs, 150);
  EXPECT_EQ(e.LastHitAt.OffsetMinutes(), 120);
  EXPECT_TRUE(decoded->Entries.at(1).ExpiresAt.IsZero());
  EXPECT_FALSE(decoded->Entries.at(1).Composite.has_value());
  EXPECT_EQ(decoded->StarterGeneration->Rejected.at("duplicate"), 2);
}

TEST(CacheRecordsTest, DecodeToleratesAbsentKeysNullsAndUnknownKeys) {
  auto f = DecodeCacheFile(R"({"entries":[{"phrase":"open map","action":"map",)"
                           R"("composite":null,"keywords":null,"created_at":null,)"
                           R"("future_key":{"x":[1,2]}},null],"starter_generation":null})");
  ASSERT_TRUE(f.has_value()) << f.error().Message();
  EXPECT_EQ(f->Version, 0);
  EXPECT_FALSE(f->StarterGeneration.has_value());
  ASSERT_EQ(f->Entries.size(), 2u);
  EXPECT_EQ(f->Entries[0].Phrase, "open map");
  EXPECT_FALSE(f->Entries[0].Composite.has_value());
  EXPECT_TRUE(f->Entries[0].CreatedAt.IsZero());
  EXPECT_EQ(f->Entries[1].Phrase, "");

  for (const char* empty : {"{}", R"({"entries":[]})", R"({"entries":null})", "null"}) {
    auto g = DecodeCacheFile(empty);
    ASSERT_TRUE(g.has_value()) << empty;
    EXPECT_TRUE(g->Entries.empty()) << empty;
    EXPECT_FALSE(g->StarterGeneration.has_value()) << empty;
  }
}

TEST(CacheRecordsTest, DecodeRefusesWrongTypes) {
  const char* kBad[] = {
      "",
      "{",
      "[]",
      R"({"version":"2"})",
      R"({"version":2.5})",
      R"({"version":9223372036854775808})",
      R"({"context_hash":1})",
      R"({"needs_rebuild":"true"})",
      R"({"entries":{}})",
      R"({"entries":["x"]})",
      R"({"entries":[{"phrase":5}]})",
      R"({"entries":[{"hit_count":1.5}]})",
      R"({"entries":[{"confidence":"high"}]})",
      R"({"entries":[{"keywords":"fire"}]})",
      R"({"entries":[{"keywords":[1]}]})",
      R"({"entries":[{"created_at":"yesterday"}]})",
      R"({"entries":[{"created_at":5}]})",
      R"({"entries":[{"composite":["a","b"]}]})",
      R"({"entries":[{"composite":{"inter_action_delay_ms":"300"}}]})",
      R"({"starter_generation":[]})",
      R"({"starter_generation":{"rejected":{"dup":"1"}}})",
  };
  for (const char* text : kBad) {
    auto f = DecodeCacheFile(text);
    EXPECT_FALSE(f.has_value()) << text;
    if (!f) {
      EXPECT_EQ(f.error().Message().rfind("decode cache file: ", 0), 0u) << text;
    }
  }
}

// A refusal names the member's whole path, for times and counts as for any other member.
TEST(CacheRecordsTest, RefusalsNameThePath) {
  struct Case {
    const char* json;
    const char* err;
  } cases[] = {
      {R"({"entries":[{},{"created_at":5}]})",
       R"(decode cache file: cannot read JSON field "entries[1].created_at": expected a string, got number)"},
      {R"({"starter_generation":{"rejected":{"dup":"1"}}})",
       R"(decode cache file: cannot read JSON field "starter_generation.rejected.dup": expected an integer, got string)"},
      {R"({"starter_generation":{"rejected":[]}})",
       R"(decode cache file: cannot read JSON field "starter_generation.rejected": expected an object, got array)"},
      {R"({"entries":[{"composite":{"actions":[1]}}]})",
       R"(decode cache file: cannot read JSON field "entries[0].composite.actions[0]": expected a string, got number)"},
  };
  for (const auto& c : cases) {
    auto f = DecodeCacheFile(c.json);
    ASSERT_FALSE(f.has_value()) << c.json;
    EXPECT_EQ(f.error().Message(), c.err);
  }
  auto bad_time = DecodeCacheFile(R"({"entries":[{"created_at":"yesterday"}]})");
  ASSERT_FALSE(bad_time.has_value());
  EXPECT_TRUE(bad_time.error().Message().starts_with(
      R"(decode cache file: cannot read JSON field "entries[0].created_at": )"))
      << bad_time.error().Message();
  // Null counts read as none, as every other null element does.
  auto f = DecodeCacheFile(R"({"starter_generation":{"rejected":{"dup":null,"weak":2}}})");
  ASSERT_TRUE(f.has_value()) << f.error().Message();
  EXPECT_EQ(f->StarterGeneration->Rejected, (std::map<std::string, int64_t>{{"dup", 0}, {"weak", 2}}));
}

TEST(CacheOwnerScopeTest, TrimsAndRefusesBlankIDs) {
  auto scope = NewCacheOwnerScope("  acct ", "\tprofile\n");
  ASSERT_TRUE(scope.has_value());
  EXPECT_EQ(scope->accountID, "acct");
  EXPECT_EQ(scope->profileID, "profile");
  EXPECT_EQ(scope->mapKey(), std::string("acct\0profile", 12));

  EXPECT_EQ(NewCacheOwnerScope(" ", " ").error().Message(), "cache account ID required");
  EXPECT_EQ(NewCacheOwnerScope("a", " ").error().Message(), "cache profile ID required");

  EXPECT_TRUE((CacheOwnerScope{" a ", "p"}.valid()));
  EXPECT_FALSE((CacheOwnerScope{"a", " \t"}.valid()));
  EXPECT_FALSE((CacheOwnerScope{"", "p"}.valid()));
}

}  // namespace
}  // namespace ombrel::resolver

namespace ombrel::resolver {
namespace {

// A large file decodes its entries on several threads; the result, and any error, must be the
// whole-document reader's exactly.
TEST(CacheFileDecodeTest, ALargeFileDecodesAsTheWholeDocumentReader) {
  CacheFile file;
  file.Version = 3;
  file.ContextHash = "ctx";
  file.NeedsRebuild = true;
  for (int i = 0; i < 4000; ++i) {
    CacheEntry e;
    if (i % 2) e.EntryID = "e" + std::to_string(i);
    e.Phrase = "boost the \xc3\xa9nergie " + std::to_string(i) + " \"quoted\" \\ <tag> \xe2\x80\xa8";
    e.Action = "act_" + std::to_string(i % 97);
    e.ActionType = i % 3 ? "single_action" : "keyboard";
    e.Source = "learned";
    e.Keywords = {"boost", std::to_string(i)};
    e.Confidence = 0.5 + (i % 50) / 100.0;
    e.DurationMs = i;
    file.Entries.push_back(std::move(e));
  }
  const std::string bytes = EncodeCacheFile(file).value();
  ASSERT_GE(bytes.size(), 1u << 20);  // large enough for the parallel way
  auto parallel = DecodeCacheFile(bytes);
  auto whole = DecodeCacheFileWhole(bytes);
  ASSERT_TRUE(parallel && whole);
  EXPECT_EQ(EncodeCacheFile(*parallel).value(), EncodeCacheFile(*whole).value());
  EXPECT_EQ(EncodeCacheFile(*parallel).value(), bytes);
  // The texts that repeat share one block between neighbouring entries (one decoder's table);
  // the phrases are each their own.
  const std::vector<CacheEntry>& decoded = parallel->Entries;
  EXPECT_TRUE(decoded[0].Source.SharesBlockWith(decoded[1].Source));
  EXPECT_TRUE(decoded[1].ActionType.SharesBlockWith(decoded[2].ActionType));
  EXPECT_TRUE(decoded[0].Action.SharesBlockWith(decoded[97].Action));
  EXPECT_FALSE(decoded[0].Phrase.SharesBlockWith(decoded[1].Phrase));

  // Damage anywhere gives the whole-document reader's own error.
  struct Damage {
    const char* name;
    std::string text;
  };
  std::string wrongType = bytes;
  wrongType.replace(wrongType.find("\"duration_ms\":3999"), 18, "\"duration_ms\":\"x\"");
  std::string twoLists = bytes;
  twoLists.insert(1, "\"entries\":[],");
  std::string truncated = bytes.substr(0, bytes.size() - 10);
  std::string loneSurrogate = bytes;
  loneSurrogate.replace(loneSurrogate.find("boost the "), 5, "\\ud800");
  // Damage in the middle of the list, where a part walked on its own thread begins or ends.
  auto damaged = [&](std::string_view at, std::string_view with) {
    std::string text = bytes;
    text.replace(text.find(at), at.size(), with);
    return text;
  };
  const Damage damages[] = {
      {"a wrong type in the last entry", wrongType},
      {"a repeated list", twoLists},
      {"a cut file", truncated},
      {"a lone surrogate", loneSurrogate},
      {"a control byte in a middle entry", damaged("nergie 2001 ", "nergie 2001\x01")},
      {"a bad number in a middle entry", damaged("\"duration_ms\":2500", "\"duration_ms\":25.")},
      {"a doubled comma between middle entries", damaged(R"(},{"entry_id":"e2001")", R"(},,{"entry_id":"e2001")")},
      {"no comma between middle entries", damaged(R"(},{"entry_id":"e3001")", R"(}{"entry_id":"e3001")")},
      {"a middle entry cut short", damaged(R"(},{"entry_id":"e1501")", R"(,{"entry_id":"e1501")")},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    auto a = DecodeCacheFile(d.text);
    auto b = DecodeCacheFileWhole(d.text);
    ASSERT_EQ(a.has_value(), b.has_value());
    if (!a) {
      EXPECT_EQ(a.error().Message(), b.error().Message());
    } else {
      EXPECT_EQ(EncodeCacheFile(*a).value(), EncodeCacheFile(*b).value());
    }
  }
}

}  // namespace
}  // namespace ombrel::resolver

namespace ombrel::resolver {
namespace {

// The outline of a large list in parts side by side must be the walk in order's on valid text,
// wherever the parts' starting text is found: between the entries, inside one, after the list.
TEST(JsonOutlineTest, PartsWalkedSideBySideGiveTheWalkInOrder) {
  const ElementSync sync{R"(},{"id":)", 2, 4};
  const char* const texts[] = {
      R"({"entries":[{"id":1},{"id":2},{"id":3},{"id":4},{"id":5},{"id":6},{"id":7},{"id":8}],"n":1})",
      R"({"entries":[ {"id":1} , {"id":2},{"id":3},{"id":4} ,{"id":5},{"id":6} ] })",
      R"({"entries":[{"id":1,"in":[{"a":1},{"id":9},{"id":10}]},{"id":2},{"id":3,"in":[{"b":2},{"id":11}]}]})",
      R"({"entries":[{"x":1},{"x":2},{"x":3}],"later":[{"a":0},{"id":1},{"id":2},{"id":3}]})",
      R"({"entries":[],"later":[{"a":0},{"id":1},{"id":2},{"id":3}]})",
      R"({"entries":[{"id":1}]})",
      R"({"entries":[{"id":"},{\"id\":"},{"id":"},{\"id\":2"},{"id":3},{"id":4}]})",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    ASSERT_FALSE(base::CheckJsonSyntax(text));
    std::vector<std::string_view> walked, split;
    const auto a = OutlineJsonObject(text, "entries", walked);
    const auto b = OutlineJsonObject(text, "entries", split, sync);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(walked, split);
  }
}

}  // namespace
}  // namespace ombrel::resolver

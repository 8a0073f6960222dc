#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/gateway/gateway_error.h"
#include "base/formats/json_encoder.h"
#include "engine/gateway/records/records_json.h"

namespace ombrel::gateway {
namespace {

TEST(LearningPermission, OnlyTheLiteralTrue) {
  struct Case {
    const char* json;
    bool want;
  } cases[] = {{"true", true}, {"false", false}, {"\"true\"", false}, {"1", false}, {"null", false}};
  for (const auto& c : cases) {
    AIResponse r;
    auto j = nlohmann::json::parse(std::string(R"({"learning_allowed":)") + c.json + "}");
    ASSERT_FALSE(ReadJson(j, r)) << c.json;
    EXPECT_EQ(static_cast<bool>(r.LearningAllowed), c.want) << c.json;
  }
}

// Integer members of an answer: whole numbers within the field's range, also written as a
// float without a fraction; anything else is refused, never wrapped or cast out of range.
TEST(Integers, OnlyWholeNumbersThatFit) {
  struct Case {
    const char* json;
    bool ok;
    int64_t want;
  } cases[] = {
      {"2000", true, 2000},
      {"-5", true, -5},
      {"3.0", true, 3},
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775807", true, INT64_MAX},
      {"-9.223372036854775808e18", true, INT64_MIN},
      {"9223372036854775808", false, 0},
      {"18446744073709551615", false, 0},
      {"9.3e18", false, 0},
      {"2e109", false, 0},
      {"-1e300", false, 0},
      {"2.5", false, 0},
  };
  for (const auto& c : cases) {
    NewRule r;
    auto j = nlohmann::json::parse(std::string(R"({"phrase":"boost","max_gap":)") + c.json + "}");
    base::Error err = ReadJson(j, r);
    EXPECT_EQ(!err, c.ok) << c.json;
    if (c.ok) {
      EXPECT_EQ(r.MaxGap, c.want) << c.json;
    } else {
      EXPECT_TRUE(err.Message().starts_with(R"(cannot read JSON field "max_gap": )")) << err.Message();
    }
  }
  // A 32-bit field refuses what only fits in 64 bits rather than keeping its low half.
  GatewayError g;
  EXPECT_TRUE(ReadJson(nlohmann::json::parse(R"({"status_code":4294967696})"), g));
  EXPECT_FALSE(ReadJson(nlohmann::json::parse(R"({"status_code":429})"), g));
  EXPECT_EQ(g.StatusCode, 429);
  // Its own bounds, also as whole floats.
  EXPECT_FALSE(ReadJson(nlohmann::json::parse(R"({"status_code":2147483647.0})"), g));
  EXPECT_EQ(g.StatusCode, INT32_MAX);
  EXPECT_FALSE(ReadJson(nlohmann::json::parse(R"({"status_code":-2147483648.0})"), g));
  EXPECT_EQ(g.StatusCode, INT32_MIN);
  EXPECT_TRUE(ReadJson(nlohmann::json::parse(R"({"status_code":2147483648.0})"), g));
}

// What an answer may hold where: a nested record that is no object reads as empty (peers send
// such), the answer itself must be one, and a refusal names the field's whole path.
TEST(AnswerShape, NestedAndWholeValues) {
  struct Case {
    const char* json;
    const char* err;  // "" when read
  } cases[] = {
      {R"({"type":"command","new_rule":5,"lookup":"x","tts_seed":[1]})", ""},
      {R"({"type":"command","new_rule":null,"commands":{"a":[1,2]}})", ""},
      {R"([1])", "cannot read JSON value: expected an object, got array"},
      {R"({"type":7})", R"(cannot read JSON field "type": expected a string, got number)"},
      {R"({"new_rule":{"phrase":"boost","variable_cache":{"variables":{"duration":{"unit":1}}}}})",
       R"(cannot read JSON field "new_rule.variable_cache.variables.duration.unit": expected a string, got number)"},
      {R"({"lookup":{"sources":[{},null,{"url":false}]}})",
       R"(cannot read JSON field "lookup.sources[2].url": expected a string, got boolean)"},
  };
  for (const auto& c : cases) {
    AIResponse r;
    base::Error err = ReadJson(nlohmann::json::parse(c.json), r);
    EXPECT_EQ(err ? err.Message() : "", c.err) << c.json;
  }
  AIResponse r;
  ASSERT_FALSE(ReadJson(nlohmann::json::parse(R"({"commands":{"a":[1,2]},"new_rule":[]})"), r));
  EXPECT_EQ(r.Commands, R"({"a":[1,2]})");  // the value as sent
  ASSERT_TRUE(r.NewRule);
  EXPECT_TRUE(r.NewRule->Phrase.empty());
}

TEST(PolicySnapshot, Validation) {
  const std::string hex(64, 'a');
  ResolvePolicySnapshot ok{.Version = 1, .InputContextID = "si1_" + hex, .InputPolicyID = "lp1_" + hex,
                           .OutputPolicyID = " lp1_" + hex + " ", .ProducerPolicyIDs = {"lp1_" + hex},
                           .OutputProducerPolicyIDs = {"lp1_" + hex}, .RefreshAfterMs = 3600000};
  EXPECT_TRUE(ValidResolvePolicySnapshot(ok));
  auto bad = [&](auto change) {
    ResolvePolicySnapshot s = ok;
    change(s);
    return !ValidResolvePolicySnapshot(s);
  };
  EXPECT_TRUE(bad([](auto& s) { s.RefreshAfterMs = 0; }));
  EXPECT_TRUE(bad([](auto& s) { s.RefreshAfterMs = 3600001; }));
  EXPECT_TRUE(bad([](auto& s) { s.ProducerPolicyIDs.clear(); }));
  EXPECT_TRUE(bad([&](auto& s) { s.InputPolicyID = "lp1_A" + hex.substr(1); }));
  EXPECT_TRUE(bad([&](auto& s) { s.InputPolicyID = "lp1_" + hex.substr(1); }));
  EXPECT_TRUE(bad([](auto& s) { s.LookupCapability = ResolveLookupCapability{1, "lookup-v2", true}; }));
  EXPECT_TRUE(bad([](auto& s) { s.LookupCapability = ResolveLookupCapability{1, "lookup-v1", false}; }));
  EXPECT_FALSE(bad([](auto& s) { s.LookupCapability = ResolveLookupCapability{1, "lookup-v1", true}; }));
}

TEST(Lookup, HostRules) {
  for (const char* host : {"10.1.2.3", "127.0.0.1", "100.64.0.1", "192.168.1.1", "fc00::1", "::1",
                           "printer.local", "svc.internal", "a.localhost", "intranet"})
    EXPECT_FALSE(publicLookupHostname(host)) << host;
  for (const char* host : {"8.8.8.8", "example.com.", "2001:4860::8888"})
    EXPECT_TRUE(publicLookupHostname(host)) << host;

  LookupResult r{.Answer = "42", .Confidence = 0.5,
                 .Sources = {{"Title", "https://Example.com/a", "example.COM."}},
                 .RetrievedAt = "2024-01-01T00:00:00Z", .ExpiresAt = "2024-01-02T00:00:00Z",
                 .Cache = "miss"};
  EXPECT_TRUE(ValidLookupResult(&r));
  LookupResult same_time = r;
  same_time.ExpiresAt = same_time.RetrievedAt;
  EXPECT_FALSE(ValidLookupResult(&same_time));
  LookupResult upper = r;
  upper.Cache = "MISS";
  EXPECT_FALSE(ValidLookupResult(&upper));
  LookupResult other = r;
  other.Sources[0].Domain = "other.com";
  EXPECT_FALSE(ValidLookupResult(&other));
}

template <typename T>
std::string Encode(const T& v) {
  base::JsonWriter w;
  WriteJson(w, v);
  auto out = w.Finish();
  return out ? *out : "error: " + out.error().Message();
}

// The bytes of the request bodies with every optional member set, and with none: the nested
// records, raw values (an empty one is null) and the members left out when empty.
TEST(RequestBytes, EveryMemberAndNone) {
  ResolveRequest full;
  full.CommandID = "c1";
  full.ClarificationID = "never";
  full.ProtocolVersion = 2;
  full.LookupCapability = 1;
  full.RequestPurpose = "live_command";
  full.Transcript = "fire <now>";
  full.ProfileID = "p1";
  full.ProfileName = "Main";
  full.SessionStartTime = "2026-01-02T03:04:05Z";
  full.WakeWords = {"hey", "ship"};
  full.GameID = "g1";
  full.GameContent = ResolveContent{.Source = "local"};
  full.PersonalityID = "pers";
  full.PersonalityPrompt = "calm";
  full.SpeechLocale = "en-US";
  full.ResponseLocale = "en-GB";
  full.InputContextID = "ic";
  full.InputPolicyID = "ip";
  full.OutputPolicyID = "op";
  full.BindingSetID = "bs";
  full.Bindings = {{"fire", R"({"key":"F"})"}, {"jump", ""}};
  full.ResolutionFacts = ResolutionFacts{
      .Version = 1, .Locale = "en", .Actions = {{"fire", {.ConfirmationRequired = true}}}};
  full.ActiveWindow = "game.exe";
  full.ActionHistory = {{.Phrase = "jump", .Action = "jump", .Source = "cache"}};
  full.PreviousContext = PreviousContext{
      .ActionID = "a", .Phrase = "b", .Source = "c", .ExecutedAt = "d", .ProfileID = "", .BindingSetID = "e"};
  full.SequenceStatus = SequenceStatus{.SequenceName = "s", .StepIndex = 3};
  full.SequencesEnabled = false;
  full.AllowLongerResponses = true;
  full.AllowUnverifiedActions = true;
  full.AddressMeAs = "Captain";
  full.DryRun = true;
  full.TTSProvider = "cloud";

  SystemRequest system;
  system.Transcript = "open settings";
  system.Source = "voice";
  system.AvailableActions = {{.ActionID = "open", .DisplayName = "Open", .Description = "d",
                              .ArgumentsSchema = "", .ConfirmationPolicy = "never"},
                             {.ActionID = "close", .ArgumentsSchema = R"({"type": "object"})"}};
  system.UnavailableActions = {{.ActionID = "x", .DisplayName = "X", .UnavailableReason = "r"}};
  system.RuntimeContext = R"({"b":1, "a":2})";
  system.ReferenceContext = {{"z", "1"}, {"a", "2"}};

  ResolveEnrichmentRequest enrichment;
  enrichment.RequestID = "r";
  enrichment.EnrichmentToken = "t";
  enrichment.ClientContext.ProfileID = "p";
  enrichment.ClientContext.BindingHash = "h";
  enrichment.ClientContext.TTSProvider = "cloud";

  struct Case {
    std::string got;
    const char* want;
  } cases[] = {
      {Encode(full), R"({"command_id":"c1","protocol_version":2,"lookup_capability":1,"request_purpose":"live_command","transcript":"fire \u003cnow\u003e","profile_id":"p1","profile_name":"Main","session_start_time":"2026-01-02T03:04:05Z","wake_words":["hey","ship"],"game_id":"g1","game_content":{"source":"local","pack":{"schemaVersion":0,"name":"","targetGame":"","gameVersion":"","description":"","playerActivity":"","terminology":[],"suggestedWakeWord":"","defaultConfirmActions":[],"definition":{"schema_version":0,"actions":[]}}},"personality_id":"pers","personality_prompt":"calm","speech_locale":"en-US","response_locale":"en-GB","input_context_id":"ic","input_policy_id":"ip","output_policy_id":"op","binding_set_id":"bs","bindings":{"fire":{"key":"F"},"jump":null},"resolution_facts":{"version":1,"locale":"en","actions":{"fire":{"confirmation_required":true,"binding_available":false,"execution_eligible":false}}},"active_window":"game.exe","action_history":[{"phrase":"jump","action":"jump","source":"cache"}],"previous_context":{"action_id":"a","phrase":"b","source":"c","executed_at":"d","binding_set_id":"e"},"sequence_status":{"sequence_name":"s","step_index":3},"sequences_enabled":false,"allow_longer_responses":true,"allow_unverified_actions":true,"address_me_as":"Captain","dry_run":true,"tts_provider":"cloud"})"},
      {Encode(ResolveRequest{}), R"({"transcript":"","profile_id":"","allow_unverified_actions":false})"},
      {Encode(system), R"({"transcript":"open settings","source":"voice","available_actions":[{"action_id":"open","display_name":"Open","description":"d","arguments_schema":null,"confirmation_policy":"never"},{"action_id":"close","display_name":"","description":"","arguments_schema":{"type":"object"},"confirmation_policy":""}],"unavailable_actions":[{"action_id":"x","display_name":"X","unavailable_reason":"r"}],"runtime_context":{"b":1,"a":2},"reference_context":{"a":"2","z":"1"}})"},
      {Encode(SystemRequest{}), R"({"transcript":""})"},
      {Encode(enrichment), R"({"request_id":"r","enrichment_token":"t","input_context_id":"","input_policy_id":"","output_policy_id":"","client_context":{"profile_id":"p","binding_hash":"h","input_context_id":"","input_policy_id":"","output_policy_id":"","tts_provider":"cloud"}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
}  // namespace ombrel::gateway

// Reading back the records that files hold: absent keys and nulls give zero values, values of
// the wrong type are refused with the field's path, and what was written reads back the same.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/records/action_log_entry.h"
#include "engine/records/audio_cache_records.h"
#include "engine/execution/execution_timings.h"
#include "engine/json/json_records.h"
#include "engine/records/vision_records.h"
#include "engine/execution/vjoy_mapping.h"
#include "engine/records/watcher_config.h"

namespace ombrel::engine {
namespace {

template <typename T>
base::Result<T> Decode(const std::string& text) {
  T out{};
  if (base::Error err = ReadJson(nlohmann::json::parse(text), out)) return base::Fail(err);
  return out;
}

// Encoding, decoding and encoding again gives the same bytes.
template <typename T>
void ExpectRoundTrip(const T& v) {
  std::string first = ToJson(v).value();
  auto back = Decode<T>(first);
  ASSERT_TRUE(back.has_value()) << back.error().Message();
  EXPECT_EQ(ToJson(*back).value(), first);
}

TEST(RecordsDecode, VJoyMappingFromAProfile) {
  auto m = Decode<VJoyDeviceMapping>(R"({"gameDeviceId":3,"ombrelDeviceId":1,"mode":"remap"})");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->GameDeviceID, 3);
  EXPECT_EQ(m->OmbrelDeviceID, 1);
  EXPECT_EQ(m->Mode, "remap");
  EXPECT_FALSE(m->HidHide);
}

TEST(RecordsDecode, AbsentKeysAndNullsGiveZeroValues) {
  auto t = Decode<BindingExecutionTimings>(R"({"shortPressMs":null,"longPressMs":1500})");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->InstantPressMs, 0);
  EXPECT_EQ(t->ShortPressMs, 0);
  EXPECT_EQ(t->LongPressMs, 1500);
  EXPECT_TRUE(Decode<BindingExecutionTimings>("null").has_value());

  auto w = Decode<WatcherConfig>(
      R"({"schemaVersion":2,"windowRelativeRegion":null,"detector":null,"unknownKey":[1]})");
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(w->SchemaVersion, 2);
  EXPECT_FALSE(w->WindowRelativeRegion.has_value());
  EXPECT_EQ(w->Detector.Kind, "");
  EXPECT_EQ(w->Region.Width, 0);

  auto e = Decode<ActionLogEntry>(R"({"id":"1","outcome":null,"visual":{"status":"failed"}})");
  ASSERT_TRUE(e.has_value());
  EXPECT_FALSE(e->Outcome.has_value());
  ASSERT_TRUE(e->Visual.has_value());
  EXPECT_EQ(e->Visual->Status, "failed");
}

TEST(RecordsDecode, WrongTypesAreRefusedWithTheFieldPath) {
  struct Case {
    const char* json;
    const char* want;
  };
  const Case watcher_cases[] = {
      {R"([])", "cannot read JSON value: expected an object, got array"},
      {R"({"frequency":"5000"})", "cannot read JSON field \"frequency\": expected an integer, got string"},
      {R"({"frequency":5000.5})", "cannot read JSON field \"frequency\": expected an integer, got number"},
      {R"({"frequency":1e3})", "cannot read JSON field \"frequency\": expected an integer, got number"},
      {R"({"enabled":1})", "cannot read JSON field \"enabled\": expected a boolean, got number"},
      {R"({"name":false})", "cannot read JSON field \"name\": expected a string, got boolean"},
      {R"({"detector":{"changeThresholdPercent":"5"}})",
       "cannot read JSON field \"detector.changeThresholdPercent\": expected a number, got string"},
      {R"({"windowRelativeRegion":{"x":"0"}})",
       "cannot read JSON field \"windowRelativeRegion.x\": expected a number, got string"},
      {R"({"region":[1,2]})", "cannot read JSON field \"region\": expected an object, got array"},
      {R"({"frequency":9223372036854775808})",
       "cannot read JSON field \"frequency\": number 9223372036854775808 overflows"},
  };
  for (const Case& c : watcher_cases) {
    auto got = Decode<WatcherConfig>(c.json);
    ASSERT_FALSE(got.has_value()) << c.json;
    EXPECT_EQ(got.error().Message(), c.want) << c.json;
  }

  const Case entry_cases[] = {
      {R"({"compositeActions":"a"})",
       "cannot read JSON field \"compositeActions\": expected an array, got string"},
      {R"({"compositeActions":["a",2]})",
       "cannot read JSON field \"compositeActions[1]\": expected a string, got number"},
      {R"({"lookup":{"sources":[{"url":"u"},{"url":7}]}})",
       "cannot read JSON field \"lookup.sources[1].url\": expected a string, got number"},
      {R"({"outcome":{"durations":{"executionMs":true}}})",
       "cannot read JSON field \"outcome.durations.executionMs\": expected an integer, got boolean"},
      {R"({"visual":{"watcher":{"region":{"height":"1"}}}})",
       "cannot read JSON field \"visual.watcher.region.height\": expected an integer, got string"},
  };
  for (const Case& c : entry_cases) {
    auto got = Decode<ActionLogEntry>(c.json);
    ASSERT_FALSE(got.has_value()) << c.json;
    EXPECT_EQ(got.error().Message(), c.want) << c.json;
  }
}

TEST(RecordsDecode, AFailedReadLeavesTheTargetUntouched) {
  WatcherConfig w;
  w.Name = "kept";
  EXPECT_TRUE(ReadJson(nlohmann::json::parse(R"({"name":"new","frequency":"x"})"), w));
  EXPECT_EQ(w.Name, "kept");
}

TEST(RecordsDecode, StoredRecordsReadBackAsWritten) {
  WatcherConfig c;
  c.SchemaVersion = 2;
  c.ID = "w";
  c.Name = "N\u00e9 <x>";
  c.Region = {.X = -5, .Y = 6, .Width = 7, .Height = 8};
  c.WindowRelativeRegion = NormalizedRect{.X = 0.125, .Y = 1e-7, .Width = 0.5, .Height = 1};
  c.Result = {.Kind = "alert", .VisualNotification = true, .SpeechMode = "fixed",
              .FixedText = "Look", .BindingSetID = {}, .SystemCommand = {}};
  c.Detector = {.Kind = "basic_area_change", .ChangeThreshold = 33.3, .Intent = {},
                .AllowUsefulFollowUps = false, .RequiresComparison = true};
  c.Frequency = 6000;
  c.AFKTimeoutMinutes = 5;
  c.Enabled = true;
  ExpectRoundTrip(c);

  ActionLogEntry e;
  e.ID = "1";
  e.Phrase = "p";
  e.CompositeActions = {"x", "y"};
  e.Success = true;
  e.LatencyMs = 250;
  e.Lookup = LookupActionLogDetails{.Answer = "a", .Confidence = 0.9,
                                    .Sources = {{.Title = "t", .URL = "u", .Domain = "d"}},
                                    .RetrievedAt = "r", .SourceTime = "s", .ExpiresAt = "e",
                                    .Cache = "hit"};
  e.Outcome = CommandOutcome{.CommandID = "c", .Stage = "execution", .Lane = "remote_ai",
                             .Outcome = "executed", .ErrorCategory = {}, .StarterMatcherKind = {},
                             .Durations = {.PreprocessingMs = 1, .LocalResolverMs = 2,
                                           .NetworkAPIMs = 3, .ConfirmationMs = 4,
                                           .ExecutionMs = 5, .TimeToActionMs = 6,
                                           .FeedbackStartMs = 7}};
  VisualActionLogDetails v;
  v.Mode = "overlay";
  v.Status = "completed";
  v.Attachments = {{.ID = "i", .Label = "Focus context", .Width = 1, .Height = 2}};
  v.Watcher = WatcherActionLogContextFor(c);
  v.Lookup = VisionLookupMetadata{.Status = "ok", .Answer = "a", .Confidence = 0.5,
                                  .Sources = {{.Title = "t", .URL = "u", .Domain = "d"}},
                                  .RetrievedAt = "r", .SourceTime = "s", .ExpiresAt = "e",
                                  .Cache = "c"};
  e.Visual = v;
  ExpectRoundTrip(e);

  ExpectRoundTrip(VJoyDeviceMapping{.GameDeviceID = 2, .OmbrelDeviceID = 1, .Mode = "x",
                                    .HidHide = true});
  ExpectRoundTrip(AudioCacheEntry{.Key = "k", .Text = "t", .Filename = "f.wav", .Size = 10,
                                  .LastAccessed = 1700000000, .VoiceID = "amy",
                                  .VoiceSettingsSignature = "sig", .PersonalityID = "p",
                                  .SpeechLocale = "en-US", .VariantIndex = 2,
                                  .OutputContextID = "oc", .OutputPolicyID = "op",
                                  .ProducerPolicyID = "pp"});
  ExpectRoundTrip(VisionResponse{.Type = "analysis", .Content = "c", .Confidence = 0.25,
                                 .Active = true, .State = "s", .Renotify = true});
}

}  // namespace
}  // namespace ombrel::engine

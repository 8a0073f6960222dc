// Golden bytes of the serialised engine records: key order and every omission rule.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/concurrency/channel.h"
#include "engine/records/action_log_entry.h"
#include "engine/records/audio_device.h"
#include "engine/records/engine_state.h"
#include "engine/execution/execution_timings.h"
#include "engine/records/geometry.h"
#include "engine/json/json_records.h"
#include "engine/records/resolve_result.h"
#include "engine/records/system_chat.h"
#include "engine/records/vision_records.h"
#include "engine/execution/vjoy_mapping.h"
#include "engine/records/watcher_config.h"
#include "engine/records/watcher_state.h"

namespace ombrel::engine {
namespace {

template <typename T>
std::string Encoded(const T& v) {
  auto bytes = ToJson(v);
  EXPECT_TRUE(bytes.has_value()) << bytes.error().Message();
  return bytes.value_or("");
}

TEST(RecordsJson, VoiceEngineStateOmitsOnlyAnEmptyInputWarning) {
  VoiceEngineState s;
  s.State = EngineState::kQuickReactAnnouncing;
  s.AudioLevel = 0.25;
  s.PartialText = "lower the";
  s.FinalText = "lower the gear";
  s.ActiveProfileID = "p1";
  s.ModelsLoaded = true;
  EXPECT_EQ(Encoded(s),
            R"({"state":"quick_react_announcing","audioLevel":0.25,"partialText":"lower the",)"
            R"("finalText":"lower the gear","activeProfileId":"p1","modelsLoaded":true})");
  s.InputWarning = "no_sound";
  EXPECT_EQ(Encoded(s),
            R"({"state":"quick_react_announcing","audioLevel":0.25,"partialText":"lower the",)"
            R"("finalText":"lower the gear","activeProfileId":"p1","modelsLoaded":true,)"
            R"("inputWarning":"no_sound"})");
  EXPECT_EQ(Encoded(VoiceEngineState{}),
            R"({"state":"idle","audioLevel":0,"partialText":"","finalText":"",)"
            R"("activeProfileId":"","modelsLoaded":false})");
}

TEST(RecordsJson, AudioDevice) {
  EXPECT_EQ(Encoded(AudioDevice{.ID = "default", .Name = "Mic <USB>"}),
            R"({"id":"default","name":"Mic \u003cUSB\u003e"})");
}

TEST(RecordsJson, ResolveResultNeverCarriesItsInProcessFields) {
  ResolveResult r;
  r.Matched = true;
  r.Action = "LCTRL+G";
  r.ActionType = "key";
  r.Source = "manual";
  r.TTSText = "Gear down";
  r.Confidence = 1;
  const std::string minimal =
      R"({"matched":true,"action":"LCTRL+G","actionType":"key","source":"manual",)"
      R"("ttsText":"Gear down","confidence":1})";
  EXPECT_EQ(Encoded(r), minimal);

  r.InputKind = "literal";
  r.DeferredTTSText = std::make_shared<DeferredTextQueue>(1);
  r.PrivateCacheSelection = PrivateCacheSelection{.Sequence = 7};
  r.StarterMatcherKind = "exact";
  EXPECT_EQ(Encoded(r), minimal);
}

TEST(RecordsJson, ResolveResultWithEveryOptionalKey) {
  ResolveResult r;
  r.Matched = true;
  r.Action = "gear_and_lights";
  r.ActionType = "composite_action";
  r.Composite = CompositeDefinition{.Actions = {"gear", "lights"}, .InterActionDelayMs = 150};
  r.Source = "learned";
  r.CacheSource = "exact";
  r.CachePhrase = "gear and lights";
  r.CacheEntryID = "e1";
  r.MatchedPhrase = "gear and lights";
  r.ManualMatchAmbiguous = true;
  r.TTSText = "Done";
  r.GenericTTSText = "Done.";
  r.SpeechLocale = "de-DE";
  r.ResponseLocale = "en-US";
  r.InputPolicyID = "in";
  r.OutputPolicyID = "out";
  r.ProducerPolicyID = "prod";
  r.Confidence = 0.875;
  r.DurationMs = 3000;
  EXPECT_EQ(Encoded(r),
            R"({"matched":true,"action":"gear_and_lights","actionType":"composite_action",)"
            R"("composite":{"actions":["gear","lights"],"inter_action_delay_ms":150},)"
            R"("source":"learned","cacheSource":"exact","cachePhrase":"gear and lights",)"
            R"("cacheEntryId":"e1","matchedPhrase":"gear and lights","manualMatchAmbiguous":true,)"
            R"("ttsText":"Done","genericTtsText":"Done.","speechLocale":"de-DE",)"
            R"("responseLocale":"en-US","inputPolicyId":"in","outputPolicyId":"out",)"
            R"("producerPolicyId":"prod","confidence":0.875,"durationMs":3000})");

  // A composite without a delay leaves the delay out.
  r.Composite = CompositeDefinition{.Actions = {"gear", "lights"}, .InterActionDelayMs = {}};
  EXPECT_NE(Encoded(r).find(R"("composite":{"actions":["gear","lights"]},)"), std::string::npos);
}

TEST(RecordsJson, ProfileRecords) {
  EXPECT_EQ(Encoded(VJoyDeviceMapping{.GameDeviceID = 1, .OmbrelDeviceID = 2, .Mode = "remap",
                                      .HidHide = true}),
            R"({"gameDeviceId":1,"ombrelDeviceId":2,"mode":"remap","hidHide":true})");
  EXPECT_EQ(Encoded(BindingExecutionTimings{}),
            R"({"instantPressMs":0,"shortPressMs":0,"longPressMs":0})");
}

TEST(RecordsJson, SystemChatStatusOmittedWhenEmpty) {
  SystemChatSnapshot s{.OwnerID = "o", .Entries = {SystemChatEntry{.ID = "1", .OwnerID = "o",
                                                                  .Role = "user", .Text = "hi",
                                                                  .Source = "voice",
                                                                  .Timestamp = "t"}}};
  EXPECT_EQ(Encoded(s),
            R"({"ownerId":"o","entries":[{"id":"1","ownerId":"o","role":"user","text":"hi",)"
            R"("source":"voice","timestamp":"t"}]})");
}

TEST(RecordsJson, ActionLogEntryWithoutDetails) {
  ActionLogEntry e;
  e.ID = "1700000000000000000";
  e.Timestamp = "2024-01-02T03:04:05+01:00";
  e.Phrase = "gear";
  e.ResolvedAction = "noop";
  e.Source = "manual";
  // Success and latency are written even when false and 0; the details are left out.
  EXPECT_EQ(Encoded(e),
            R"({"id":"1700000000000000000","timestamp":"2024-01-02T03:04:05+01:00",)"
            R"("phrase":"gear","resolvedAction":"noop","source":"manual","success":false,)"
            R"("latencyMs":0})");
}

TEST(RecordsJson, ActionLogEntryWithEveryDetail) {
  ActionLogEntry e;
  e.ID = "x";
  e.ChatSubmissionID = "c";
  e.Timestamp = "t";
  e.Kind = "vision";
  e.Phrase = "what is this";
  e.CanonicalPhrase = "what is this";
  e.ResolvedAction = "lookup";
  e.CompositeActions = {"a", "b"};
  e.Source = "lookup";
  e.MatchedPhrase = "m";
  e.ActionName = "n";
  e.InputSummary = "i";
  e.ResponseText = "r";
  e.Success = true;
  e.LatencyMs = 12;
  e.OwnerID = "guest";
  e.ProfileID = "p";
  e.ProfileName = "P";
  e.BindingSetID = "b";
  e.GameID = "g";
  e.GameName = "G";
  e.InputPolicyID = "ip";
  e.Lookup = LookupActionLogDetails{.Answer = "42", .Confidence = 0.5,
                                    .Sources = {{.Title = "T", .URL = "u", .Domain = "d"}},
                                    .RetrievedAt = "ra", .SourceTime = {}, .ExpiresAt = "ea",
                                    .Cache = "miss"};
  CommandOutcome o;
  o.CommandID = "cmd";
  o.Stage = "execution";
  o.Lane = "manual";
  o.Outcome = "executed";
  o.StarterMatcherKind = "never written";
  o.Durations.NetworkAPIMs = 7;
  o.Durations.FeedbackStartMs = 9;
  e.Outcome = o;
  VisualActionLogDetails vis;
  vis.Status = "triggered";
  vis.Attachments = {{.ID = "img", .Label = "Current frame", .Width = 640, .Height = 480}};
  WatcherConfig wc;
  wc.ID = " w1 ";
  wc.Frequency = 0;
  wc.Detector.Kind = "basic_area_change";
  wc.Detector.ChangeThreshold = 12.5;
  wc.Result.Kind = "alert";
  wc.Result.SpeechMode = "fixed";
  wc.Region = {.X = 1, .Y = 2, .Width = 3, .Height = 4};
  wc.WindowRelativeRegion = NormalizedRect{.X = 0.5, .Y = 0, .Width = 0.25, .Height = 1};
  wc.WindowAnchorProcessName = "  game.exe ";
  vis.Watcher = WatcherActionLogContextFor(wc);
  vis.Lookup = VisionLookupMetadata{.Status = "ok"};
  e.Visual = vis;
  EXPECT_EQ(Encoded(e),
            R"({"id":"x","chatSubmissionId":"c","timestamp":"t","kind":"vision",)"
            R"("phrase":"what is this","canonicalPhrase":"what is this","resolvedAction":"lookup",)"
            R"("compositeActions":["a","b"],"source":"lookup","matchedPhrase":"m",)"
            R"("actionName":"n","inputSummary":"i","responseText":"r","success":true,)"
            R"("latencyMs":12,"ownerId":"guest","profileId":"p","profileName":"P",)"
            R"("bindingSetId":"b","gameId":"g","gameName":"G","inputPolicyId":"ip",)"
            R"("lookup":{"answer":"42","confidence":0.5,"sources":[{"title":"T","url":"u",)"
            R"("domain":"d"}],"retrievedAt":"ra","expiresAt":"ea","cache":"miss"},)"
            R"("outcome":{"commandId":"cmd","stage":"execution","lane":"manual",)"
            R"("outcome":"executed","durations":{"networkApiMs":7,"feedbackStartMs":9}},)"
            R"("visual":{"status":"triggered","attachments":[{"id":"img",)"
            R"("label":"Current frame","width":640,"height":480}],)"
            R"("watcher":{"id":"w1","detectorKind":"basic_area_change","resultKind":"alert",)"
            R"("frequencyMs":5000,"region":{"x":1,"y":2,"width":3,"height":4},)"
            R"("windowRelativeRegion":{"x":0.5,"y":0,"width":0.25,"height":1},)"
            R"("windowAnchorProcessName":"game.exe","changeThresholdPercent":12.5,)"
            R"("speechMode":"fixed"},"lookup":{"status":"ok"}}})");
}

TEST(RecordsJson, CommandOutcomeAlwaysWritesDurations) {
  CommandOutcome o;
  o.CommandID = "c";
  o.Stage = "resolution";
  o.Lane = "unknown";
  o.Outcome = "resolution_failed";
  o.ErrorCategory = "ambiguous";
  o.StarterMatcherKind = "fuzzy";
  EXPECT_EQ(Encoded(o),
            R"({"commandId":"c","stage":"resolution","lane":"unknown",)"
            R"("outcome":"resolution_failed","errorCategory":"ambiguous","durations":{}})");
}

TEST(RecordsJson, WatcherLogContextKeepsAPositiveFrequency) {
  WatcherConfig wc;
  wc.Frequency = 7000;
  EXPECT_EQ(WatcherActionLogContextFor(wc).FrequencyMS, 7000);
  wc.Frequency = -3;
  EXPECT_EQ(WatcherActionLogContextFor(wc).FrequencyMS, 5000);
}

// A log entry keeps the settings the watcher had when it ran, not a view of the live
// definition that a later edit (or deleting the watcher) would change under it.
TEST(RecordsJson, WatcherLogContextOwnsItsCopyOfTheRegion) {
  auto wc = std::make_unique<WatcherConfig>();
  wc->WindowRelativeRegion = NormalizedRect{.X = 0.5, .Y = 0.5, .Width = 0.1, .Height = 0.1};
  WatcherActionLogContext logged = WatcherActionLogContextFor(*wc);
  wc->WindowRelativeRegion->X = 0.9;
  wc.reset();
  ASSERT_TRUE(logged.WindowRelativeRegion.has_value());
  EXPECT_EQ(logged.WindowRelativeRegion->X, 0.5);
}

TEST(RecordsJson, VisionRequestMixesCamelCaseWithFourSnakeCaseKeys) {
  VisionRequest r;
  r.Image = "iVBOR";
  r.Prompt = "What is in this region?";
  r.Mode = "analysis";
  r.Context.GameID = "g";
  r.Context.ProfileID = "p";
  r.Context.UserID = "u";
  EXPECT_EQ(Encoded(r),
            R"({"image":"iVBOR","prompt":"What is in this region?","mode":"analysis",)"
            R"("context":{"gameId":"g","profileId":"p","userId":"u"}})");

  r.PreviousImage = "prev";
  r.Compare = true;
  r.ImagePresentation = "focus_context_composite_v1";
  r.CurrentOCRText = "100";
  r.PreviousOCRText = "90";
  r.PreviousState = WatcherSemanticState{.Active = false, .State = "", .Content = "", .Confidence = 0};
  r.AllowUsefulFollowUps = true;
  r.Context.GameName = "G";
  r.Context.ProfileName = "P";
  r.Context.WatcherID = "w";
  r.Context.WatcherType = "sniper";
  r.Context.PersonalityID = "pe";
  r.Context.PersonalityPrompt = "pp";
  r.LookupCapability = 1;
  r.RequestID = "rq";
  r.SpeechLocale = "fr-FR";
  r.ResponseLocale = "en-US";
  EXPECT_EQ(Encoded(r),
            R"({"image":"iVBOR","previousImage":"prev","prompt":"What is in this region?",)"
            R"("mode":"analysis","compare":true,"imagePresentation":"focus_context_composite_v1",)"
            R"("currentOcrText":"100","previousOcrText":"90",)"
            R"("previousState":{"active":false,"state":"","content":"","confidence":0},)"
            R"("allowUsefulFollowUps":true,"context":{"gameId":"g","gameName":"G",)"
            R"("profileId":"p","profileName":"P","userId":"u","watcherId":"w",)"
            R"("watcherType":"sniper","personalityId":"pe","personalityPrompt":"pp"},)"
            R"("lookup_capability":1,"request_id":"rq","speech_locale":"fr-FR",)"
            R"("response_locale":"en-US"})");
}

TEST(RecordsJson, WindowInfoOmitsANullHandle) {
  WindowInfo w{.ProcessName = "game.exe", .WindowTitle = "Game", .ExePath = "C:\\g\\game.exe",
               .PID = 42, .X = -10, .Y = 0, .Width = 800, .Height = 600, .HWND = 0};
  EXPECT_EQ(Encoded(w),
            R"({"processName":"game.exe","windowTitle":"Game","exePath":"C:\\g\\game.exe",)"
            R"("pid":42,"x":-10,"y":0,"width":800,"height":600})");
  w.HWND = 0x1a2b;
  EXPECT_NE(Encoded(w).find(R"("height":600,"hwnd":6699})"), std::string::npos);
}

TEST(RecordsJson, WatcherConfigWritesAnAbsentWindowRegionAsNull) {
  WatcherConfig c;
  c.SchemaVersion = 2;
  c.ID = "w1";
  c.Name = "Shields";
  c.ProfileID = "p";
  c.Region = {.X = 10, .Y = 20, .Width = 30, .Height = 40};
  c.WindowAnchorProcessName = "game.exe";
  c.Result = {.Kind = "alert", .VisualNotification = true, .SpeechMode = "none"};
  c.Detector = {.Kind = "basic_ocr"};
  c.Frequency = 5000;
  c.Enabled = true;
  EXPECT_EQ(Encoded(c),
            R"({"schemaVersion":2,"id":"w1","name":"Shields","profileId":"p",)"
            R"("region":{"x":10,"y":20,"width":30,"height":40},"windowRelativeRegion":null,)"
            R"("windowAnchorProcessName":"game.exe",)"
            R"("result":{"kind":"alert","visualNotification":true,"speechMode":"none"},)"
            R"("detector":{"kind":"basic_ocr"},"frequency":5000,"enabled":true})");

  c.WindowRelativeRegion = NormalizedRect{.X = 0.1, .Y = 0.2, .Width = 0.3, .Height = 0.4};
  c.Result = {.Kind = "switch_binding_set", .VisualNotification = false, .SpeechMode = "none",
              .FixedText = "f", .BindingSetID = "combat", .SystemCommand = "s"};
  c.Detector = {.Kind = "advanced", .ChangeThreshold = 2.5, .Intent = "shields down",
                .AllowUsefulFollowUps = true, .RequiresComparison = true};
  c.AFKTimeoutMinutes = 10;
  c.Enabled = false;
  c.ActivePersonalityID = "pers";
  EXPECT_EQ(Encoded(c),
            R"({"schemaVersion":2,"id":"w1","name":"Shields","profileId":"p",)"
            R"("region":{"x":10,"y":20,"width":30,"height":40},)"
            R"("windowRelativeRegion":{"x":0.1,"y":0.2,"width":0.3,"height":0.4},)"
            R"("windowAnchorProcessName":"game.exe",)"
            R"("result":{"kind":"switch_binding_set","visualNotification":false,)"
            R"("speechMode":"none","fixedText":"f","bindingSetId":"combat","systemCommand":"s"},)"
            R"("detector":{"kind":"advanced","changeThresholdPercent":2.5,)"
            R"("intent":"shields down","allowUsefulFollowUps":true,"requiresComparison":true},)"
            R"("frequency":5000,"afkTimeoutMinutes":10,"enabled":false,)"
            R"("activePersonalityId":"pers"})");
}

TEST(RecordsJson, WatcherStateWritesItsTimeInRFC3339) {
  WatcherState s{.ID = "w", .LastRun = base::Time::FromUnix(1700000000, 500000000),
                 .LastResult = "no_change", .ConsecutiveErrors = 0, .IsActive = true,
                 .IsWaiting = false};
  EXPECT_EQ(Encoded(s),
            R"({"id":"w","lastRun":"2023-11-14T22:13:20.5Z","lastResult":"no_change",)"
            R"("consecutiveErrors":0,"isActive":true,"isWaiting":false})");
}

TEST(RecordsJson, VisionAnswersKeepTheirKeysAndOrder) {
  EXPECT_EQ(Encoded(VisionState{.ActiveWatcherCount = 1, .RunningWatcherCount = 2,
                                .TotalWatcherCount = 3, .IsRunning = true}),
            R"({"activeWatcherCount":1,"runningWatcherCount":2,"totalWatcherCount":3,)"
            R"("isRunning":true})");
  WatcherTestResult t{.Success = false, .Status = "failed", .SessionID = "s1", .Result = ""};
  EXPECT_EQ(Encoded(t), R"({"success":false,"status":"failed","sessionId":"s1","result":""})");
  t.Error = "no window";
  EXPECT_EQ(Encoded(t), R"({"success":false,"status":"failed","sessionId":"s1","result":"",)"
                        R"("error":"no window"})");
}

}  // namespace
}  // namespace ombrel::engine

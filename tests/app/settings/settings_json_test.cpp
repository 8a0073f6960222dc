// The bytes of the settings record and reading them back.
#include "app/settings/settings_json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace ombrel::app {
namespace {

// Every member away from its zero value, so that each key, its place and its kind show.
Settings Full() {
  Settings s;
  s.Version = 8;
  s.Audio = {.MicDeviceID = "mic-1", .SampleRate = 16000, .InputGain = 3, .VadSensitivity = 55,
             .OutputDeviceID = "out-<2>", .OutputVolume = 80};
  s.Voice.VoiceID = "piper-amy-medium";
  s.Voice.ResponseLanguage = "fr";
  s.Voice.VoiceOverrides["piper-amy-medium"].Piper = {.Enabled = true, .LengthScale = 1.25, .NoiseScale = 0.5,
                                                      .NoiseW = 0.75, .SentenceSilence = 0.1};
  s.Voice.VoiceOverrides["piper-b"].Piper.LengthScale = 2;
  s.Voice.SystemWakeWord = "hey ombrel";
  s.Voice.WakeWordSensitivity = 40;
  s.Engine = {.Language = "en-US", .STTModel = "processor-a", .GPUAcceleration = true, .QuickReact = true,
              .GatewayURL = "https://gw.example.com/v1", .AutoSwitchEnabled = true, .NoMatchBehavior = "ai",
              .PerformanceMode = true, .WaitTimeMs = 250, .StreamingResponses = "enabled"};
  s.Input.PTTKey = "F13";
  s.Safety.AlwaysConfirmActions = {"quit", "delete"};
  s.Safety.AllowUnverifiedActions = true;
  s.Safety.BlockedKeybinds = {{.ID = "alt-f4", .Keys = {"Alt", "F4"}, .Label = "Close & quit",
                               .Source = "default", .Enabled = true},
                              {.ID = "u1", .Keys = {}, .Label = "", .Source = "user", .Enabled = false}};
  s.Notifications = {.WatcherAlerts = true, .CommandConfirmation = true, .ErrorFeedback = true,
                     .WindowsNotifications = true, .SuppressInGame = true};
  s.Display = {.Theme = "light", .Font = "mono", .CompactMode = true};
  s.WorkingOverlay = {.Enabled = true, .Position = "top-left", .Opacity = 70};
  s.Assets = {.AutoDownloadVoices = true, .AutoDownloadProcessors = true};
  s.Analytics = {.ProductAnalytics = true, .ProductAnalyticsEpoch = 18446744073709551615u,
                 .AnonymousStatistics = "accepted", .AnonymousStatisticsEpoch = 7};
  s.Activation = {.Version = 2, .Stage = "tour", .Established = true, .SelectedGameID = "g1",
                  .ProfileIDs = {"p1", "p2"}, .DemoCompleted = true, .AccountChoice = "local",
                  .ReadyTestAttempted = true, .ReadyTestCommandID = "c1", .TourCompletedVersion = 3,
                  .TourSkippedVersion = -1};
  s.GameDiscovery.ScanRoots = {"/games"};
  s.OfflineMode = true;
  s.DebugMode = true;
  s.SetupState = "configured";
  s.SetupComplete = true;
  return s;
}

TEST(SettingsJsonTest, EncodesInRecordOrderWithTheFileKeys) {
  const struct {
    const char* name;
    Settings record;
    std::string want;
  } cases[] = {
      {"empty", Settings{},
       R"({"version":0,"audio":{"micDeviceId":"","sampleRate":0,"inputGain":0,"vadSensitivity":0,)"
       R"("outputDeviceId":"","outputVolume":0},"voice":{"voiceId":"","voiceOverrides":{},)"
       R"("systemWakeWord":"","wakeWordSensitivity":0},"engine":{"language":"","sttModel":"",)"
       R"("gpuAcceleration":false,"quickReact":false,"gatewayUrl":"","autoSwitchEnabled":false,)"
       R"("noMatchBehavior":"","performanceMode":false,"waitTimeMs":0,"streaming_responses":""},)"
       R"("input":{"pttKey":""},"safety":{"alwaysConfirmActions":[],"allowUnverifiedActions":false,)"
       R"("blockedKeybinds":[]},"notifications":{"watcherAlerts":false,"commandConfirmation":false,)"
       R"("errorFeedback":false,"windowsNotifications":false,"suppressInGame":false},)"
       R"("display":{"theme":"","font":"","compactMode":false},)"
       R"("workingOverlay":{"enabled":false,"position":"","opacity":0},)"
       R"("assets":{"autoDownloadVoices":false,"autoDownloadProcessors":false},)"
       R"("analytics":{"productAnalytics":false,"productAnalyticsEpoch":0,"anonymousStatistics":"",)"
       R"("anonymousStatisticsEpoch":0},"activation":{"version":0,"stage":""},)"
       R"("gameDiscovery":{"scanRoots":[]},"offlineMode":false,"debugMode":false,"setupState":""})"},
      {"full", Full(),
       R"({"version":8,"audio":{"micDeviceId":"mic-1","sampleRate":16000,"inputGain":3,"vadSensitivity)"
       R"(":55,"outputDeviceId":"out-\u003c2\u003e","outputVolume":80},"voice":{"voiceId":"piper-amy-m)"
       R"(edium","responseLanguage":"fr","voiceOverrides":{"piper-amy-medium":{"piper":{"enabled":true)"
       R"(,"lengthScale":1.25,"noiseScale":0.5,"noiseW":0.75,"sentenceSilence":0.1}},"piper-b":{"piper)"
       R"(":{"enabled":false,"lengthScale":2,"noiseScale":0,"noiseW":0,"sentenceSilence":0}}},"systemW)"
       R"(akeWord":"hey ombrel","wakeWordSensitivity":40},"engine":{"language":"en-US","sttModel":"pro)"
       R"(cessor-a","gpuAcceleration":true,"quickReact":true,"gatewayUrl":"https://gw.example.com/v1",)"
       R"("autoSwitchEnabled":true,"noMatchBehavior":"ai","performanceMode":true,"waitTimeMs":250,"str)"
       R"(eaming_responses":"enabled"},"input":{"pttKey":"F13"},"safety":{"alwaysConfirmActions":["qui)"
       R"(t","delete"],"allowUnverifiedActions":true,"blockedKeybinds":[{"id":"alt-f4","keys":["Alt",")"
       R"(F4"],"label":"Close \u0026 quit","source":"default","enabled":true},{"id":"u1","keys":[],"la)"
       R"(bel":"","source":"user","enabled":false}]},"notifications":{"watcherAlerts":true,"commandCon)"
       R"(firmation":true,"errorFeedback":true,"windowsNotifications":true,"suppressInGame":true},"dis)"
       R"(play":{"theme":"light","font":"mono","compactMode":true},"workingOverlay":{"enabled":true,"p)"
       R"(osition":"top-left","opacity":70},"assets":{"autoDownloadVoices":true,"autoDownloadProcessor)"
       R"(s":true},"analytics":{"productAnalytics":true,"productAnalyticsEpoch":18446744073709551615,")"
       R"(anonymousStatistics":"accepted","anonymousStatisticsEpoch":7},"activation":{"version":2,"sta)"
       R"(ge":"tour","established":true,"selectedGameId":"g1","profileIds":["p1","p2"],"demoCompleted")"
       R"(:true,"accountChoice":"local","readyTestAttempted":true,"readyTestCommandId":"c1","tourCompl)"
       R"(etedVersion":3,"tourSkippedVersion":-1},"gameDiscovery":{"scanRoots":["/games"]},"offlineMod)"
       R"(e":true,"debugMode":true,"setupState":"configured","setupComplete":true})"},
  };
  for (const auto& c : cases) {
    auto got = EncodeSettings(c.record);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(SettingsJsonTest, ReadsBackWhatItWrites) {
  const Settings full = Full();
  Settings round;
  ASSERT_FALSE(ReadJson(nlohmann::json::parse(*EncodeSettings(full)), round));
  EXPECT_EQ(round, full);
}

// Reading fills what the text has over what the record holds: absent members and null keep
// the record's values; a wrong kind fails with the member's path, and the members after it are
// still read.
TEST(SettingsJsonTest, ReadsOverTheRecordAndReportsTheFirstWrongMember) {
  Settings s = Full();
  ASSERT_FALSE(ReadJson(nlohmann::json::parse(R"({"audio":null,"display":{"THEME":"dark"},)"
                                              R"("Voice":{"voiceOverrides":null,"voiceId":null}})"),
                        s));
  Settings want = Full();
  want.Display.Theme = "dark";
  EXPECT_EQ(s, want);

  s = Settings{};
  base::Error err = ReadJson(nlohmann::json::parse(R"({"audio":{"sampleRate":"fast","inputGain":4},)"
                                                   R"("engine":{"waitTimeMs":true},"offlineMode":true})"),
                             s);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("sampleRate"), std::string::npos) << err.Message();
  EXPECT_NE(err.Message().find("expected an integer, got string"), std::string::npos) << err.Message();
  EXPECT_TRUE(s.OfflineMode) << "read after the failed member";
  EXPECT_FALSE(ReadJson(nlohmann::json::parse("[]"), s).Message().empty());
}

}  // namespace
}  // namespace ombrel::app

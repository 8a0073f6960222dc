#include "app/settings/normalize.h"

#include <cmath>

#include <gtest/gtest.h>

#include "app/settings/gateway_url.h"
#include "configversion/legacy_ids.h"
#include "engine/tts/voices/voice_catalogue.h"

namespace ombrel::app {
namespace {

models::VoiceLookup TestVoices() {
  return [](std::string_view id) -> std::optional<models::VoiceConfig> {
    if (id == "piper-amy-medium") return models::VoiceConfig{.ID = "piper-amy-medium", .Engine = "piper"};
    if (id == "piper-user-x-s0") return models::VoiceConfig{.ID = "piper-user-x-s0", .Engine = "piper"};
    if (id == "kokoro-af-x") return models::VoiceConfig{.ID = "kokoro-af-x", .Engine = "kokoro"};
    return std::nullopt;
  };
}

Settings Normalized(Settings s) {
  normalizeSettings(&s, TestVoices());
  return s;
}

TEST(NormalizeSettingsTest, SetupState) {
  const struct {
    std::string state;
    bool complete;
    std::string want_state;
    bool want_complete;
  } cases[] = {
      {"bogus", true, "configured", true},
      {"bogus", false, "not_started", false},
      {"", true, "configured", true},
      {"deferred", true, "deferred", false},
      {"configured", false, "configured", true},
  };
  for (const auto& c : cases) {
    Settings s = DefaultSettings();
    s.SetupState = c.state;
    s.SetupComplete = c.complete;
    s = Normalized(s);
    EXPECT_EQ(s.SetupState, c.want_state) << c.state << " " << c.complete;
    EXPECT_EQ(s.SetupComplete, c.want_complete) << c.state << " " << c.complete;
  }
}

TEST(NormalizeSettingsTest, LanguageRecognitionAndTimings) {
  const struct {
    std::string language, model;
    bool performance;
    std::string want_language, want_model;
    bool want_performance;
  } cases[] = {
      {"en", "zipformer-streaming", true, "en", "processor-a", true},
      {"fr-FR", "processor-c", true, "fr", "processor-e", false},
      {"de", "processor-e", true, "de", "processor-e", false},
      {"xx", "", false, "en", "processor-c", false},
      {"en", "unknown-model", false, "en", "processor-c", false},
      {"pt_BR", "processor-b", false, "pt", "processor-e", false},
  };
  for (const auto& c : cases) {
    Settings s = DefaultSettings();
    s.Engine.Language = c.language;
    s.Engine.STTModel = c.model;
    s.Engine.PerformanceMode = c.performance;
    s = Normalized(s);
    EXPECT_EQ(s.Engine.Language, c.want_language) << c.language;
    EXPECT_EQ(s.Engine.STTModel, c.want_model) << c.language << " " << c.model;
    EXPECT_EQ(s.Engine.PerformanceMode, c.want_performance) << c.language << " " << c.model;
  }
  for (auto [in, want] : {std::pair{0, 2000}, {-3, 2000}, {100, 250}, {250, 250}, {10000, 10000},
                          {20000, 10000}, {1500, 1500}}) {
    Settings s = DefaultSettings();
    s.Engine.WaitTimeMs = in;
    EXPECT_EQ(Normalized(s).Engine.WaitTimeMs, want) << in;
  }
  for (auto [in, want] : {std::pair{0, 100}, {-5, 10}, {5, 10}, {150, 100}, {55, 55}}) {
    Settings s = DefaultSettings();
    s.WorkingOverlay.Opacity = in;
    EXPECT_EQ(Normalized(s).WorkingOverlay.Opacity, want) << in;
  }
  for (auto [in, want] : {std::pair<std::string, std::string>{"Top-Right", "top-right"},
                          {"center", "center"}, {"bottom-left", "bottom-left"}, {"", "top-right"}}) {
    Settings s = DefaultSettings();
    s.WorkingOverlay.Position = in;
    EXPECT_EQ(Normalized(s).WorkingOverlay.Position, want) << in;
  }
  for (auto [in, want] : {std::pair<std::string, std::string>{"enabled", "enabled"},
                          {"Enabled", "default"}, {"", "default"}, {"disabled", "disabled"}}) {
    Settings s = DefaultSettings();
    s.Engine.StreamingResponses = in;
    EXPECT_EQ(Normalized(s).Engine.StreamingResponses, want) << in;
  }
}

TEST(NormalizeSettingsTest, StatisticsPreferencesAndResponseLanguage) {
  Settings s = DefaultSettings();
  s.Analytics = {.ProductAnalytics = true, .ProductAnalyticsEpoch = 0,
                 .AnonymousStatistics = " Accepted ", .AnonymousStatisticsEpoch = 0};
  s.Voice.ResponseLanguage = "klingon";
  s.Engine.Language = "it";
  s.Engine.STTModel = "processor-e";
  s = Normalized(s);
  EXPECT_EQ(s.Analytics.AnonymousStatistics, "accepted");
  EXPECT_EQ(s.Analytics.ProductAnalyticsEpoch, 1u);
  EXPECT_EQ(s.Analytics.AnonymousStatisticsEpoch, 1u);
  EXPECT_TRUE(s.Analytics.ProductAnalytics);
  EXPECT_EQ(s.Voice.ResponseLanguage, "");
  EXPECT_EQ(globalResponseLanguage(s), "it");
  EXPECT_EQ(globalResponseLocale(s), "it-IT");
  EXPECT_EQ(effectiveResponseLanguage("fr", s), "fr");
  EXPECT_EQ(effectiveResponseLocale("fr-CA", s), "fr-FR");
  EXPECT_EQ(effectiveResponseLocale("", s), "it-IT");
  EXPECT_EQ(effectiveResponseLocale(std::nullopt, s), "it-IT");
  EXPECT_EQ(normalizeOptionalResponseLanguage("  "), std::make_pair(std::string(), true));
  EXPECT_EQ(normalizeOptionalResponseLanguage("xx"), std::make_pair(std::string(), false));
  Settings unknown = DefaultSettings();
  unknown.Engine.Language = "xx";
  EXPECT_EQ(globalResponseLocale(unknown), "en-US");
  EXPECT_EQ(normaliseAnonymousStatisticsPreference("OBJECTED"), "objected");
  EXPECT_EQ(normaliseAnonymousStatisticsPreference("granted"), "unset");
}

TEST(NormalizeSettingsTest, PiperVoiceOverrides) {
  std::map<std::string, VoiceOverrideSettings> given{
      {"piper-amy-medium", {.Piper = {.Enabled = true, .LengthScale = 0, .NoiseScale = NAN,
                                      .NoiseW = -1, .SentenceSilence = 9}}},
      {"piper-user-x-s0", {.Piper = {.Enabled = false, .LengthScale = 0.1, .NoiseScale = 2,
                                     .NoiseW = 3, .SentenceSilence = 0.2}}},
      {"kokoro-af-x", {}},
      {"no-such-voice", {}},
  };
  auto out = normalizeVoiceOverrides(given, TestVoices());
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out["piper-amy-medium"].Piper,
            (PiperVoiceOverrideSettings{.Enabled = true, .LengthScale = 1, .NoiseScale = 0,
                                        .NoiseW = 0, .SentenceSilence = 5}));
  EXPECT_EQ(out["piper-user-x-s0"].Piper,
            (PiperVoiceOverrideSettings{.Enabled = false, .LengthScale = 0.5, .NoiseScale = 1.5,
                                        .NoiseW = 2, .SentenceSilence = 0.2}));
  EXPECT_EQ(clampPositiveFloatDefault(3, 0.5, 2, 1), 2);
  EXPECT_EQ(clampPositiveFloatDefault(INFINITY, 0.5, 2, 1), 1);
  EXPECT_EQ(clampPositiveFloatDefault(1.25, 0.5, 2, 1), 1.25);
  EXPECT_TRUE(normalizeVoiceOverrides(given, {}).empty()) << "no catalogue, no voice";
}

TEST(NormalizeSettingsTest, BlockedKeybinds) {
  std::vector<BlockedKeybindSetting> given{
      {.ID = " default-alt-f4 ", .Keys = {"X"}, .Label = "mine", .Source = "user", .Enabled = false},
      {.ID = "mine", .Keys = {"Ctrl + Shift", "K"}, .Label = "", .Source = "default", .Enabled = true},
      {.ID = "blank-keys", .Keys = {" ", "+"}, .Label = "x", .Source = "user", .Enabled = true},
      {.ID = "  ", .Keys = {"A"}, .Label = "", .Source = "", .Enabled = true},
      {.ID = "mine", .Keys = {"Alt"}, .Label = " Alt only ", .Source = "", .Enabled = false},
  };
  auto out = normalizeBlockedKeybindSettings(given);
  ASSERT_EQ(out.size(), 8u);
  auto defaults = defaultBlockedKeybindSettings();
  for (size_t i = 0; i < 6; ++i) {
    BlockedKeybindSetting want = defaults[i];
    if (want.ID == "default-alt-f4") want.Enabled = false;
    EXPECT_EQ(out[i], want) << i;
  }
  EXPECT_EQ(out[6], (BlockedKeybindSetting{.ID = "mine", .Keys = {"Ctrl", "Shift", "K"},
                                           .Label = "Ctrl+Shift+K", .Source = "user", .Enabled = true}));
  EXPECT_EQ(out[7], (BlockedKeybindSetting{.ID = "mine", .Keys = {"Alt"}, .Label = "Alt only",
                                           .Source = "user", .Enabled = false}));
  EXPECT_EQ(normalizeBlockedKeybindSettings({}), defaults) << "the six come back";
}

TEST(NormalizeSettingsTest, GameScanRoots) {
  EXPECT_EQ(normalizeGameScanRoots({"C:/Games/", "\"c:\\games\"", "C:\\Games", " D:\\\\Steam\\\\ ", "", "E:\\"}),
            (std::vector<std::string>{"C:\\Games", "D:\\Steam", "E:\\"}));
  EXPECT_EQ(cleanGameScanRoot("\\\\server\\share\\games\\"), "\\\\server\\share\\games");
  EXPECT_EQ(cleanGameScanRoot("\\\\server/share"), "\\\\server\\share");
  // Anything but a drive or network path follows this platform's lexical rules.
  EXPECT_EQ(cleanGameScanRoot("games/./x/../y"), "games/y");
  EXPECT_EQ(cleanGameScanRoot("/home/x/../y"), "/home/y");
  EXPECT_EQ(cleanGameScanRoot(" \"/srv//games/\" "), "/srv/games");
  EXPECT_EQ(cleanGameScanRoot("/../.."), "/");
  EXPECT_EQ(cleanGameScanRoot("////"), "/");
  EXPECT_EQ(cleanGameScanRoot("\\\\\\\\"), "");  // backslashes only: nothing is left, at once
  EXPECT_EQ(*validateGameScanRoot("/home/x/../y/"), "/home/y");
  EXPECT_EQ(normalizeGameScanRoots({"/srv/games/", "/srv/./games", "C:/Games"}),
            (std::vector<std::string>{"/srv/games", "C:\\Games"}));
  // A relative folder (a file edited by hand) would be searched below the working folder: dropped.
  EXPECT_EQ(normalizeGameScanRoots({"Games", "./steam/../lib", "/srv/games", "C:Games"}),
            (std::vector<std::string>{"/srv/games"}));
  EXPECT_EQ(gameScanRootKey("C:/Games"), "c:\\games");
  EXPECT_EQ(*validateGameScanRoot(" \"D:/Games/\" "), "D:\\Games");
  EXPECT_EQ(*validateGameScanRoot("F:\\"), "F:\\");
  EXPECT_EQ(validateGameScanRoot("Games").error().Message(),
            "game location must be an absolute folder or drive");
  EXPECT_EQ(validateGameScanRoot("  \"\" ").error().Message(), "game location is required");
}

// Each address with what it becomes; the result of each is a fixed point (a stored value reads
// back as itself on the next load or save).
TEST(GatewayURLTest, AddressesAndWhatEachBecomes) {
  const BuildEndpoints open{};
  const struct {
    const char* given;
    const char* stored;
  } cases[] = {
      // The older local server moves to the current one.
      {"http://localhost:54321/functions/v1", "http://127.0.0.1:8787/v1"},
      {"http://127.0.0.1:54321", "http://127.0.0.1:8787/v1"},
      {"http://LOCALHOST:54321/", "http://127.0.0.1:8787/v1"},
      {"http://localhost:54321/v1/", "http://127.0.0.1:8787/v1"},
      {"http://127.0.0.1:54321/functions/v1/x?q=1", "http://127.0.0.1:8787/v1"},
      {"http://localhost:54321/functions", "http://127.0.0.1:8787/v1"},
      // Another server on that port keeps its path, with "/v1" added once.
      {"http://localhost:54321/foo", "http://localhost:54321/foo/v1"},
      {"http://LOCALHOST:54321/foo/", "http://localhost:54321/foo/v1"},
      {"http://localhost:54321/foo/v1", "http://localhost:54321/foo/v1"},
      {"http://localhost:54321/a/v1x", "http://localhost:54321/a/v1x/v1"},
      {"http://localhost:54321/foo?q=1#f", "http://localhost:54321/foo/v1?q=1#f"},
      // Other hosts and ports are never moved.
      {"http://localhost:54322", "http://localhost:54322/v1"},
      {"http://10.0.0.1:54321/v1", "http://10.0.0.1:54321/v1"},
      {"https://gw.example.com/api/", "https://gw.example.com/api/v1"},
      {"https://gw.example.com/functions/v1/", "https://gw.example.com/functions/v1"},
      {"gw", "gw"},
      {"  ", "http://127.0.0.1:8787/v1"},
  };
  for (const auto& c : cases) {
    const std::string once = normalizeSettingsGatewayURL(c.given, open);
    EXPECT_EQ(once, c.stored) << c.given;
    EXPECT_EQ(normalizeSettingsGatewayURL(once, open), once) << c.given;
  }

  const BuildEndpoints pinned{.api_base_url = "", .gateway_url = "https://gateway.example.com"};
  EXPECT_EQ(normalizeSettingsGatewayURL("https://elsewhere.example.com/v1", pinned),
            "https://gateway.example.com/v1");
  EXPECT_EQ(defaultGatewayURL({.api_base_url = "https://api.example.com", .gateway_url = ""}),
            "https://api.example.com/v1");
}

TEST(GatewayURLTest, OnlyHttpsOrLoopbackCarriesTheToken) {
  for (std::string ok : {"https://gw.example.com/v1", "http://127.0.0.1:8787/v1", "http://localhost/v1",
                         "http://127.9.9.9/v1", "http://[::1]:8787/v1"}) {
    EXPECT_FALSE(CheckGatewayURL(ok)) << ok;
  }
  for (std::string bad : {"http://gw.example.com/v1", "http://10.0.0.5/v1", "ftp://gw.example.com",
                          "gw.example.com/v1", "http://127.0.0.1.evil.example/v1"}) {
    base::Error err = CheckGatewayURL(bad);
    ASSERT_TRUE(err) << bad;
    EXPECT_NE(err.Message().find("must use https"), std::string::npos) << err.Message();
  }
  Settings s = DefaultSettings();
  s.Engine.GatewayURL = "http://gw.example.com";
  normalizeSettings(&s, {});
  EXPECT_EQ(s.Engine.GatewayURL, "http://127.0.0.1:8787/v1") << "a loaded plain-http address is not used";
}

TEST(NormalizeSettingsTest, RetiredVoicesAreNoneOfTheCatalogues) {
  for (std::string_view id : configversion::RetiredVoiceIDs()) {
    EXPECT_FALSE(tts::GetVoice(id)) << id << " is offered, so a migration must not replace it";
  }
  EXPECT_FALSE(tts::GetVoice(configversion::kLastRetiredVoiceID));
  EXPECT_EQ(configversion::kDefaultVoiceID, tts::kDefaultVoiceID);
  EXPECT_EQ(DefaultSettings().Voice.VoiceID, tts::kDefaultVoiceID);
}

}  // namespace
}  // namespace ombrel::app

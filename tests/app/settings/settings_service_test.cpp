#include "app/settings/settings_service.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <regex>
#include <thread>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/settings/normalize.h"
#include "app/settings/settings_json.h"
#include "base/files/read_file.h"
#include "base/time/fake_clock.h"
#include "base/errors/log.h"
#include "testing/test_support.h"

namespace ombrel::app {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

models::VoiceLookup TestVoices() {
  return [](std::string_view id) -> std::optional<models::VoiceConfig> {
    if (id == "piper-amy-medium") return models::VoiceConfig{.ID = "piper-amy-medium", .Engine = "piper"};
    if (id == "sapi-default") return models::VoiceConfig{.ID = "sapi-default", .Engine = "sapi"};
    if (id == "kokoro-af-x") return models::VoiceConfig{.ID = "kokoro-af-x", .Engine = "kokoro"};
    return std::nullopt;
  };
}

// Standard output lines while it lives.
class OutCapture {
 public:
  OutCapture() {
    previous_ = base::SetOutSink([this](std::string_view line) { lines_.emplace_back(line); });
  }
  ~OutCapture() { base::SetOutSink(previous_); }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  base::LogSink previous_;
  std::vector<std::string> lines_;
};

struct Fixture {
  TempDir dir;
  base::FakeClock clock;
  SettingsService service;
  std::vector<std::pair<Settings, Settings>> changes;
  std::vector<bool> debug_changes;
  int overlay_changes = 0;
  std::vector<uint64_t> generations;

  fs::path File() const { return dir / "settings.json"; }
  nlohmann::json FileJson() const { return nlohmann::json::parse(ReadFile(File())); }

  void Start() {
    service.SetClock(&clock);
    service.SetVoiceLookup(TestVoices());
    service.SetSettingsChangeCallback(
        [this](const Settings& p, const Settings& n, uint64_t generation) {
          changes.emplace_back(p, n);
          generations.push_back(generation);
        });
    service.SetDebugModeChangeCallback([this](bool on) { debug_changes.push_back(on); });
    service.SetWorkingOverlayChangeCallback([this] { ++overlay_changes; });
    service.startup(base::Context::Background(), dir.path());
  }
};

TEST(SettingsServiceTest, NoFileGivesDefaultsAndWritesNothing) {
  Fixture f;
  EXPECT_EQ(f.service.GetSettings(), Settings{}) << "all empty before start-up";
  f.Start();
  EXPECT_EQ(f.service.GetSettings(), DefaultSettings());
  EXPECT_FALSE(fs::exists(f.File()));
  EXPECT_EQ(f.service.GetSetupState(), "not_started");
}

TEST(SettingsServiceTest, SavesTheFileSortedIndentedWithProvenanceAndNoDebugMode) {
  Fixture f;
  f.Start();
  Settings next = f.service.GetSettings();
  next.DebugMode = true;
  next.Display.Theme = "light";
  ASSERT_FALSE(f.service.UpdateSettings(next));
  const std::string text = ReadFile(f.File());
  EXPECT_TRUE(text.starts_with("{\n  \"activation\": {\n    \"version\": 0,\n    \"stage\": \"\"\n  },\n  \"analytics\": {"))
      << text.substr(0, 120);
  EXPECT_FALSE(text.ends_with("\n"));
  auto j = nlohmann::json::parse(text);
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(j["version"], 8);
  EXPECT_EQ(j["debugMode"], false);
  EXPECT_EQ(j["setupStateEstablished"], false);
  EXPECT_EQ(j["display"]["theme"], "light");
  EXPECT_FALSE(j.contains("setupComplete"));
  EXPECT_TRUE(j["voice"]["voiceOverrides"].is_object());
  EXPECT_TRUE(j["safety"]["alwaysConfirmActions"].is_array());
  EXPECT_EQ(testing::FileMode(f.File()), 0600u);
  EXPECT_TRUE(f.service.GetSettings().DebugMode) << "on for the running application";
  EXPECT_EQ(f.debug_changes, std::vector<bool>{true});
  ASSERT_EQ(f.changes.size(), 1u);
  EXPECT_EQ(f.changes[0].second.Display.Theme, "light");
}

TEST(SettingsServiceTest, AGarbageFileIsQuarantinedAndDefaultsWritten) {
  for (std::string garbage : {"not json at all", R"({"version":8,"audio":{"sampleRate":"fast"},)"
                                                 R"("analytics":{"anonymousStatistics":"accepted"}})"}) {
    SCOPED_TRACE(garbage);
    Fixture f;
    WriteFile(f.File(), garbage);
    OutCapture out;
    f.Start();
    ASSERT_EQ(out.lines().size(), 1u);
    EXPECT_TRUE(out.lines()[0].starts_with("Failed to load settings, using defaults: ")) << out.lines()[0];
    const std::vector<std::string> aside = testing::NamesStartingWith(f.dir.path(), "settings.corrupt-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(std::regex_match(aside[0], std::regex(R"(settings\.corrupt-\d{8}T\d{6}\.\d{9}Z\.json)"))) << aside[0];
    EXPECT_EQ(aside[0], "settings.corrupt-20240101T000000.000000000Z.json");
    EXPECT_EQ(ReadFile(f.dir / aside[0]), garbage);
    auto j = f.FileJson();
    EXPECT_EQ(j["version"], 8);
    EXPECT_EQ(j["audio"]["sampleRate"], 16000);
    // What could be read of the damaged file's statistics choice survives the reset.
    const bool typed = garbage.starts_with("{");
    EXPECT_EQ(j["analytics"]["anonymousStatistics"], typed ? "accepted" : "unset");
    EXPECT_EQ(f.service.GetSettings().Analytics.AnonymousStatistics, typed ? "accepted" : "unset");
    // Saves work again.
    EXPECT_FALSE(f.service.CompleteSetup());
  }
}

// A file the reader refuses before it decodes anything (larger than a start reads, or not a
// regular file) is damaged as garbage is: set aside under the same name, whole, and saves work.
TEST(SettingsServiceTest, AFileTooLargeOrNotAFileIsSetAsideAsGarbageIs) {
  const std::string big = "{\"version\":8," + std::string((16u << 20) + 10, ' ') + "}";
  for (const char* kind : {"too large", "fifo"}) {
    SCOPED_TRACE(kind);
    Fixture f;
    if (std::string(kind) == "fifo") ASSERT_EQ(::mkfifo(f.File().c_str(), 0600), 0);
    else WriteFile(f.File(), big);
    OutCapture out;
    f.Start();
    const std::vector<std::string> aside = testing::NamesStartingWith(f.dir.path(), "settings.corrupt-");
    ASSERT_EQ(aside.size(), 1u) << "not set aside";
    if (std::string(kind) == "fifo") EXPECT_TRUE(fs::is_fifo(f.dir / aside[0]));
    else EXPECT_EQ(fs::file_size(f.dir / aside[0]), big.size());
    EXPECT_EQ(f.FileJson()["version"], 8);
    EXPECT_FALSE(f.service.CompleteSetup()) << "saves stay blocked";
  }
}

// Of a record that fails half-way only the statistics choice outlives the reset, and only as a
// value the program writes: a choice no program writes is no choice.
TEST(SettingsServiceTest, ARecordDamagedHalfWayKeepsOnlyANormalChoice) {
  Fixture f;
  WriteFile(f.File(), R"({"version":8,"analytics":{"anonymousStatistics":"u]]]nset",)"
                      R"("productAnalytics":true,"productAnalyticsEpoch":7},)"
                      R"("voice":{"voiceOverrides":{"x":1}}})");
  OutCapture out;
  f.Start();
  ASSERT_EQ(testing::NamesStartingWith(f.dir.path(), "settings.corrupt-").size(), 1u);
  const Settings s = f.service.GetSettings();
  EXPECT_EQ(s.Analytics.AnonymousStatistics, "unset");
  EXPECT_EQ(s.Analytics.ProductAnalyticsEpoch, 7u);
  EXPECT_EQ(f.FileJson()["analytics"]["anonymousStatistics"], "unset");
  Settings again = s;
  normalizeSettings(&again, TestVoices());
  EXPECT_EQ(again, s) << "what a start holds is already normal";
}

// A file damaged at every start leaves the newest three copies, not one more each time.
TEST(SettingsServiceTest, RepeatedQuarantinesKeepTheNewestCopies) {
  TempDir dir;
  base::FakeClock clock;
  std::vector<std::string> written;
  for (int i = 0; i < 5; i++) {
    const std::string garbage = "damaged " + std::to_string(i);
    WriteFile(dir / "settings.json", garbage);
    written.push_back(garbage);
    OutCapture out;
    SettingsService service;
    service.SetClock(&clock);
    service.startup(base::Context::Background(), dir.path());
    clock.Advance(std::chrono::seconds(1));
  }
  const std::vector<std::string> aside = testing::NamesStartingWith(dir.path(), "settings.corrupt-");
  ASSERT_EQ(aside.size(), 3u);
  std::vector<std::string> kept;
  for (const std::string& n : aside) kept.push_back(ReadFile(dir / n));
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{"damaged 2", "damaged 3", "damaged 4"}));
}

TEST(SettingsServiceTest, ANewerFileBlocksEverySaveUntilAReset) {
  Fixture f;
  const std::string newer = R"({"version":9,"display":{"theme":"future"}})";
  WriteFile(f.File(), newer);
  OutCapture out;
  f.Start();
  EXPECT_EQ(f.service.GetSettings(), DefaultSettings());
  const std::string blocked =
      "settings persistence blocked after load failure: failed to load settings: configuration "
      "version is newer than supported: settings: file version 9 is newer than supported version 8";
  EXPECT_EQ(f.service.CompleteSetup().Message(), blocked);
  EXPECT_EQ(f.service.UpdateSettings(DefaultSettings()).Message(), blocked);
  auto overlay = f.service.UpdateWorkingOverlay(true, "center", 50);
  ASSERT_FALSE(overlay);
  EXPECT_EQ(overlay.error().Message(), blocked);
  EXPECT_EQ(f.service.GetSettings().WorkingOverlay.Position, "top-right");
  EXPECT_EQ(ReadFile(f.File()), newer);
  EXPECT_TRUE(f.changes.empty());
  EXPECT_EQ(f.overlay_changes, 0);

  Settings reset = f.service.ResetSettings();
  EXPECT_EQ(reset, f.service.GetSettings());
  EXPECT_EQ(testing::NamesStartingWith(f.dir.path(), "settings.corrupt-").size(), 1u);
  EXPECT_EQ(f.FileJson()["version"], 8);
  EXPECT_FALSE(f.service.CompleteSetup());
}

TEST(SettingsServiceTest, AnOldFileIsMigratedOnLoad) {
  Fixture f;
  WriteFile(f.File(), R"({"setupComplete":true,"engine":{"waitTimeMs":100}})");
  f.Start();
  EXPECT_EQ(f.service.GetSetupState(), "configured");
  EXPECT_EQ(f.service.GetSettings().Engine.WaitTimeMs, 250);
  EXPECT_TRUE(fs::exists(f.dir / "settings.json.v0.bak"));
  EXPECT_EQ(f.FileJson()["version"], 8);
  EXPECT_FALSE(f.service.hasExplicitSetupState());
}

TEST(SettingsServiceTest, CallbacksRunWithoutLocksAndSeeTheSavedValue) {
  Fixture f;
  f.Start();
  std::string seen_in_callback;
  int calls = 0;
  std::vector<uint64_t> generations;
  f.service.SetSettingsChangeCallback([&](const Settings&, const Settings& next, uint64_t g) {
    generations.push_back(g);
    if (++calls > 1) return;
    // Calling back into the service must not deadlock.
    seen_in_callback = f.service.GetSettings().Display.Font;
    EXPECT_EQ(next.Display.Font, seen_in_callback);
    EXPECT_EQ(nlohmann::json::parse(ReadFile(f.File()))["display"]["font"], seen_in_callback);
    if (seen_in_callback == "Mono") {
      ASSERT_TRUE(f.service.SetStreamingResponses("enabled"));
    }
  });
  Settings next = f.service.GetSettings();
  next.Display.Font = "Mono";
  ASSERT_FALSE(f.service.UpdateSettings(next));
  EXPECT_EQ(seen_in_callback, "Mono");
  EXPECT_EQ(calls, 2) << "the nested change reported too";
  // The nested change is reported while the outer callback still runs, and is the newer: a
  // receiver that sees the outer one's settings after it knows them for the older.
  ASSERT_EQ(generations.size(), 2u);
  EXPECT_LT(generations[0], generations[1]);
  EXPECT_EQ(f.service.GetSettings().Engine.StreamingResponses, "enabled");
}

// A reset's callbacks run with no lock of the service held: a callback that saves a change of
// its own (as the application's engine wiring does) completes.
TEST(SettingsServiceTest, AResetsCallbacksCanUpdateTheSettings) {
  Fixture f;
  f.Start();
  Settings themed = f.service.GetSettings();
  themed.Display.Theme = "light";
  ASSERT_FALSE(f.service.UpdateSettings(themed));
  std::atomic<int> calls = 0;
  f.service.SetSettingsChangeCallback([&](const Settings&, const Settings& next, uint64_t) {
    if (++calls > 1) return;
    Settings again = next;
    again.Display.Font = "Mono";
    EXPECT_FALSE(f.service.UpdateSettings(again));
  });
  std::promise<void> done;
  std::thread reset([&] {
    f.service.ResetSettings();
    done.set_value();
  });
  const bool finished =
      done.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  if (!finished) {
    // A deadlocked thread cannot be recovered: end the run loudly.
    std::fputs("ResetSettings deadlocked with a callback that updates the settings\n", stderr);
    std::abort();
  }
  reset.join();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(f.service.GetSettings().Display.Font, "Mono");
  EXPECT_EQ(f.FileJson()["display"]["font"], "Mono");
}

TEST(SettingsServiceTest, UpdateSettingsKeepsTheValuesWithTheirOwnOperations) {
  Fixture f;
  f.Start();
  ASSERT_TRUE(f.service.UpdateWorkingOverlay(true, "nowhere", -5));
  EXPECT_EQ(f.overlay_changes, 1);
  EXPECT_TRUE(f.changes.empty()) << "the overlay reports to the overlay only";
  EXPECT_EQ(f.service.GetSettings().WorkingOverlay,
            (WorkingOverlaySettings{.Enabled = true, .Position = "top-right", .Opacity = 10}));

  Settings next = f.service.GetSettings();
  next.WorkingOverlay.Position = "center";
  next.Engine.StreamingResponses = "disabled";
  next.Analytics.AnonymousStatistics = "accepted";
  next.Engine.WaitTimeMs = 100;
  ASSERT_FALSE(f.service.UpdateSettings(next));
  const Settings live = f.service.GetSettings();
  EXPECT_EQ(live.WorkingOverlay.Position, "top-right");
  EXPECT_EQ(live.Engine.StreamingResponses, "default");
  EXPECT_EQ(live.Analytics.AnonymousStatistics, "unset");
  EXPECT_EQ(live.Engine.WaitTimeMs, 250);

  auto bad = f.service.SetStreamingResponses("Enabled");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "invalid streaming response preference");
}

TEST(SettingsServiceTest, ARefusedGatewayURLLeavesTheFileUnchanged) {
  Fixture f;
  f.Start();
  ASSERT_FALSE(f.service.CompleteSetup());
  const std::string before = ReadFile(f.File());
  for (std::string url : {"http://gateway.example.com/v1", "ftp://gateway.example.com"}) {
    Settings next = f.service.GetSettings();
    next.Engine.GatewayURL = url;
    base::Error err = f.service.UpdateSettings(next);
    ASSERT_TRUE(err) << url;
    EXPECT_NE(err.Message().find("must use https"), std::string::npos) << err.Message();
  }
  EXPECT_EQ(ReadFile(f.File()), before);
  EXPECT_EQ(f.changes.size(), 1u) << "only the completed setup";
  Settings next = f.service.GetSettings();
  next.Engine.GatewayURL = "https://gateway.example.com";
  ASSERT_FALSE(f.service.UpdateSettings(next));
  EXPECT_EQ(f.service.GetSettings().Engine.GatewayURL, "https://gateway.example.com/v1");
  // Every change carries a newer generation than the one before, a refused one none.
  ASSERT_TRUE(f.service.AddGameScanRoot("C:/Games/"));
  f.service.ResetSettings();
  ASSERT_EQ(f.generations.size(), 4u);
  for (size_t i = 1; i < f.generations.size(); ++i) {
    EXPECT_GT(f.generations[i], f.generations[i - 1]);
  }
}

TEST(SettingsServiceTest, ScanRootsAndVoiceOverrides) {
  Fixture f;
  f.Start();
  ASSERT_TRUE(f.service.AddGameScanRoot("C:/Games/"));
  ASSERT_EQ(f.changes.size(), 1u);
  auto same = f.service.AddGameScanRoot("c:\\games");
  ASSERT_TRUE(same);
  EXPECT_EQ(same->GameDiscovery.ScanRoots, std::vector<std::string>{"C:\\Games"});
  EXPECT_EQ(f.changes.size(), 1u) << "the same folder changes nothing";
  EXPECT_EQ(f.service.AddGameScanRoot("Games").error().Message(),
            "game location must be an absolute folder or drive");
  // The whole record's update refuses one too, saving nothing.
  Settings relative = f.service.GetSettings();
  relative.GameDiscovery.ScanRoots = {"C:\\Games", "steam/lib"};
  EXPECT_EQ(f.service.UpdateSettings(relative).Message(),
            "game location \"steam/lib\": game location must be an absolute folder or drive");
  EXPECT_EQ(f.service.GetSettings().GameDiscovery.ScanRoots, std::vector<std::string>{"C:\\Games"});
  const std::string saved = ReadFile(f.File());
  ASSERT_TRUE(f.service.RemoveGameScanRoot("D:\\Other"));
  EXPECT_EQ(ReadFile(f.File()), saved);
  EXPECT_EQ(f.changes.size(), 1u);
  ASSERT_TRUE(f.service.RemoveGameScanRoot("C:\\GAMES\\"));
  EXPECT_TRUE(f.service.GetSettings().GameDiscovery.ScanRoots.empty());

  EXPECT_EQ(f.service.UpdatePiperVoiceOverride("sapi-default", true, 1, 0, 0, 0).error().Message(),
            "voice settings are only available for Piper voices");
  EXPECT_EQ(f.service.UpdatePiperVoiceOverride("kokoro-af-x", true, 1, 0, 0, 0).error().Message(),
            "voice settings are only available for Piper voices");
  EXPECT_EQ(f.service.UpdatePiperVoiceOverride("nobody", true, 1, 0, 0, 0).error().Message(),
            "voice not found: nobody");
  auto tuned = f.service.UpdatePiperVoiceOverride(" piper-amy-medium ", true, 7, 0.3, 0.4, 0.5);
  ASSERT_TRUE(tuned);
  EXPECT_EQ(tuned->Voice.VoiceOverrides.at("piper-amy-medium").Piper.LengthScale, 2);
  EXPECT_EQ(f.FileJson()["voice"]["voiceOverrides"]["piper-amy-medium"]["piper"]["noiseW"], 0.4);
}

// Members are matched without regard to letter case, as the record's first reader did, so a
// hand-edited value is kept and written back under its own key.
TEST(SettingsServiceTest, MembersAreMatchedWithoutCase) {
  Fixture f;
  WriteFile(f.File(), R"({"version":8,"Engine":{"WaitTimeMs":500,"waitTimeMs":700},"DISPLAY":{"Theme":"light"},)"
                      R"("voice":{"VoiceOverrides":{"piper-amy-medium":{"Piper":{"LengthScale":1.5}}}}})");
  f.Start();
  const Settings loaded = f.service.GetSettings();
  EXPECT_EQ(loaded.Engine.WaitTimeMs, 700);  // the last matching member counts
  EXPECT_EQ(loaded.Display.Theme, "light");
  ASSERT_TRUE(loaded.Voice.VoiceOverrides.contains("piper-amy-medium"));
  EXPECT_EQ(loaded.Voice.VoiceOverrides.at("piper-amy-medium").Piper.LengthScale, 1.5);
  ASSERT_TRUE(f.service.AddGameScanRoot("/home/x/../games/"));
  EXPECT_EQ(f.FileJson()["engine"]["waitTimeMs"], 700);
  EXPECT_EQ(f.FileJson()["display"]["theme"], "light");
  EXPECT_EQ(f.FileJson()["gameDiscovery"]["scanRoots"], nlohmann::json({"/home/games"}));
}

// Two services on one folder, as the application and the developer tool: a change made by one
// is read back by the other before it changes something else, and the running application's
// debug switch stays its own.
TEST(SettingsServiceTest, AChangeReadsBackAFileAnotherProgramReplaced) {
  Fixture a;
  a.Start();
  SettingsService b;
  b.SetVoiceLookup(TestVoices());
  b.startup(base::Context::Background(), a.dir.path());
  Settings debug = a.service.GetSettings();
  debug.DebugMode = true;
  ASSERT_FALSE(a.service.UpdateSettings(debug));

  Settings themed = b.GetSettings();
  themed.Display.Theme = "light";
  ASSERT_FALSE(b.UpdateSettings(themed));
  ASSERT_TRUE(a.service.AddGameScanRoot("/games"));
  const Settings now = a.service.GetSettings();
  EXPECT_EQ(now.Display.Theme, "light");
  EXPECT_TRUE(now.DebugMode);
  EXPECT_EQ(a.FileJson()["display"]["theme"], "light");
  EXPECT_EQ(a.FileJson()["gameDiscovery"]["scanRoots"], nlohmann::json({"/games"}));
  const std::string before = ReadFile(a.File());
  EXPECT_TRUE(b.EditSettings([](Settings& s) {
    s.Engine.GatewayURL = "http://gateway.example.com";
    return base::Error();
  }));
  EXPECT_EQ(ReadFile(a.File()), before) << "a refused edit writes nothing";
}

TEST(SettingsServiceTest, SetupStateAndItsProvenance) {
  for (auto [state, explicit_] : {std::pair{"deferred", true}, {"configured", false}}) {
    Fixture f;
    WriteFile(f.File(), fmt::format(R"({{"version":8,"setupState":"{}"}})", state));
    f.Start();
    EXPECT_EQ(f.service.hasExplicitSetupState(), explicit_) << state;
  }
  Fixture f;
  f.Start();
  ASSERT_FALSE(f.service.establishSetupProvenance("configured"));
  EXPECT_TRUE(f.changes.empty());
  EXPECT_TRUE(f.service.hasExplicitSetupState());
  EXPECT_EQ(f.FileJson()["setupStateEstablished"], true);
  EXPECT_EQ(f.FileJson()["setupComplete"], true);
  ASSERT_FALSE(f.service.DeferSetup());
  ASSERT_EQ(f.changes.size(), 1u);
  EXPECT_EQ(f.changes[0].second.SetupState, "deferred");
  EXPECT_FALSE(f.service.IsSetupComplete());
  ASSERT_FALSE(f.service.CompleteSetup());
  EXPECT_EQ(f.changes.size(), 2u);
  EXPECT_TRUE(f.service.IsSetupComplete());
  EXPECT_TRUE(SettingsService::persistedSetupStateWasExplicit(f.File()));
}

TEST(SettingsServiceTest, AFailedSaveUndoesTheChangeAndCallsNothing) {
  Fixture f;
  f.Start();
  ASSERT_TRUE(f.service.UpdateWorkingOverlay(true, "center", 40));
  f.service.SetWriteFile([](const fs::path&, std::string_view) { return base::Error::New("disk full"); });
  auto failed = f.service.UpdateWorkingOverlay(false, "bott-left", 90);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "failed to write settings file: disk full");
  EXPECT_EQ(f.service.GetSettings().WorkingOverlay,
            (WorkingOverlaySettings{.Enabled = true, .Position = "center", .Opacity = 40}));
  EXPECT_EQ(f.overlay_changes, 1);
  EXPECT_TRUE(f.service.CompleteSetup());
  EXPECT_EQ(f.service.GetSetupState(), "not_started");
  EXPECT_FALSE(f.service.hasExplicitSetupState());
  EXPECT_TRUE(f.changes.empty());

  ActivationSettings a;
  a.Stage = "tour";
  EXPECT_TRUE(f.service.saveActivation(a));
  EXPECT_EQ(f.service.GetSettings().Activation.Stage, "");
}

TEST(SettingsServiceTest, DeferredUpdatesNotifyOnlyWhenTheCallerAsks) {
  Fixture f;
  f.Start();
  Settings next = f.service.GetSettings();
  next.Engine.Language = "de";
  next.DebugMode = true;
  base::Result<settingsChangeNotification> n;
  {
    std::lock_guard held(f.service.analyticsMutex());
    n = f.service.updateSettingsDeferredLocked(next);
  }
  ASSERT_TRUE(n) << n.error().Message();
  EXPECT_TRUE(f.changes.empty());
  EXPECT_EQ(f.FileJson()["engine"]["language"], "de");
  EXPECT_EQ(f.service.GetSettings().Engine.STTModel, "processor-e");
  n->notify();
  EXPECT_EQ(f.debug_changes, std::vector<bool>{true});
  ASSERT_EQ(f.changes.size(), 1u);
  EXPECT_EQ(f.changes[0].first.Engine.Language, "en");

  // The running engine's values, forced back without a save.
  const std::string saved = ReadFile(f.File());
  next.Engine.Language = "fr";
  settingsChangeNotification forced = f.service.setAuthoritativeRuntimeSettingsDeferred(next);
  EXPECT_EQ(f.service.GetSettings().Engine.Language, "fr");
  EXPECT_EQ(ReadFile(f.File()), saved);
  forced.notify();
  EXPECT_EQ(f.changes.size(), 2u);
  settingsChangeNotification{}.notify();  // an empty notification does nothing
  EXPECT_EQ(f.changes.size(), 2u);
}

TEST(SettingsServiceTest, OnboardingStartedMilestone) {
  Fixture f;
  f.Start();
  f.service.RecordOnboardingStarted();  // no statistics service: nothing
  std::vector<std::pair<std::string, std::map<std::string, std::string>>> recorded;
  f.service.SetAnonymousStatistics([&](const std::string& m, const std::map<std::string, std::string>& p) {
    recorded.emplace_back(m, p);
  });
  f.service.RecordOnboardingStarted();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].first, "onboarding_started");
  EXPECT_EQ(recorded[0].second, (std::map<std::string, std::string>{{"result", "success"}}));
}

}  // namespace
}  // namespace ombrel::app

namespace ombrel::app {
namespace {

// The file grown through the service to the reader's bound and one past: the change that would
// pass it is refused with the reason, nothing is lost, and the next start reads every location.
TEST(SettingsServiceTest, GrowthPastTheReadersBoundIsRefusedAndTheFileStillLoads) {
  Fixture f;
  f.Start();
  auto root = [](size_t i, size_t size) {
    std::string r = "C:\\" + std::to_string(100000 + i) + "\\";
    return r + std::string(size - r.size(), 'r');
  };
  Settings big = f.service.GetSettings();
  for (size_t i = 0; i < 500; i++) big.GameDiscovery.ScanRoots.push_back(root(i, 32000));
  ASSERT_FALSE(f.service.UpdateSettings(big));
  base::Error refused;
  size_t added = 0;
  for (size_t i = 0; i < 100 && !refused; i++) {
    auto r = f.service.AddGameScanRoot(root(1000 + i, kMaxGameScanRootBytes));
    if (r) added++;
    else refused = r.error();
  }
  ASSERT_TRUE(refused) << "never refused";
  EXPECT_NE(refused.Message().find("failed to write settings file: file too large ("), std::string::npos)
      << refused.Message();
  const size_t kept = 500 + added;
  EXPECT_EQ(f.service.GetSettings().GameDiscovery.ScanRoots.size(), kept);
  EXPECT_LE(fs::file_size(f.File()), base::kStoredFileLimit);

  SettingsService again;
  again.SetVoiceLookup(TestVoices());
  again.startup(base::Context::Background(), f.dir.path());
  EXPECT_EQ(again.GetSettings().GameDiscovery.ScanRoots.size(), kept);
  EXPECT_TRUE(again.AddGameScanRoot("D:\\Games")) << "saves still work";

  EXPECT_EQ(f.service.AddGameScanRoot(root(0, kMaxGameScanRootBytes + 1)).error().Message(),
            "game location exceeds 32767 bytes");
}

}  // namespace
}  // namespace ombrel::app

// First-run setup against the engine's readiness, the setup status and the legacy reconcile.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/profiles/profile_store.h"
#include "app/settings/settings_service.h"
#include "app/shell/bridge/bridge_args.h"
#include "app_profile_fixture.h"

namespace ombrel::app {
namespace {

using shell_test::AppProfileFixture;
using shell_test::FakeEngine;
using Snapshot = FakeEngine::Snapshot;
using testing::ReadFile;
using testing::WriteFile;

struct SetupFixture : AppProfileFixture {
  SettingsService settings;
  SetupReadiness readiness;  // what the engine reports

  // Without a readiness report unless withReadiness.
  explicit SetupFixture(const std::string& records = shell_test::kTwoProfiles,
                        const std::string& settingsFile = R"({"version":8,"setupState":"not_started","setupStateEstablished":true})",
                        bool withReadiness = true)
      : AppProfileFixture(records, [this, withReadiness](AppParts& p) {
          // The App keeps the settings' address; they are made before its first call.
          p.settingsService = std::shared_ptr<SettingsService>(std::shared_ptr<void>(), &settings);
          if (withReadiness) p.setupReadiness = [this] { return readiness; };
        }) {
    WriteFile(SettingsPath(), settingsFile);
    settings.startup(base::Context::Background(), store.dir.path());
  }
  std::filesystem::path SettingsPath() const { return store.dir.path() / "settings.json"; }
  // The engine agrees with microphone mic and profile id.
  void Agree(const std::string& id, const std::string& mic) {
    readiness = {.Ready = true, .ListenerReady = true, .BindingsReady = true, .ActiveProfileID = id,
                 .LiveMicDeviceID = mic};
  }
};

ConfigureSetupRequest Request(std::string mic, std::string active, std::vector<std::string> created = {}) {
  return {.MicDeviceID = std::move(mic), .CreatedProfileIDs = std::move(created), .ActiveProfileID = std::move(active)};
}

TEST(SetupConfigurationTest, AgreeingReadinessStoresConfigured) {
  SetupFixture f;
  f.Agree("b", "mic-2");
  auto [outcome, err] = f.app.ConfigureSetup(Request(" mic-2 ", "b"));
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(outcome.State, "configured");
  EXPECT_EQ(outcome.ActiveProfileID, "b");
  EXPECT_FALSE(outcome.RecoveryRequired);
  EXPECT_EQ(f.settings.GetSetupState(), "configured");
  EXPECT_EQ(f.settings.GetSettings().Audio.MicDeviceID, "mic-2");
  EXPECT_EQ(f.storedActive(), "b");
  EXPECT_EQ(f.engine->now, (Snapshot{.profile = "b", .running = true, .device = "mic-2"}));
}

TEST(SetupConfigurationTest, AReadinessMismatchPutsEverythingBack) {
  SetupFixture f;
  f.RunA();
  ASSERT_FALSE(f.settings.UpdateSettings(f.settings.GetSettings()));  // the file as the service writes it
  const std::string settingsBefore = ReadFile(f.SettingsPath());
  const Snapshot engineBefore = f.engine->now;
  f.Agree("b", "mic-other");  // ready, but on another microphone
  auto [outcome, err] = f.app.ConfigureSetup(Request("mic-2", "b"));
  EXPECT_EQ(err.Message(), "listener, profile, bindings and microphone readiness did not agree");
  EXPECT_EQ(outcome.State, "not_started");
  EXPECT_TRUE(outcome.RecoveryRequired);
  EXPECT_EQ(outcome.Readiness.LiveMicDeviceID, "mic-other");
  EXPECT_EQ(ReadFile(f.SettingsPath()), settingsBefore);
  EXPECT_EQ(f.storedActive(), "a");
  EXPECT_EQ(f.engine->now, engineBefore);
}

TEST(SetupConfigurationTest, AnEngineSetupStartedIsStoppedAgain) {
  SetupFixture f;  // idle, no microphone before
  f.Agree("b", "mic-2");
  f.settings.SetWriteFile([](const std::filesystem::path&, std::string_view) { return base::Error::New("disk full"); });
  auto [outcome, err] = f.app.ConfigureSetup(Request("mic-2", "b"));
  EXPECT_EQ(err.Message(), "failed to write settings file: disk full");
  EXPECT_TRUE(outcome.RecoveryRequired);
  EXPECT_EQ(f.engine->calls, (std::vector<std::string>{"SetCaptureDevice:mic-2", "Stop"}));
  EXPECT_FALSE(f.engine->now.running);
}

TEST(SetupConfigurationTest, RequestsRefusedBeforeAnythingChanges) {
  struct Case {
    ConfigureSetupRequest request;
    std::string error;
  };
  const std::vector<Case> cases{
      {Request(" ", "a"), "a microphone is required"},
      {Request("m", ""), "an active profile is required"},
      {Request("m", "b", {" a ", "a", ""}), "active profile must be one of the setup profiles"},
      {Request("m", "a", {"zz"}), "profile not found: zz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    SetupFixture f;
    const std::string before = ReadFile(f.SettingsPath());
    auto [outcome, err] = f.app.ConfigureSetup(c.request);
    EXPECT_EQ(err.Message(), c.error);
    EXPECT_TRUE(outcome.RecoveryRequired);
    EXPECT_TRUE(f.engine->calls.empty());
    EXPECT_EQ(ReadFile(f.SettingsPath()), before);
  }
}

TEST(SetupConfigurationTest, OneUsableProfileIsEnoughNoneIsNot) {
  // b is custom without a link: setup goes on with a, whose game needs no link.
  SetupFixture some(R"({"id":"a","name":"Alpha","gameId":"g"},{"id":"b","name":"Beta","gameId":"custom"})");
  some.Agree("a", "m");
  EXPECT_FALSE(some.app.ConfigureSetup(Request("m", "a")).second);

  SetupFixture none(R"({"id":"a","name":"Alpha","gameId":"custom"},{"id":"b","name":"Beta","gameId":""})");
  EXPECT_EQ(none.app.ConfigureSetup(Request("m", "a")).second.Message(),
            "at least one usable profile is required\n"
            "profile needs an executable link or supported-game recovery path\n"
            "profile needs an executable link or supported-game recovery path");
}

TEST(SetupConfigurationTest, DeferNeedsNothingElse) {
  SetupFixture f;
  auto [outcome, err] = f.app.ConfigureSetup({.Defer = true});
  ASSERT_FALSE(err);
  EXPECT_EQ(outcome.State, "deferred");
  EXPECT_TRUE(outcome.RecoveryRequired);
  EXPECT_EQ(f.settings.GetSetupState(), "deferred");
}

TEST(SetupConfigurationTest, TheRequestAndTheOutcomeTravelAsTheUISpellsThem) {
  ConfigureSetupRequest r;
  ASSERT_FALSE(ReadJson(nlohmann::json::parse(R"({"micDeviceId":"m","outputDeviceId":"o",
      "createdProfileIds":["a","b"],"activeProfileId":"a","extra":1})"), r));
  EXPECT_EQ(r.MicDeviceID, "m");
  EXPECT_EQ(r.OutputDeviceID, "o");
  EXPECT_EQ(r.CreatedProfileIDs, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(r.ActiveProfileID, "a");
  EXPECT_FALSE(r.Defer);
  EXPECT_EQ(ReadJson(nlohmann::json::parse(R"({"createdProfileIds":"a"})"), r).Message(),
            "createdProfileIds: want a list of texts");

  SetupOutcome none{.State = "deferred", .RecoveryRequired = true};
  EXPECT_EQ(RecordJson(none).value().dump(),
            R"({"readiness":{"bindingsReady":false,"checks":[],"listenerReady":false,"ready":false},)"
            R"("recoveryRequired":true,"state":"deferred"})");
}

TEST(SetupStatusTest, WithoutAReadinessReportTheEngineCountsAsUnavailable) {
  SetupFixture f(shell_test::kTwoProfiles, R"({"version":8,"setupState":"configured","setupStateEstablished":true})", false);
  SetupOutcome status = f.app.GetSetupStatus();
  EXPECT_TRUE(status.RecoveryRequired);
  ASSERT_EQ(status.Readiness.Checks.size(), 1u);
  EXPECT_EQ(status.Readiness.Checks[0].Name, "Voice control");
  EXPECT_EQ(status.Readiness.Checks[0].Detail, "Readiness check unavailable");
  EXPECT_EQ(status.Readiness.Checks[0].RecoveryTarget, "settings");
}

TEST(SetupStatusTest, ConfiguredButNotReadyAsksForRecovery) {
  SetupFixture f(shell_test::kTwoProfiles, R"({"version":8,"setupState":"configured","setupStateEstablished":true})");
  f.readiness = {.Ready = false, .ActiveProfileID = " a "};
  SetupOutcome status = f.app.GetSetupStatus();
  EXPECT_EQ(status.State, "configured");
  EXPECT_TRUE(status.RecoveryRequired);
  EXPECT_EQ(status.ActiveProfileID, "a");
}

TEST(SetupStatusTest, ALegacyFileWithVisibleProfilesBecomesExplicitlyConfigured) {
  SetupFixture f(shell_test::kTwoProfiles, R"({"version":8,"setupComplete":true})");
  ASSERT_FALSE(f.settings.hasExplicitSetupState());
  f.readiness = {.Ready = true};
  SetupOutcome status = f.app.GetSetupStatus();
  EXPECT_EQ(status.State, "configured");
  EXPECT_FALSE(status.RecoveryRequired);
  EXPECT_TRUE(f.settings.hasExplicitSetupState());
  EXPECT_EQ(nlohmann::json::parse(ReadFile(f.SettingsPath()))["setupStateEstablished"], true);
}

TEST(SetupProfilesTest, EligibilityPerVisibleProfile) {
  SetupFixture f(R"({"id":"a","name":"A","gameId":"custom"},{"id":"b","name":"B","gameId":"custom"},
                    {"id":"c","name":"C","gameId":"g"})");
  // a's executable link, as the association store projects it.
  f.store.store.setAssociationProjector([](const Profile& p) {
    return p.ID == "a" ? std::vector<LinkedExecutable>{{.name = "a.exe", .path = "", .matchType = "process_name"}} : std::vector<LinkedExecutable>{};
  });
  auto list = f.app.ListSetupProfiles();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].Reason, "Ready to use");
  EXPECT_EQ((*list)[1].Reason, "Link an executable before using this profile");
  EXPECT_TRUE((*list)[2].Eligible);  // no game library to ask
  EXPECT_EQ(RecordJson((*list)[1]).value().dump(),
            R"({"eligible":false,"game":"","gameId":"custom","id":"b","name":"B","reason":"Link an executable before using this profile"})");
}

}  // namespace
}  // namespace ombrel::app

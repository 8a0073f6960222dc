// Recognition settings and the capture device with stand-in components: refusals that leave
// the settings file as it was, the in-place path, the recogniser swap, the start when the engine
// is stopped and the rollback when that start fails, and the choice of microphone.
#include <gtest/gtest.h>

#include "app/voiceengine/service_test_peer.h"
#include "app/voiceengine/start/start_harness.h"
#include "app/voiceengine/voice_engine_service.h"

namespace ombrel::app {
namespace {

using vetest::StartFixture;

class RecognitionSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { s_.SetUp(); }
  VoiceEngineService& svc() { return s_.f.svc; }
  std::string SettingsFile() { return ombrel::testing::ReadFile(s_.f.dir.path() / "config" / "settings.json"); }
  StartFixture s_;
};

TEST_F(RecognitionSettingsTest, RefusalsLeaveTheSettingsFileUnchanged) {
  s_.UpdateSettings([](Settings& st) {
    st.Engine.Language = "fr";
    st.Engine.STTModel = "processor-e";
  });
  const std::string before = SettingsFile();
  auto [kept, err] = svc().SetSTTModel("processor-c");
  EXPECT_EQ(err.Message(), "processor-c does not support French speech recognition");
  EXPECT_EQ(kept.Engine.STTModel, "processor-e");
  EXPECT_EQ(SettingsFile(), before);

  EXPECT_EQ(svc().SetPerformanceMode(true).second.Message(), "performance mode only supports English speech recognition");
  EXPECT_EQ(svc().SetSpeechLanguage("klingon").second.Message(), "unsupported speech language \"klingon\"");
  EXPECT_EQ(svc().SetResponseLanguage("xx-YY").second.Message(), "unsupported response language \"xx-YY\"");
  EXPECT_EQ(SettingsFile(), before);
  EXPECT_FALSE(VoiceEngineServiceTestPeer::runtime(svc()).pipeline);  // refusals start nothing
  EXPECT_EQ(s_.sttMade, 0);
}

TEST_F(RecognitionSettingsTest, WithoutASettingsServiceEveryChangeIsRefused) {
  VoiceEngineServiceTestPeer::wiring(svc()).settingsService = nullptr;
  EXPECT_EQ(svc().SetSTTModel("processor-c").second.Message(), "settings service not initialized");
  EXPECT_EQ(svc().SetSpeechLanguage("en").second.Message(), "settings service not initialized");
  EXPECT_EQ(svc().SetPerformanceMode(false).second.Message(), "settings service not initialized");
  EXPECT_EQ(svc().SetResponseLanguage("").second.Message(), "settings service not initialized");
  EXPECT_EQ(svc().SetVADSensitivity(50).Message(), "pipeline not running");
}

TEST_F(RecognitionSettingsTest, AChangeWhileStoppedStartsTheEngineAndAFailedStartRestoresTheFile) {
  s_.Factories().newStartCapture = [](std::shared_ptr<platform::AudioContext>) {
    return base::Result<std::shared_ptr<engine::AudioCapture>>(base::Fail(base::Error::New("no microphone")));
  };
  s_.UpdateSettings([](Settings& st) { st.Audio.InputGain = 90; });  // the file exists
  const std::string before = SettingsFile();
  const Settings previous = s_.settings->GetSettings();
  auto [kept, err] = svc().SetSTTModel("zipformer-streaming");
  EXPECT_EQ(err.Message(), "create capture: no microphone");
  EXPECT_EQ(kept, previous);
  EXPECT_EQ(s_.settings->GetSettings(), previous);
  EXPECT_EQ(SettingsFile(), before);

  StartFixture t;
  t.SetUp();
  auto [next, ok] = t.f.svc.SetSTTModel("zipformer-streaming");
  ASSERT_FALSE(ok) << ok.Message();
  EXPECT_EQ(next.Engine.STTModel, "processor-a");
  EXPECT_TRUE(next.Engine.PerformanceMode);
  EXPECT_EQ(t.settings->GetSettings().Engine.STTModel, "processor-a");
  EXPECT_EQ(t.f.svc.GetState().State, engine::EngineState::kListening);
  EXPECT_EQ(VoiceEngineServiceTestPeer::runtime(t.f.svc).activeSTTModel, "processor-a");
}

TEST_F(RecognitionSettingsTest, WhileMutedAChangeIsSavedAndTheEngineStaysOffUntilUnmute) {
  ASSERT_FALSE(svc().Start());
  ASSERT_FALSE(svc().Mute());
  ASSERT_FALSE(VoiceEngineServiceTestPeer::runtime(svc()).pipeline);
  const int built = s_.sttMade;

  auto [next, err] = svc().SetSTTModel("processor-a");
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(next.Engine.STTModel, "processor-a");
  auto [lang, lerr] = svc().SetSpeechLanguage("en-GB");
  ASSERT_FALSE(lerr) << lerr.Message();
  auto [perf, perr] = svc().SetPerformanceMode(true);
  ASSERT_FALSE(perr) << perr.Message();
  EXPECT_EQ(s_.settings->GetSettings().Engine.STTModel, "processor-a");
  EXPECT_NE(SettingsFile().find("processor-a"), std::string::npos);
  EXPECT_FALSE(VoiceEngineServiceTestPeer::runtime(svc()).pipeline);  // muted: nothing started
  EXPECT_EQ(s_.sttMade, built);
  EXPECT_TRUE(svc().IsMuted());

  ASSERT_FALSE(svc().Unmute());
  EXPECT_EQ(svc().GetState().State, engine::EngineState::kListening);
  EXPECT_EQ(VoiceEngineServiceTestPeer::runtime(svc()).activeSTTModel, "processor-a");
}

TEST_F(RecognitionSettingsTest, TheRunningEngineSwapsTheRecogniserOrChangesInPlace) {
  ASSERT_FALSE(svc().Start());
  ASSERT_EQ(s_.sttMade, 1);
  // The processor already running, the same language: in place, nothing is built.
  ASSERT_FALSE(svc().SetSTTModel("processor-c").second);
  EXPECT_EQ(s_.sttMade, 1);

  // Another processor: a replacement is built and becomes active once it started.
  auto [next, err] = svc().SetSpeechLanguage("fr-CA");
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(next.Engine.Language, "fr");
  EXPECT_EQ(next.Engine.STTModel, "processor-e");
  EXPECT_EQ(s_.sttMade, 2);
  EXPECT_TRUE(s_.Called("make stt processor-e fr"));
  EXPECT_TRUE(s_.Called("start stt2"));
  EXPECT_EQ(VoiceEngineServiceTestPeer::runtime(svc()).activeSTTModel, "processor-e");
  EXPECT_EQ(VoiceEngineServiceTestPeer::runtime(svc()).activeSTTLanguage, "fr");

  // A replacement that does not start: the old one keeps running, the file is as before.
  const std::string before = SettingsFile();
  s_.Factories().newStartSTT = [log = s_.log](const std::string&, const std::string&, bool) {
    auto broken = std::make_shared<engine::testing::FakeSTT>(log, "broken");
    broken->FailNext("start", base::Error::New("device lost"));
    return base::Result<std::shared_ptr<engine::STTEngine>>(broken);
  };
  auto [kept, failed] = svc().SetSpeechLanguage("de");
  EXPECT_EQ(failed.Message(), "swap STT processor: device lost");
  EXPECT_EQ(kept.Engine.Language, "fr");
  EXPECT_EQ(VoiceEngineServiceTestPeer::runtime(svc()).activeSTTLanguage, "fr");
  EXPECT_EQ(SettingsFile(), before);
  EXPECT_TRUE(s_.Called("close broken"));
}

TEST_F(RecognitionSettingsTest, PerformanceModeEventAndResponseLanguage) {
  ASSERT_FALSE(svc().Start());
  auto [on, err] = svc().SetPerformanceMode(true);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_TRUE(on.Engine.PerformanceMode);
  EXPECT_EQ(VoiceEngineServiceTestPeer::runtime(svc()).activeSTTModel, "processor-a");
  auto events = s_.f.shell.Payloads("ombrel:performance-mode");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["enabled"], true);

  auto [resp, rerr] = svc().SetResponseLanguage("  ");
  ASSERT_FALSE(rerr);
  EXPECT_EQ(resp.Voice.ResponseLanguage, "");
  ASSERT_FALSE(svc().SetResponseLanguage("de-DE").second);
  EXPECT_EQ(s_.settings->GetSettings().Voice.ResponseLanguage, "de");
}

TEST_F(RecognitionSettingsTest, ListsTheFiveProcessors) {
  auto list = svc().ListSTTProcessors();
  ASSERT_TRUE(list) << list.error().Message();
  ASSERT_EQ(list->size(), 5u);
  const char* ids[] = {"processor-a", "processor-b", "processor-c", "processor-d", "processor-e"};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ((*list)[i].ID, ids[i]);
  EXPECT_EQ((*list)[0].Languages, std::vector<std::string>{"en"});
  EXPECT_EQ((*list)[4].Languages.size(), 6u);
  EXPECT_TRUE((*list)[2].Installed);
  EXPECT_EQ((*list)[2].AssetState, "downloaded");
  EXPECT_EQ(STTProcessorStatusJson((*list)[2])["assetState"], "downloaded");
}

// A saved microphone the machine no longer has (an unplugged headset) fails the readiness with a
// check that leads to the settings; one that is there (by its ID or its name), the system's
// default, or devices that cannot be listed add no check.
TEST_F(RecognitionSettingsTest, ASavedMicrophoneThatIsGoneFailsTheReadiness) {
  bool listable = true;
  VoiceEngineServiceTestPeer::audioDevices(svc()).audioDeviceEnumerator = [&](platform::AudioContext*, int) {
    if (!listable) return base::Result<std::vector<engine::AudioDevice>>(base::Fail(base::Error::New("no server")));
    return base::Result<std::vector<engine::AudioDevice>>(std::vector<engine::AudioDevice>{{.ID = "usb-mic", .Name = "USB"}});
  };
  auto micCheck = [&]() -> std::optional<SetupCheck> {
    for (const SetupCheck& c : svc().GetSetupReadiness().Checks) {
      if (c.Name == "Microphone") return c;
    }
    return std::nullopt;
  };
  struct Case {
    std::string saved;
    bool listable;
    bool gone;
  };
  for (const Case& c : {Case{"headset", true, true}, Case{"usb-mic", true, false}, Case{"USB", true, false},
                        Case{"default", true, false}, Case{"headset", false, false}}) {
    SCOPED_TRACE(c.saved + (c.listable ? "" : " unlisted"));
    s_.UpdateSettings([&](Settings& st) { st.Audio.MicDeviceID = c.saved; });
    listable = c.listable;
    const std::optional<SetupCheck> check = micCheck();
    ASSERT_EQ(check.has_value(), c.gone);
    if (!check) continue;
    EXPECT_FALSE(check->Passed);
    EXPECT_EQ(check->RecoveryTarget, "settings");
    EXPECT_EQ(check->Detail, "Not connected - plug it back in, or choose a microphone that is there");
    EXPECT_FALSE(svc().GetSetupReadiness().Ready);
  }
}

TEST_F(RecognitionSettingsTest, CaptureDeviceSwitch) {
  VoiceEngineServiceTestPeer::audioDevices(svc()).audioDeviceEnumerator = [](platform::AudioContext*, int) {
    return base::Result<std::vector<engine::AudioDevice>>(
        std::vector<engine::AudioDevice>{{.ID = "usb-mic", .Name = "USB"}, {.ID = "headset", .Name = "Headset"}});
  };
  EXPECT_EQ(svc().SetCaptureDevice(" \t").Message(), "microphone device is required");
  EXPECT_FALSE(VoiceEngineServiceTestPeer::runtime(svc()).pipeline);
  EXPECT_EQ(s_.sttMade, 0);
  // A device there is not, or a damaged ID, is refused and kept nowhere.
  EXPECT_EQ(svc().SetCaptureDevice("gone-mic").Message(), "microphone not found: \"gone-mic\"");
  EXPECT_EQ(svc().SetCaptureDevice(std::string("usb-mic\0x", 9)).Message(), "microphone not found: \"usb-mic\\x00x\"");
  EXPECT_EQ(svc().CaptureDeviceID(), "");
  EXPECT_EQ(s_.settings->GetSettings().Audio.MicDeviceID, "default");

  // Stopped: the choice is saved and the engine stays stopped; its next start listens on it.
  ASSERT_FALSE(svc().SetCaptureDevice(" usb-mic "));
  EXPECT_FALSE(VoiceEngineServiceTestPeer::runtime(svc()).pipeline);
  EXPECT_EQ(s_.sttMade, 0);
  EXPECT_EQ(svc().CaptureDeviceID(), "usb-mic");
  EXPECT_EQ(s_.settings->GetSettings().Audio.MicDeviceID, "usb-mic");
  EXPECT_NE(SettingsFile().find("\"micDeviceId\": \"usb-mic\""), std::string::npos) << SettingsFile();
  ASSERT_FALSE(svc().Start());
  EXPECT_EQ(svc().CaptureDeviceID(), "usb-mic");
  // Running: a new capture on the new device, in place, and saved too.
  ASSERT_FALSE(svc().SetCaptureDevice("headset"));
  EXPECT_EQ(svc().CaptureDeviceID(), "headset");
  EXPECT_EQ(s_.LastCaptureDevice(), "headset");
  EXPECT_EQ(s_.sttMade, 1);
  EXPECT_EQ(s_.settings->GetSettings().Audio.MicDeviceID, "headset");
  // The system's default is always there.
  ASSERT_FALSE(svc().SetCaptureDevice("default"));
  EXPECT_EQ(svc().CaptureDeviceID(), "default");
  {
    std::lock_guard lk(VoiceEngineServiceTestPeer::audioDevices(svc()).virtualAudioMu);
    VoiceEngineServiceTestPeer::audioDevices(svc()).virtualAudioPath = "/tmp/a.wav";
  }
  EXPECT_EQ(svc().SetCaptureDevice("usb-mic").Message(), "cannot change microphone while virtual audio is active");
  EXPECT_EQ(s_.settings->GetSettings().Audio.MicDeviceID, "default");
}

TEST_F(RecognitionSettingsTest, DeviceListingUsesItsOwnLock) {
  VoiceEngineServiceTestPeer::audioDevices(svc()).audioDeviceEnumerator = [](platform::AudioContext*, int kind) {
    return base::Result<std::vector<engine::AudioDevice>>(
        std::vector<engine::AudioDevice>{{.ID = std::to_string(kind), .Name = "n"}});
  };
  std::lock_guard busy(VoiceEngineServiceTestPeer::runtime(svc()).mu);  // as during a start
  auto in = svc().ListInputDevices();
  auto out = svc().ListOutputDevices();
  ASSERT_TRUE(in && out);
  EXPECT_EQ((*in)[0].ID, "2");
  EXPECT_EQ((*out)[0].ID, "1");
}

}  // namespace
}  // namespace ombrel::app

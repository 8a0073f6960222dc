// The engine start with stand-in components: every step logged in order, the reverse rollback
// of a failed step, a failed profile application that leaves the next start free, one
// refresher and one audio cache per service, and the state answering while a start is blocked.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <stdexcept>
#include <thread>

#include "app/commands/command_fakes.h"
#include "app/commands/manual_index_service.h"
#include "app/voiceengine/service_test_peer.h"
#include "app/voiceengine/start/start_harness.h"
#include "app/voiceengine/voice_engine_service.h"
#include "engine/audio/device_id.h"
#include "engine/fakes/pipeline_peer.h"
#include "engine/resolver/fast_track_resolver.h"
#include "engine/stt/processor_catalogue.h"
#include "engine/tts/voices/voice_catalogue.h"

namespace ombrel::app {
namespace {

using engine::testing::LogLines;
using vetest::StartLines;
using vetest::StartFixture;

// The step part of each start line: "begin", "step=create_capture", "rollback", ...
std::vector<std::string> Steps(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& l : lines) out.push_back(l.substr(0, l.find(' ')));
  return out;
}

class StartSequenceTest : public ::testing::Test {
 protected:
  void SetUp() override { s_.SetUp(); }
  VoiceEngineService& svc() { return s_.f.svc; }
  StartFixture s_;
};

TEST_F(StartSequenceTest, AStandInStartLogsEveryStepInOrderAndListens) {
  s_.UpdateSettings([](Settings& st) { st.Input.PTTKey = ""; });  // the system wake word instead
  LogLines log;
  ASSERT_FALSE(svc().Start());
  const std::vector<std::string> lines = StartLines(log);
  EXPECT_EQ(Steps(lines), (std::vector<std::string>{
                              "begin",
                              "step=model_manager_ready",
                              "step=voice_selected",
                              "voice",  // the default voice's files are not installed: the system voice
                              "step=models_checked",
                              "step=vad_model_ready",
                              "step=stt_model_ready",
                              "step=kws_model_ready",
                              "step=create_capture",
                              "step=capture_created",
                              "step=create_vad",
                              "step=create_vad_done",
                              "step=create_stt",
                              "step=create_stt_done",
                              "step=create_kws",
                              "step=create_kws_done",
                              "step=set_wake_words",
                              "step=set_wake_words_done",
                              "step=ptt_created",
                              "step=sniper_ptt_created",
                              "step=create_tts",
                              "step=tts_engine_ready",
                              "step=pipeline_created",
                              "step=pipeline_start",
                              "success",
                          }))
      << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[2], "step=voice_selected requested=\"piper-amy-medium\" resolved=\"piper-amy-medium\" engine=\"piper\"");
  EXPECT_EQ(lines[3], "voice fallback to sapi-default because \"piper-amy-medium\" models missing");
  EXPECT_EQ(lines[16], "step=set_wake_words system=\"Ombrel System\" profile=\"\"");
  EXPECT_EQ(lines[23], "step=pipeline_start keywords_active=true");
  ASSERT_TRUE(s_.lastKWS);
  EXPECT_EQ(s_.lastKWS->keywords(), (std::pair<std::string, std::string>{"Ombrel System", ""}));
  EXPECT_TRUE(s_.Called("start stt1"));
  EXPECT_EQ(svc().GetState().State, engine::EngineState::kListening);
  EXPECT_EQ(VoiceEngineServiceTestPeer::runtime(svc()).activeSTTModel, "processor-c");
  EXPECT_EQ(VoiceEngineServiceTestPeer::runtime(svc()).activeSTTLanguage, "en");
  EXPECT_EQ(VoiceEngineServiceTestPeer::runtime(svc()).activeVoiceID, "sapi-default");
  EXPECT_TRUE(VoiceEngineServiceTestPeer::runtime(svc()).resolver && VoiceEngineServiceTestPeer::runtime(svc()).pttManager && VoiceEngineServiceTestPeer::runtime(svc()).systemPttManager && VoiceEngineServiceTestPeer::runtime(svc()).sniperPttManager);
  EXPECT_TRUE(VoiceEngineServiceTestPeer::runtime(svc()).seqCommandExecutor);
  EXPECT_FALSE(VoiceEngineServiceTestPeer::runtime(svc()).vjoy);  // no driver: the start goes on without it
  EXPECT_EQ(svc().Start().Message(), "pipeline already running");
  ASSERT_FALSE(svc().Stop());
  EXPECT_FALSE(VoiceEngineServiceTestPeer::runtime(svc()).pipeline);
  EXPECT_FALSE(VoiceEngineServiceTestPeer::runtime(svc()).resolver);
  EXPECT_EQ(VoiceEngineServiceTestPeer::runtime(svc()).activeSTTModel, "");
  EXPECT_TRUE(s_.Called("close stt1"));  // the pipeline's stop closed what it was given
}

TEST_F(StartSequenceTest, ADamagedReplyVoiceFallsBackToTheSystemVoiceAsAMissingOneDoes) {
  // A truncated download of the default voice: every file there, the model 4 bytes long.
  const tts::Voice voice = *tts::GetVoice(tts::kDefaultVoiceID);
  const std::filesystem::path dir = s_.f.dir.path() / "models" / "user" / "tts" /
                                    (voice.StorageID.empty() ? voice.ID : voice.StorageID);
  std::filesystem::create_directories(dir);
  for (const std::string* f : {&voice.ModelFile, &voice.ModelConfigFile, &voice.TokensFile}) {
    if (!f->empty()) std::ofstream(dir / *f, std::ios::binary) << (f == &voice.ModelFile ? "abcd" : "{}");
  }
  if (!voice.DataDir.empty()) std::filesystem::create_directories(dir / voice.DataDir);
  LogLines log;
  ASSERT_FALSE(svc().Start());
  EXPECT_EQ(VoiceEngineServiceTestPeer::runtime(svc()).activeVoiceID, "sapi-default");
  const std::vector<std::string> lines = StartLines(log);
  EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.starts_with("voice \"piper-amy-medium\" damaged"); }),
            lines.end())
      << ::testing::PrintToString(lines);
  ASSERT_FALSE(svc().Stop());
}

TEST_F(StartSequenceTest, AKeywordSpotterFailureRollsBackTheRecogniserThenTheDetector) {
  s_.UpdateSettings([](Settings& st) { st.Input.PTTKey = ""; });  // a wake word needs the spotter
  s_.Factories().newStartKWS = [](const std::filesystem::path&) {
    return base::Result<std::shared_ptr<engine::KeywordSpotter>>(base::Fail(base::Error::New("no spotter")));
  };
  LogLines log;
  EXPECT_EQ(svc().Start().Message(), "create KWS: no spotter");
  std::vector<std::string> lines = StartLines(log);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()),
            (std::vector<std::string>{"rollback component=\"stt\"", "rollback_done component=\"stt\"",
                                      "rollback component=\"vad\"", "rollback_done component=\"vad\""}));
  std::vector<std::string> calls = s_.log->Calls();
  auto stt = std::find(calls.begin(), calls.end(), "close stt1");
  auto vad = std::find(calls.begin(), calls.end(), "close vad");
  ASSERT_NE(stt, calls.end());
  ASSERT_NE(vad, calls.end());
  EXPECT_LT(stt, vad);
  EXPECT_FALSE(VoiceEngineServiceTestPeer::runtime(svc()).pipeline);
}

TEST_F(StartSequenceTest, StepFailuresAndWhatTheyUndo) {
  // The recogniser fails and the language's default is the same processor: no fallback.
  s_.Factories().newStartSTT = [](const std::string&, const std::string&, bool) {
    return base::Result<std::shared_ptr<engine::STTEngine>>(base::Fail(base::Error::New("bad model")));
  };
  EXPECT_EQ(svc().Start().Message(), "create STT: bad model");
  EXPECT_TRUE(s_.Called("close vad"));

  // The speech engine fails: the components are closed and the runtime is reset.
  StartFixture t;
  t.SetUp();
  t.Factories().newStartTTSEngine = [](const SpeechAssembly*, const tts::Voice*) {
    return base::Result<std::shared_ptr<engine::TTSEngine>>(base::Fail(base::Error::New("no voice")));
  };
  EXPECT_EQ(t.f.svc.Start().Message(), "create TTS: no voice");
  for (const char* call : {"close kws", "close stt1", "close vad"}) EXPECT_TRUE(t.Called(call)) << call;
  EXPECT_FALSE(VoiceEngineServiceTestPeer::runtime(t.f.svc).resolver);
  EXPECT_FALSE(VoiceEngineServiceTestPeer::runtime(t.f.svc).pttManager);
  EXPECT_FALSE(t.f.svc.Start().Message().starts_with("pipeline already running"));
}

TEST_F(StartSequenceTest, ARecogniserThatFailsFallsBackToTheLanguagesDefaultUnlessASettingsChangeStarts) {
  s_.UpdateSettings([](Settings& st) {
    st.Engine.STTModel = "processor-a";
    st.Engine.PerformanceMode = true;
  });
  auto made = s_.Factories().newStartSTT;
  s_.Factories().newStartSTT = [made](const std::string& dir, const std::string& language, bool acceleration) {
    if (stt::ProcessorForModelDirName(dir) == "processor-a") {
      return base::Result<std::shared_ptr<engine::STTEngine>>(base::Fail(base::Error::New("streaming model broken")));
    }
    return made(dir, language, acceleration);
  };
  {
    std::lock_guard lk(VoiceEngineServiceTestPeer::runtime(svc()).mu);
    EXPECT_EQ(svc().engineStart().startLockedWithOptions(false, "").Message(), "create STT: streaming model broken");
  }
  EXPECT_TRUE(s_.Called("close vad"));
  LogLines log;
  ASSERT_FALSE(svc().Start());
  const std::vector<std::string> lines = StartLines(log);
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "step=create_stt_failed processor=\"processor-a\" err=create STT: streaming model broken "
                      "fallback=\"processor-c\""),
            lines.end())
      << ::testing::PrintToString(lines);
  EXPECT_EQ(VoiceEngineServiceTestPeer::runtime(svc()).activeSTTModel, "processor-c");
}

TEST_F(StartSequenceTest, AFailedProfileApplicationLeavesTheNextStartFree) {
  s_.profiles->profiles.push_back({.ID = "p1", .Name = "Pilot"});
  s_.profiles->activeID = "p1";
  int applied = 0;
  VoiceEngineServiceTestPeer::applyStartProfileLocked(svc()) = [&](const std::optional<Profile>& p) -> base::Error {
    EXPECT_TRUE(p && p->ID == "p1");
    if (++applied == 1) return base::Error::New("bindings unreadable");
    return {};
  };
  EXPECT_EQ(svc().Start().Message(), "apply active profile: bindings unreadable");
  EXPECT_FALSE(VoiceEngineServiceTestPeer::runtime(svc()).pipeline);
  EXPECT_FALSE(svc().currentPublishedPipeline());
  EXPECT_FALSE(VoiceEngineServiceTestPeer::runtime(svc()).resolver);
  EXPECT_TRUE(s_.Called("close stt1"));  // the unstarted pipeline released its components
  ASSERT_FALSE(svc().Start());
  EXPECT_EQ(svc().GetState().State, engine::EngineState::kListening);
  EXPECT_EQ(applied, 2);
}

// A signed-in account that counts the operations run under its transition lock: each load of
// a learned cache is one.
class CountingAccount final : public CommandAccount {
 public:
  explicit CountingAccount(std::shared_ptr<testing::FakeCommandAccount> inner) : inner_(std::move(inner)) {}
  CommandAccountSession Session() override { return inner_->Session(); }
  void WithSessionHeld(const std::function<void(const CommandAccountSession&)>& fn) override {
    inner_->WithSessionHeld(fn);
  }
  void WithTransitionsHeld(const std::function<void()>& fn) override {
    ++held;
    inner_->WithTransitionsHeld(fn);
  }
  Unsubscribe AddListener(authStateListener l) override { return inner_->AddListener(std::move(l)); }
  std::pair<Unsubscribe, AuthState> AddListenerWithSnapshot(authStateListener l) override {
    return inner_->AddListenerWithSnapshot(std::move(l));
  }
  std::string UserIDFromToken(const std::string& token) override { return inner_->UserIDFromToken(token); }
  std::atomic<int> held{0};

 private:
  std::shared_ptr<testing::FakeCommandAccount> inner_;
};

TEST_F(StartSequenceTest, AStartLoadsTheActiveProfilesLearnedCacheOnce) {
  auto fake = std::make_shared<testing::FakeCommandAccount>();
  fake->SignIn("u1", "u1@example.test", "tok-1");
  auto account = std::make_shared<CountingAccount>(fake);
  VoiceEngineServiceTestPeer::wiring(svc()).cacheAccount = account;
  s_.profiles->profiles.push_back({.ID = "p1", .Name = "Pilot"});
  s_.profiles->activeID = "p1";
  ASSERT_FALSE(svc().Start());
  EXPECT_EQ(account->held.load(), 1);  // by the profile's application, with its executable bindings
  ASSERT_FALSE(svc().Stop());
}

// The start puts the active profile's manual commands into the resolver whoever reads them:
// the index service from its own source, and then the start copies none of the profile's
// commands (a large profile's would stand beside the learned cache's load), or, without one,
// the start's own copy of the profile, which then carries them.
TEST_F(StartSequenceTest, TheStartCopiesTheProfilesCommandsOnlyWhereNoIndexServiceReadsThem) {
  for (const bool indexService : {true, false}) {
    SCOPED_TRACE(indexService ? "the index service reads them" : "no index service");
    StartFixture t;
    t.SetUp();
    Profile pilot{.ID = "p1", .Name = "Pilot"};
    pilot.ManualCommands = {{.ID = "m1", .Phrase = "fire missiles", .Action = "fire", .ActionType = "keyboard",
                             .Enabled = true}};
    t.profiles->profiles.push_back(pilot);
    t.profiles->activeID = "p1";
    if (indexService) {
      auto account = std::make_shared<testing::FakeCommandAccount>();
      account->SignIn("u1", "", "t1");
      auto commands = std::make_shared<testing::FakeProfiles>();
      commands->Save({"p1", "Pilot", {testing::Manual("m1", "fire missiles")}, {}}, false);
      VoiceEngineServiceTestPeer::wiring(t.f.svc).manualIndexService =
          std::make_shared<ManualCommandIndexService>(account, commands, nullptr);
    }
    ASSERT_FALSE(t.f.svc.Start());
    const std::shared_ptr<resolver::FastTrackResolver> r = VoiceEngineServiceTestPeer::fastTrackResolver(t.f.svc);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->ResolveExactManual("fire missiles", "p1", "").Matched);
    if (indexService) {
      EXPECT_EQ(t.profiles->wholeReads, 0);
    } else {
      EXPECT_GT(t.profiles->wholeReads, 0);
    }
    ASSERT_FALSE(t.f.svc.Stop());
  }
}

TEST_F(StartSequenceTest, OneAudioCacheAndOneRefresherPerServiceStoppedAtStop) {
  ASSERT_FALSE(svc().Start());
  std::shared_ptr<engine::AudioCache> cache = VoiceEngineServiceTestPeer::audioCache(svc());
  ASSERT_TRUE(cache);
  EXPECT_TRUE(VoiceEngineServiceTestPeer::variantRefresher(svc()));
  ASSERT_FALSE(svc().Stop());
  EXPECT_FALSE(VoiceEngineServiceTestPeer::variantRefresher(svc()));
  ASSERT_FALSE(svc().Start());
  EXPECT_EQ(VoiceEngineServiceTestPeer::audioCache(svc()), cache);  // the same cache over "tts_cache"
  EXPECT_TRUE(VoiceEngineServiceTestPeer::variantRefresher(svc()));
  EXPECT_TRUE(std::filesystem::is_directory(s_.f.dir.path() / "config" / "tts_cache"));
}

TEST_F(StartSequenceTest, TheStateAnswersWhileAStartIsBlockedInAFactory) {
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  auto inner = s_.Factories().newStartVAD;
  s_.Factories().newStartVAD = [&, inner, released](const std::filesystem::path& p) {
    entered.set_value();
    released.wait();
    return inner(p);
  };
  std::future<base::Error> started = std::async(std::launch::async, [&] { return svc().Start(); });
  entered.get_future().wait();
  // The start holds mu inside the factory: the state still answers.
  EXPECT_EQ(svc().GetState().State, engine::EngineState::kIdle);
  release.set_value();
  EXPECT_FALSE(started.get());
  EXPECT_EQ(svc().GetState().State, engine::EngineState::kListening);
}

TEST_F(StartSequenceTest, TheCaptureDeviceOverrideIsTrimmedAndNamesTheMicrophone) {
  s_.UpdateSettings([](Settings& st) { st.Audio.MicDeviceID = "saved-mic"; });
  {
    std::lock_guard lk(VoiceEngineServiceTestPeer::runtime(svc()).mu);
    ASSERT_FALSE(svc().engineStart().startLockedWithOptions(true, "  usb-mic \t"));
  }
  EXPECT_EQ(svc().CaptureDeviceID(), "usb-mic");
  EXPECT_EQ(s_.LastCaptureDevice(), "usb-mic");
  ASSERT_FALSE(svc().Stop());
  {
    std::lock_guard lk(VoiceEngineServiceTestPeer::runtime(svc()).mu);
    ASSERT_FALSE(svc().engineStart().startLockedWithOptions(true, "   "));
  }
  EXPECT_EQ(svc().CaptureDeviceID(), "saved-mic");
}

TEST_F(StartSequenceTest, NoWakeWordSkipsTheKeywordsAndAProfileOnPushToTalkWithoutAKeyIsRefused) {
  s_.UpdateSettings([](Settings& st) { st.Input.PTTKey = "F13"; });
  LogLines log;
  ASSERT_FALSE(svc().Start());
  const std::vector<std::string> lines = StartLines(log);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "step=set_wake_words_skipped reason=no_keywords"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "step=pipeline_start keywords_active=false"), lines.end());

  Profile deaf;
  deaf.ID = "p2";
  deaf.PttEnabled = true;
  deaf.PttBinding = "  ";
  std::lock_guard lk(VoiceEngineServiceTestPeer::runtime(svc()).mu);
  EXPECT_EQ(svc().engineStart().applyWakeWordsForSettingsLocked(deaf, svc().engineStart().currentSettings()).Message(),
            "profile \"p2\" has push-to-talk enabled but no push-to-talk binding");
  deaf.PttBinding = "Mouse4";
  EXPECT_FALSE(svc().engineStart().applyWakeWordsForSettingsLocked(deaf, svc().engineStart().currentSettings()));
}

// The wake-word model is needed only while a wake word is listened for: with push-to-talk in
// place of every wake word the engine starts without a spotter.
TEST_F(StartSequenceTest, WithoutAWakeWordModelOnlyPushToTalkStarts) {
  std::filesystem::remove(s_.f.dir.path() / "models" / "kws");
  // The settings' push-to-talk key replaces Ombrel's wake word; a profile on its wake word needs
  // the model.
  s_.profiles->profiles.push_back({.ID = "word", .WakeWord = "Hey Ombrel"});
  s_.profiles->activeID = "word";
  base::Error refused = svc().Start();
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused.Message().starts_with("KWS model folder missing: ")) << refused.Message();
  EXPECT_FALSE(s_.lastKWS);

  s_.profiles->profiles = {{.ID = "key", .PttEnabled = true, .PttBinding = "F9"}};
  s_.profiles->activeID = "key";
  LogLines log;
  ASSERT_FALSE(svc().Start());
  const std::vector<std::string> lines = StartLines(log);
  const std::vector<std::string> steps = Steps(lines);
  EXPECT_NE(std::find(steps.begin(), steps.end(), "step=kws_model_skipped"), steps.end());
  EXPECT_EQ(std::find(steps.begin(), steps.end(), "step=create_kws"), steps.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "step=pipeline_start keywords_active=false"), lines.end());
  EXPECT_FALSE(s_.lastKWS);
  EXPECT_EQ(svc().GetState().State, engine::EngineState::kListening);
  ASSERT_FALSE(svc().Stop());

  // Ombrel's own wake word back on: needed again.
  s_.UpdateSettings([](Settings& st) { st.Input.PTTKey = ""; });
  EXPECT_TRUE(svc().Start().Message().starts_with("KWS model folder missing: "));

  // A model there whose spotter cannot be built does not stop push-to-talk either.
  std::filesystem::create_directory_symlink(s_.models.root / "kws", s_.f.dir.path() / "models" / "kws");
  s_.UpdateSettings([](Settings& st) { st.Input.PTTKey = "Mouse 4"; });
  s_.Factories().newStartKWS = [](const std::filesystem::path&) {
    return base::Result<std::shared_ptr<engine::KeywordSpotter>>(base::Fail(base::Error::New("no spotter")));
  };
  LogLines again;
  ASSERT_FALSE(svc().Start());
  const std::vector<std::string> built = StartLines(again);
  EXPECT_NE(std::find(built.begin(), built.end(), "step=create_kws_skipped reason=no_wake_word err=\"no spotter\""),
            built.end());
}

TEST_F(StartSequenceTest, RuntimeFeatureSettingsReachTheRunningEngineOnly) {
  Settings next = svc().engineStart().currentSettings();
  next.Input.PTTKey = "";
  next.Voice.SystemWakeWord = " Computer ";
  svc().ApplyRuntimeFeatureSettings(next);  // stopped: nothing to do, nothing fails
  ASSERT_FALSE(svc().Start());
  ASSERT_TRUE(s_.lastKWS);
  EXPECT_EQ(s_.lastKWS->keywords(), (std::pair<std::string, std::string>{"", ""}));  // the saved "Mouse 4" key
  svc().ApplyRuntimeFeatureSettings(next);
  EXPECT_EQ(s_.lastKWS->keywords(), (std::pair<std::string, std::string>{"Computer", ""}));
  engine::PipelineTestPeer peer(*VoiceEngineServiceTestPeer::runtime(svc()).pipeline);
  EXPECT_TRUE(peer.Listening().kwsActive);
  // A key in place of the system word, and no profile word: the spotter is switched off.
  next.Input.PTTKey = "F13";
  svc().ApplyRuntimeFeatureSettings(next);
  EXPECT_FALSE(peer.Listening().kwsActive);

  // Two changes' callbacks reaching the engine out of order: the older one is dropped.
  Settings older = next;
  older.Input.PTTKey = "";
  svc().ApplyRuntimeFeatureSettings(next, 7);
  svc().ApplyRuntimeFeatureSettings(older, 6);
  EXPECT_FALSE(peer.Listening().kwsActive) << "the older settings came last";
  svc().ApplyRuntimeFeatureSettings(older, 8);
  EXPECT_TRUE(peer.Listening().kwsActive);
}

// A model that fails while running stops the pipeline by itself; the engine then counts as
// stopped, so the next start builds a new one instead of answering "pipeline already running".
TEST_F(StartSequenceTest, AfterTheEngineStoppedItselfOnAFaultItStartsAgain) {
  ASSERT_FALSE(svc().Start());
  std::shared_ptr<engine::Pipeline> first = svc().currentPublishedPipeline();
  ASSERT_TRUE(first && s_.lastVAD);
  std::thread([vad = s_.lastVAD] { vad->Fault(base::Error::New("voice activity detection failed: Reshape")); }).join();
  for (int i = 0; i < 500 && first->GetState().State != engine::EngineState::kIdle; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(svc().GetState().State, engine::EngineState::kIdle);

  ASSERT_FALSE(svc().Start());
  EXPECT_NE(svc().currentPublishedPipeline(), first);
  EXPECT_EQ(svc().GetState().State, engine::EngineState::kListening);
  EXPECT_EQ(s_.sttMade, 2);
  // The engine's own ensure-running path also builds a new one after such a stop.
  std::thread([vad = s_.lastVAD] { vad->Fault(base::Error::New("voice activity detection failed: Reshape")); }).join();
  std::shared_ptr<engine::Pipeline> second = svc().currentPublishedPipeline();
  for (int i = 0; i < 500 && second->GetState().State != engine::EngineState::kIdle; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto running = svc().ensurePipeline();
  ASSERT_TRUE(running) << running.error().Message();
  EXPECT_NE(*running, second);
  EXPECT_EQ((*running)->GetState().State, engine::EngineState::kListening);
}

TEST_F(StartSequenceTest, AFaultingRecogniserFactoryIsReportedUnderItsStepAndGoesOn) {
  std::vector<crashlog::CrashReport> reports;
  const std::filesystem::path config = s_.f.dir.path() / "config";
  VoiceEngineServiceTestPeer::wiring(svc()).writeCrashReport = [&](crashlog::CrashReport r) -> base::Result<std::filesystem::path> {
    reports.push_back(r);
    return crashlog::WriteReport(r, config);
  };
  s_.Factories().newStartSTT = [](const std::string&, const std::string&, bool)
      -> base::Result<std::shared_ptr<engine::STTEngine>> { throw std::runtime_error("model exploded"); };
  LogLines log;
  EXPECT_THROW(static_cast<void>(svc().Start()), std::runtime_error);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].operation, "voice-engine-start/create-stt");
  bool found = false;
  for (const auto& e : std::filesystem::directory_iterator(config)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path());
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    found = found || text.find("operation: voice-engine-start/create-stt\n") != std::string::npos;
  }
  EXPECT_TRUE(found);
  EXPECT_NE(log.All().find("[VoiceEngine] crash log written operation=\"voice-engine-start/create-stt\""),
            std::string::npos);
  // A fault is no failed step: nothing is rolled back, and the last step logged is the one that faulted.
  const std::vector<std::string> lines = StartLines(log);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().starts_with("step=create_stt ")) << lines.back();
  EXPECT_FALSE(s_.Called("close vad"));
  EXPECT_FALSE(VoiceEngineServiceTestPeer::runtime(svc()).pipeline);
}

TEST_F(StartSequenceTest, FactoryErrorsPassUnchangedUnderTheirStepsName) {
  struct Case {
    std::function<void(ComponentFactories&)> breakIt;
    std::string want, operation;
  };
  const std::vector<Case> cases = {
      {[](ComponentFactories& c) {
         c.newStartCapture = [](std::shared_ptr<platform::AudioContext>) {
           return base::Result<std::shared_ptr<engine::AudioCapture>>(base::Failf("no microphone"));
         };
       },
       "create capture: no microphone", "voice-engine-start/create-capture"},
      {[](ComponentFactories& c) { c.newStartVAD = nullptr; }, "create VAD: VAD factory unavailable",
       "voice-engine-start/create-vad"},
      {[](ComponentFactories& c) { c.newStartKWS = nullptr; }, "create KWS: KWS factory unavailable",
       "voice-engine-start/create-kws"},
  };
  for (const Case& c : cases) {
    StartFixture t;
    t.SetUp();
    t.UpdateSettings([](Settings& st) { st.Input.PTTKey = ""; });  // a wake word needs the spotter
    c.breakIt(t.Factories());
    EXPECT_EQ(t.f.svc.Start().Message(), c.want);
    EXPECT_EQ(VoiceEngineServiceTestPeer::startPanicOperation(t.f.svc), c.operation);
    EXPECT_FALSE(VoiceEngineServiceTestPeer::runtime(t.f.svc).pipeline);
  }
}

TEST_F(StartSequenceTest, TheStreamingMonitorRunsFromTheStartUntilStopOrRollback) {
  VoiceEngineServiceTestPeer::streamingStatus(svc()).streamingStatusInterval = std::chrono::milliseconds(5);
  auto statuses = [&] { return s_.f.shell.Payloads("streaming-status").size(); };
  auto waitFor = [&](size_t n) {
    for (int i = 0; i < 2000 && statuses() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return statuses() >= n;
  };
  ASSERT_FALSE(svc().Start());
  EXPECT_TRUE(VoiceEngineServiceTestPeer::streamingStatus(svc()).streamingMonitorCancel);
  ASSERT_TRUE(waitFor(2));  // its passes report the running engine's status
  EXPECT_EQ(s_.f.shell.Payloads("streaming-status")[0]["preference"], "default");
  ASSERT_FALSE(svc().Stop());
  EXPECT_FALSE(VoiceEngineServiceTestPeer::streamingStatus(svc()).streamingMonitorCancel);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const size_t stopped = statuses();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(statuses(), stopped);

  // The pipeline's start fails after the monitor started: the rollback ends it.
  auto made = s_.Factories().newStartSTT;
  s_.Factories().newStartSTT = [made](const std::string& dir, const std::string& language, bool acceleration) {
    auto stt = made(dir, language, acceleration);
    if (stt) std::dynamic_pointer_cast<engine::testing::FakeSTT>(*stt)->FailNext("start", base::Error::New("busy"));
    return stt;
  };
  const std::string failed = svc().Start().Message();
  EXPECT_TRUE(failed.starts_with("start pipeline: ")) << failed;
  EXPECT_FALSE(VoiceEngineServiceTestPeer::streamingStatus(svc()).streamingMonitorCancel);
  EXPECT_FALSE(VoiceEngineServiceTestPeer::runtime(svc()).pipeline);
}

TEST_F(StartSequenceTest, TheActionLogsCommandLoggerIsInstalledOnThePipeline) {
  struct Commands final : engine::ActionLogger {
    void Append(const engine::ActionLogEntry& e) override {
      std::lock_guard lk(mu);
      entries.push_back(e);
    }
    std::mutex mu;
    std::vector<engine::ActionLogEntry> entries;
  };
  struct ActionLog final : engineActionLog {
    void setProfileContextProvider(ProfileContextProvider) override {}
    void setGameContextProvider(GameContextProvider) override {}
    void SetWatcherCounts(int64_t, int64_t) override {}
    std::shared_ptr<engine::ActionLogger> commandLogger() override { return commands; }
    std::shared_ptr<Commands> commands = std::make_shared<Commands>();
  };
  // Without an action log the step only says so, and the records go out as events.
  {
    LogLines log;
    ASSERT_FALSE(svc().Start());
    EXPECT_NE(log.All().find("[VoiceEngine] action_logger skipped reason=no_action_log"), std::string::npos);
    engine::PipelineTestPeer peer(*VoiceEngineServiceTestPeer::runtime(svc()).pipeline);
    peer.Append(peer.NewEntry("gear down", "LandingGear", "voice", true, 0));
    EXPECT_EQ(s_.f.shell.Payloads("ombrel:action-log").size(), 1u);
    ASSERT_FALSE(svc().Stop());
  }
  auto actionLog = std::make_shared<ActionLog>();
  svc().SetActionLogService(actionLog);
  ASSERT_FALSE(svc().Start());
  engine::PipelineTestPeer peer(*VoiceEngineServiceTestPeer::runtime(svc()).pipeline);
  peer.Append(peer.NewEntry("gear up", "LandingGear", "voice", true, 0));
  ASSERT_EQ(actionLog->commands->entries.size(), 1u);
  EXPECT_EQ(actionLog->commands->entries[0].Phrase, "gear up");
  EXPECT_EQ(s_.f.shell.Payloads("ombrel:action-log").size(), 1u);  // none more
}

// The desktop's window detector reaches each started pipeline, so cloud resolves name the
// foreground window; without one the pipeline names none.
TEST_F(StartSequenceTest, TheStartHandsThePipelineTheWindowDetector) {
  struct TitledWindow final : engine::WindowDetector {
    base::Result<engine::WindowInfo> GetActiveWindow() override {
      engine::WindowInfo w;
      w.WindowTitle = "Flight Deck - Sector 7";
      return w;
    }
    base::Result<engine::WindowInfo> FindWindowByProcess(const std::string&) override {
      return base::Fail(base::Error::New("no window"));
    }
    base::Result<std::vector<engine::ProcessInfo>> ListProcesses() override {
      return std::vector<engine::ProcessInfo>{};
    }
  };
  ASSERT_FALSE(svc().Start());
  EXPECT_EQ(engine::PipelineTestPeer(*VoiceEngineServiceTestPeer::runtime(svc()).pipeline).ActiveWindowTitle(), "");
  ASSERT_FALSE(svc().Stop());
  VoiceEngineServiceTestPeer::wiring(svc()).windowDetector = std::make_shared<TitledWindow>();
  ASSERT_FALSE(svc().Start());
  EXPECT_EQ(engine::PipelineTestPeer(*VoiceEngineServiceTestPeer::runtime(svc()).pipeline).ActiveWindowTitle(), "Flight Deck - Sector 7");
}

// The machine's own factories over the synthetic models, capturing the test server's null-sink
// monitor: the whole start runs and the engine listens on that device.
TEST(RealStartTest, TheMachinesComponentsListenOnTheTestServer) {
  if (!std::getenv("OMBREL_TEST_PULSE")) GTEST_SKIP() << "needs the test PulseAudio server: run under scripts/with-test-devices";
  StartFixture s;
  s.SetUp(false);
  const std::string monitor = audio::DeviceIDText(platform::AudioDeviceIDFromName("ombrel_test.monitor"));
  auto inputs = s.f.svc.ListInputDevices();
  ASSERT_TRUE(inputs) << inputs.error().Message();
  EXPECT_TRUE(std::any_of(inputs->begin(), inputs->end(), [&](const engine::AudioDevice& d) { return d.ID == monitor; }));
  s.UpdateSettings([&](Settings& st) {
    st.Audio.MicDeviceID = monitor;
    st.Input.PTTKey = "F13";  // no wake words: the synthetic spotter knows only its tone alphabet
  });
  ASSERT_FALSE(s.f.svc.Start());
  EXPECT_EQ(s.f.svc.GetState().State, engine::EngineState::kListening);
  EXPECT_EQ(s.f.svc.CaptureDeviceID(), monitor);
  EXPECT_EQ(VoiceEngineServiceTestPeer::runtime(s.f.svc).activeSTTModel, "processor-c");
  ASSERT_FALSE(s.f.svc.Stop());
  EXPECT_FALSE(VoiceEngineServiceTestPeer::runtime(s.f.svc).pipeline);
}

TEST(WakeWordRuleTest, SystemAndProfileWakeWords) {
  struct Case {
    std::string pttKey, systemWord;
    std::optional<Profile> profile;
    std::string wantSystem, wantProfile;
  };
  Profile listening;
  listening.WakeWord = "  Hey Pilot ";
  Profile onKey = listening;
  onKey.PttEnabled = true;
  const std::vector<Case> cases = {
      {"", "", std::nullopt, "Ombrel System", ""},
      {"", "  Computer ", std::nullopt, "Computer", ""},
      {" F13 ", "Computer", std::nullopt, "", ""},
      {"", "", listening, "Ombrel System", "Hey Pilot"},
      {"F13", "", onKey, "", ""},
  };
  for (const Case& c : cases) {
    Settings s;
    s.Input.PTTKey = c.pttKey;
    s.Voice.SystemWakeWord = c.systemWord;
    auto [system, own] = VoiceEngineServiceTestPeer::resolvedWakeWordsForSettings(c.profile, s);
    EXPECT_EQ(system, c.wantSystem) << c.pttKey << "/" << c.systemWord;
    EXPECT_EQ(own, c.wantProfile) << c.pttKey << "/" << c.systemWord;
  }
}

}  // namespace
}  // namespace ombrel::app

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "engine/pipeline/listening/listen_harness.h"
#include "engine/pipeline/listening/speech_capture.h"

namespace ombrel::engine::testing {
namespace {

using std::chrono::milliseconds;

std::vector<std::string> Without(std::vector<std::string> names, const std::string& drop) {
  names.erase(std::remove(names.begin(), names.end(), drop), names.end());
  return names;
}

TEST(PipelineListenTest, VoiceRecordingHandsOnOneCaptureAfterItsTranscripts) {
  ListenHarness h;
  h.FeedFor(false, milliseconds(100));
  h.FeedFor(true, milliseconds(300));
  h.FeedFor(false, milliseconds(100));

  std::vector<std::string> names = h.Names();
  names.erase(std::unique(names.begin(), names.end()), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"speech-start", "ombrel:transcription partial",
                                             "ombrel:transcription final", "speech-end"}));
  ASSERT_EQ(h.Captures().size(), 1u);
  const speechCapture c = h.Captures()[0];
  EXPECT_EQ(c.result.Text, "turn left");  // the final result is more complete than "turn"
  EXPECT_FLOAT_EQ(c.result.Confidence, 0.75f);
  EXPECT_EQ(c.inputSource, "");
  EXPECT_EQ(c.speechStartGeneration, 1u);
  EXPECT_TRUE(c.authority.profileScoped);
  EXPECT_NE(c.completedAt, base::MonoTime{});
  const auto final = h.Entries("ombrel:transcription final");
  ASSERT_EQ(final.size(), 1u);
  EXPECT_EQ(final[0].payload, (nlohmann::json{{"partial", ""}, {"final", "turn left"},
                                              {"confidence", 0.75f}}));

  // Partials: the first chunk after the start polls, then at most every 120 ms.
  const auto partials = h.Entries("ombrel:transcription partial");
  ASSERT_GE(partials.size(), 3u);
  for (size_t i = 1; i < partials.size(); ++i) {
    EXPECT_GE(partials[i].at - partials[i - 1].at, milliseconds(120));
  }
  EXPECT_EQ(partials[0].at - h.Entries("speech-start")[0].at, milliseconds(10));
  EXPECT_EQ(partials[0].payload, (nlohmann::json{{"partial", "turn"}}));
}

TEST(PipelineListenTest, RecordingEndsAfterTheSilenceGrace) {
  struct Case {
    const char* name;
    bool systemChat;
    milliseconds grace;
  };
  for (const Case& tc : {Case{"voice", false, milliseconds(75)},
                         Case{"system chat", true, milliseconds(2000)}}) {
    SCOPED_TRACE(tc.name);
    ListenHarness h;
    if (tc.systemChat) {
      h.peer->WithState([](Pipeline& p) {
        PipelineListenPeer::SetSystemChat(p, true, "owner-1");
      });
    }
    h.FeedFor(true, milliseconds(50));
    // A pause shorter than the grace does not end it; speech starts the count again.
    h.FeedFor(false, tc.grace - milliseconds(20));
    h.Feed(true);
    ASSERT_TRUE(h.Captures().empty());
    h.Feed(false);
    const base::MonoTime silentFrom = h.clock.Now();
    while (h.Captures().empty() && h.clock.Now() - silentFrom < std::chrono::seconds(5)) {
      h.Feed(false);
    }
    ASSERT_EQ(h.Captures().size(), 1u);
    const auto elapsed = h.Entries("speech-end")[0].at - silentFrom;
    EXPECT_GE(elapsed, tc.grace);
    EXPECT_LT(elapsed, tc.grace + milliseconds(10));
    if (tc.systemChat) {
      EXPECT_EQ(h.Captures()[0].inputSource, "system_chat");
      EXPECT_EQ(h.Captures()[0].systemOwnerID, "owner-1");
    }
  }
}

TEST(PipelineListenTest, RecordingStartsWithItsPreRoll) {
  {
    SCOPED_TRACE("voice activation: up to 1.5 s heard before the speech");
    ListenHarness h;
    h.FeedFor(false, milliseconds(2000));
    h.Feed(true);
    const auto feeds = h.stt->feeds();
    ASSERT_EQ(feeds.size(), 2u);
    EXPECT_EQ(feeds[0].size(), kLoopPreRollSamples);
    EXPECT_EQ(feeds[1].size(), kChunkSamples);
    EXPECT_EQ(h.stt->resets(), 1);
  }
  {
    SCOPED_TRACE("push-to-talk: 400 ms from the capture history, not the loop pre-roll");
    ListenHarness h;
    h.pipeline->SetPTTModes(true, false);
    h.FeedFor(false, milliseconds(1000));  // gated: into the loop pre-roll
    EXPECT_EQ(h.peer->PreRollSize(), 16000u);
    EXPECT_TRUE(h.Names().empty());
    h.ptt->pressed = true;
    h.Press("profile");
    h.Feed(true);
    const auto feeds = h.stt->feeds();
    ASSERT_EQ(feeds.size(), 2u);
    EXPECT_EQ(feeds[0].size(), kPTTPreRollSamples);
    EXPECT_EQ(feeds[1], Samples(kChunkSamples, kLoud));
  }
}

TEST(PipelineListenTest, SilentProfilePressRaisesNoSound) {
  struct Case {
    const char* name;
    bool loud;      // a loud sample arrived (the detector still hears no speech)
    bool testMode;  // a test never warns
    const char* warning;
  };
  for (const Case& tc : {Case{"silent", false, false, "no_sound"}, Case{"loud", true, false, ""},
                         Case{"test mode", false, true, ""}}) {
    SCOPED_TRACE(tc.name);
    ListenHarness h;
    h.pipeline->SetPTTModes(true, false);
    if (tc.testMode) {
      h.peer->WithState([](Pipeline& p) { PipelineListenPeer::SetTestMode(p, true, "tok"); });
    }
    h.vad->Script(std::vector<bool>(100, false));
    h.ptt->pressed = true;
    h.Press("Profile ");  // any source but "system" is the profile key
    EXPECT_EQ(h.peer->PTTSource(), "profile");
    h.FeedFor(tc.loud, milliseconds(100));
    h.ptt->pressed = false;
    h.Release("joystick");
    h.FeedFor(false, milliseconds(40));
    h.Advance(milliseconds(160));
    h.RunForcedFinalize();
    EXPECT_EQ(h.peer->PTTSource(), "");
    EXPECT_TRUE(h.Captures().empty());
    EXPECT_EQ(h.peer->InputWarning(), tc.warning);
    const auto states = h.Entries("ombrel:engine-state");
    if (std::string(tc.warning).empty()) {
      EXPECT_TRUE(states.empty());
    } else {
      ASSERT_EQ(states.size(), 1u);
      EXPECT_EQ(states[0].payload.value("inputWarning", ""), "no_sound");
      // The next press clears it, with an engine-state event.
      h.Press("profile");
      EXPECT_EQ(h.peer->InputWarning(), "");
      EXPECT_EQ(h.Entries("ombrel:engine-state").size(), 2u);
    }
  }
}

// Press, 300 ms of speech, then silence for silentBefore, then release at R.
struct PTTRecording {
  ListenHarness h;
  base::MonoTime released;

  explicit PTTRecording(milliseconds silentBefore) {
    h.pipeline->SetPTTModes(true, false);
    h.ptt->pressed = true;
    h.Press("profile");
    h.FeedFor(true, milliseconds(300));
    h.FeedFor(false, silentBefore);
    h.ptt->pressed = false;
    released = h.clock.Now();
    h.Release("profile");
  }
  base::MonoTime FinalizedAt() {
    auto f = h.Entries("ombrel:ptt-finalized");
    return f.empty() ? base::MonoTime{} : f[0].at;
  }
};

// Long capture blocks only while nothing needs prompt audio: with the key up, never from the
// press through the end of its recording, nor while the visualiser shows the audio; on the
// voice-activity road, blocks of whole detector windows until speech starts a recording.
TEST(PipelineListenTest, TheCaptureIdlesOnlyWhileNothingNeedsPromptAudio) {
  using enum CaptureDelivery;
  {
    PTTRecording r(milliseconds(300));
    auto& h = r.h;
    auto hints = [&] { return h.capture->delivery_hints(); };
    // The recording's chunks asked for prompt audio, the press first of all.
    EXPECT_EQ(hints(), std::vector<CaptureDelivery>{kPrompt});
    // Released: the recording ends 50 ms on, but the key counts as held for its 200 ms release
    // delay, and only then may the blocks grow.
    h.FeedFor(false, milliseconds(190));
    ASSERT_EQ(h.Captures().size(), 1u);
    EXPECT_EQ(hints(), std::vector<CaptureDelivery>{kPrompt});
    h.FeedFor(false, milliseconds(20));
    EXPECT_EQ(hints(), (std::vector<CaptureDelivery>{kPrompt, kIdle}));

    h.pipeline->SetVisualizerActive(true);
    h.Feed(false);
    h.pipeline->SetVisualizerActive(false);
    h.Feed(false);
    h.ptt->pressed = true;
    h.Press("profile");
    EXPECT_EQ(hints(), (std::vector<CaptureDelivery>{kPrompt, kIdle, kPrompt, kIdle, kPrompt}));
  }
  {
    ListenHarness h;
    auto hints = [&] { return h.capture->delivery_hints(); };
    h.FeedFor(false, milliseconds(100));
    EXPECT_EQ(hints(), std::vector<CaptureDelivery>{kWindows});
    // The chunk that starts a recording asks for prompt audio for the rest of it.
    h.Feed(true);
    EXPECT_EQ(hints(), (std::vector<CaptureDelivery>{kWindows, kPrompt}));
    h.FeedFor(true, milliseconds(200));
    h.FeedFor(false, milliseconds(200));
    ASSERT_EQ(h.Captures().size(), 1u);
    EXPECT_EQ(hints(), (std::vector<CaptureDelivery>{kWindows, kPrompt, kWindows}));
    h.pipeline->SetVisualizerActive(true);
    h.Feed(false);
    EXPECT_EQ(hints().back(), kPrompt);
  }
}

TEST(PipelineListenTest, SilentBeforeReleaseEndsFiftyMillisecondsAfterIt) {
  PTTRecording r(milliseconds(300));
  const size_t fedAtRelease = r.h.stt->fedSamples();
  r.h.FeedFor(false, milliseconds(100));
  // Chunks captured by R + 50 ms were fed; the one captured after it was held back.
  EXPECT_EQ(r.FinalizedAt() - r.released, milliseconds(70));
  ASSERT_EQ(r.h.Captures().size(), 1u);
  EXPECT_EQ(r.h.Captures()[0].inputSource, "profile");
  EXPECT_EQ(r.h.stt->fedSamples() - fedAtRelease, 6 * kChunkSamples);
  EXPECT_EQ(Without(r.h.Names(), "ombrel:transcription partial").back(), "speech-end");
  const auto names = Without(r.h.Names(), "ombrel:transcription partial");
  EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()),
            (std::vector<std::string>{"ombrel:ptt-finalized", "ombrel:transcription final",
                                      "speech-end"}));
  EXPECT_EQ(r.h.peer->PTTSource(), "");
}

TEST(PipelineListenTest, SpeechUntilReleaseKeepsTheWholeDelay) {
  PTTRecording r(milliseconds(50));
  const size_t fedAtRelease = r.h.stt->fedSamples();
  r.h.FeedFor(false, milliseconds(300));
  ASSERT_EQ(r.h.Captures().size(), 1u);
  EXPECT_EQ(r.FinalizedAt() - r.released, milliseconds(210));
  // Everything captured up to R + 200 ms is in the recording, nothing later.
  EXPECT_EQ(r.h.stt->fedSamples() - fedAtRelease, 21 * kChunkSamples);
  const auto f = r.h.Entries("ombrel:ptt-finalized")[0].payload;
  EXPECT_EQ(f.at("source"), "profile");
  EXPECT_EQ(f.at("finalized_at_unix_ms").get<int64_t>() - f.at("released_at_unix_ms").get<int64_t>(),
            210);
}

TEST(PipelineListenTest, ForcedFinalizeDrainsAudioCapturedBeforeTheCutoff) {
  PTTRecording r(milliseconds(50));
  const size_t fedAtRelease = r.h.stt->fedSamples();
  // The loop is busy: 25 chunks wait in the queue when the forced finalisation comes.
  for (int i = 0; i < 25; ++i) r.h.Queue(false);
  r.h.RunForcedFinalize();
  ASSERT_EQ(r.h.Captures().size(), 1u);
  EXPECT_EQ(r.h.stt->fedSamples() - fedAtRelease, 21 * kChunkSamples);
  // The first later chunk waits at the front; it and the rest are ordinary audio afterwards.
  EXPECT_FALSE(r.h.peer->Recording());
  r.h.Pump();
  EXPECT_EQ(r.h.Captures().size(), 1u);
  EXPECT_EQ(r.h.peer->PreRollSize(), 4 * kChunkSamples);
}

TEST(PipelineListenTest, StaleForcedFinalizeChangesNothing) {
  {
    SCOPED_TRACE("re-pressed before the finalisation fired");
    PTTRecording r(milliseconds(50));
    r.h.ptt->pressed = true;
    r.h.Press("profile");
    r.h.Advance(milliseconds(250));
    r.h.RunForcedFinalize();
    EXPECT_TRUE(r.h.peer->Recording());
    EXPECT_EQ(r.h.peer->PTTSource(), "profile");
    // Held through a long pause: silence does not end a push-to-talk recording.
    r.h.FeedFor(false, milliseconds(1000));
    EXPECT_TRUE(r.h.Captures().empty());
  }
  {
    SCOPED_TRACE("no further audio: the forced finalisation ends it");
    PTTRecording r(milliseconds(50));
    // Just past the delay: at its very instant the released key still counts as active.
    r.h.Advance(milliseconds(201));
    r.h.RunForcedFinalize();
    ASSERT_EQ(r.h.Captures().size(), 1u);
    EXPECT_EQ(r.h.Captures()[0].inputSource, "profile");
  }
}

// The forced finalisation of a release that recorded nothing still ends an onboarding capture,
// with an empty transcript, so the onboarding screen is never left waiting.
TEST(PipelineListenTest, SilentOnboardingCaptureReportsNothingHeard) {
  ListenHarness h;
  h.vad->Script(std::vector<bool>(100, false));
  ASSERT_TRUE(h.pipeline->BeginOnboardingCapture().ok());
  EXPECT_EQ(h.peer->PTTSource(), "system");
  h.FeedFor(false, milliseconds(100));
  const size_t before = h.clock.Waiters();
  h.pipeline->StopOnboardingCapture();
  ASSERT_TRUE(h.clock.BlockUntilWaiters(before + 1));
  h.Advance(milliseconds(1000));
  h.RunForcedFinalize();
  EXPECT_TRUE(h.Captures().empty());
  EXPECT_EQ(h.peer->PTTSource(), "");
  const auto reports = h.Entries("ombrel:onboarding-transcript");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].payload, (nlohmann::json{{"transcript", ""}, {"confidence", 0}}));
}

TEST(PipelineListenTest, ZeroReleaseDelayEndsAtTheFirstChunkAfterRelease) {
  ListenHarness h;
  h.pipeline->SetPTTModes(false, true);
  h.pipeline->SetPTTReleaseDelays(milliseconds(-5), milliseconds(0));
  h.systemPtt->pressed = true;
  h.Press("system");
  h.FeedFor(true, milliseconds(100));
  h.systemPtt->pressed = false;
  h.Release("system", /*sleeps=*/false);
  h.Feed(false);
  ASSERT_EQ(h.Captures().size(), 1u);
  EXPECT_EQ(h.Captures()[0].inputSource, "system_ptt");
  h.RunForcedFinalize();  // arrives at once and finds nothing to do
  EXPECT_EQ(h.Captures().size(), 1u);
}

TEST(PipelineListenTest, BetterTranscriptRules) {
  struct Case {
    const char* final;
    const char* partial;
    const char* want;
  };
  for (const Case& tc : {
           Case{"", " lower gear ", "lower gear"},
           Case{"lower gear", "", "lower gear"},
           Case{"Lower gear now", "lower gear", "Lower gear now"},
           Case{"gear", "lower gear", "lower gear"},
           Case{"open map", "open the map", "open the map"},
           Case{"open maps", "open mop", "open maps"},
       }) {
    EXPECT_EQ(chooseBetterTranscript(tc.final, tc.partial), tc.want) << tc.final << "|" << tc.partial;
  }
}

// A bound push-to-talk key replaces its class's wake word; the other class's word is still
// heard, and with both keys bound the spotter is not fed at all.
TEST(PipelineListenTest, WakeWordsOfClassesWithoutAKey) {
  struct Case {
    bool profileKey, systemKey;
    const char* heard;
    bool emitted;  // "ombrel:wake-word"
    bool fed;      // the spotter ran
  };
  for (const Case& tc : {Case{true, true, "profile", false, false},
                         Case{true, true, "system", false, false},
                         Case{true, false, "profile", false, true},
                         Case{true, false, "system", true, true},
                         Case{false, true, "profile", true, true},
                         Case{false, false, "system", true, true}}) {
    SCOPED_TRACE(::testing::Message() << tc.profileKey << tc.systemKey << tc.heard);
    ListenHarness h;
    h.pipeline->SetPTTModes(tc.profileKey, tc.systemKey);
    h.pipeline->SetKWSActive(true);
    h.kws->Answer(tc.heard);
    h.FeedFor(false, milliseconds(50));
    EXPECT_EQ(h.Entries("ombrel:wake-word").size(), tc.emitted ? 1u : 0u);
    EXPECT_EQ(h.kws->processed() > 0, tc.fed);
  }
}

}  // namespace
}  // namespace ombrel::engine::testing

// The speech loop against a player that plays nothing from a device thread of its own: the
// filler rules, priorities, the speech queue's bound, hold-back during capture, and that every
// request is finished exactly once however it ends.
#include <gtest/gtest.h>

#include <memory>

#include "engine/fakes/speech_pipeline_fixture.h"

namespace ombrel::engine::testing {
namespace {

TTSRequest Request(const std::string& text, std::shared_ptr<OneShotSignal> done = nullptr) {
  TTSRequest r;
  r.Text = text;
  r.speechDone = done ? std::move(done) : std::make_shared<OneShotSignal>();
  return r;
}

TTSRequest Filler(const std::string& text) {
  TTSRequest r = Request(text);
  r.IsFiller = true;
  return r;
}

using SpeechLoopTest = SpeechPipelineTest;

TEST_F(SpeechLoopTest, ReplyCancelsAFillerThatIsNotYetAudible) {
  player->holdBeforeAudible = true;
  Start();
  TTSRequest filler = Filler("One moment");
  auto fillerDone = filler.speechDone;
  peer->SpeakRequest(filler);
  ASSERT_TRUE(player->WaitForHeldBeforeAudible(0));
  player->holdBeforeAudible = false;  // the reply plays straight through

  TTSRequest reply = Request("Gear down");
  auto replyDone = reply.speechDone;
  peer->SpeakRequest(reply);
  ASSERT_TRUE(replyDone->WaitFor(std::chrono::seconds(20)));
  EXPECT_TRUE(fillerDone->Closed());
  auto played = player->Played();
  ASSERT_EQ(played.size(), 2u);
  EXPECT_FALSE(played[0].audible);
  EXPECT_NE(played[0].outcome, "finished");
  EXPECT_EQ(played[1].text, "Gear down");
  EXPECT_EQ(played[1].outcome, "finished");
  // The reply did not wait for the filler to end on its own.
  EXPECT_LE(played[0].ended, played[1].began);
}

TEST_F(SpeechLoopTest, AnAudibleFillerFinishesBeforeTheReply) {
  player->holdBeforeEnd = true;
  Start();
  TTSRequest filler = Filler("One moment");
  auto fillerDone = filler.speechDone;
  peer->SpeakRequest(filler);
  ASSERT_TRUE(player->WaitForHeldAtEnd(0));

  TTSRequest reply = Request("Gear down");
  auto replyDone = reply.speechDone;
  peer->SpeakRequest(reply);
  EXPECT_TRUE(EventuallyTrue([&] { return peer->Waiting() == 1; }));
  EXPECT_FALSE(fillerDone->Closed());
  player->ReleaseEnd();
  ASSERT_TRUE(player->WaitForHeldAtEnd(1));
  player->ReleaseEnd();
  ASSERT_TRUE(replyDone->WaitFor(std::chrono::seconds(20)));
  auto played = player->Played();
  ASSERT_EQ(played.size(), 2u);
  EXPECT_EQ(played[0].outcome, "finished");
  EXPECT_EQ(played[1].outcome, "finished");
  EXPECT_LE(played[0].ended, played[1].began);
}

// Nothing takes requests before the start: the queue fills up.
TEST_F(SpeechLoopTest, TheEleventhQueuedRequestIsFinishedAtOnceAndTheRestAtStop) {
  std::vector<std::shared_ptr<OneShotSignal>> done;
  for (int i = 0; i < 10; ++i) {
    TTSRequest r = Request("line " + std::to_string(i));
    done.push_back(r.speechDone);
    peer->SpeakRequest(r);
  }
  EXPECT_EQ(peer->Queued(), 10u);
  TTSRequest eleventh = Request("one too many");
  auto eleventhDone = eleventh.speechDone;
  peer->SpeakRequest(eleventh);
  EXPECT_TRUE(eleventhDone->Closed());
  for (const auto& d : done) EXPECT_FALSE(d->Closed());

  // Nobody waits forever on a request the loop never took.
  static_cast<void>(pipeline->Stop());
  for (const auto& d : done) EXPECT_TRUE(d->Closed());
  EXPECT_TRUE(player->Played().empty());
  // And a request after the stop is finished at once.
  TTSRequest late = Request("late");
  auto lateDone = late.speechDone;
  peer->SpeakRequest(late);
  EXPECT_TRUE(lateDone->Closed());
}

TEST_F(SpeechLoopTest, AReplyWaitsForAConfirmationPrompt) {
  player->holdBeforeEnd = true;
  Start();
  TTSRequest prompt = Request("Please confirm");
  prompt.ID = "pipeline-confirmation-prompt";
  peer->SpeakRequest(prompt);
  ASSERT_TRUE(player->WaitForHeldAtEnd(0));
  TTSRequest reply = Request("Gear down");
  auto replyDone = reply.speechDone;
  peer->SpeakRequest(reply);
  EXPECT_TRUE(EventuallyTrue([&] { return peer->Waiting() == 1; }));
  player->ReleaseEnd();
  ASSERT_TRUE(player->WaitForHeldAtEnd(1));
  player->ReleaseEnd();
  ASSERT_TRUE(replyDone->WaitFor(std::chrono::seconds(20)));
  auto played = player->Played();
  ASSERT_EQ(played.size(), 2u);
  EXPECT_EQ(played[0].outcome, "finished");
  EXPECT_EQ(played[1].text, "Gear down");
}

TEST_F(SpeechLoopTest, ANormalReplyPreemptsAnotherOutsideStreaming) {
  player->holdBeforeEnd = true;
  Start();
  TTSRequest first = Request("first");
  auto firstDone = first.speechDone;
  peer->SpeakRequest(first);
  ASSERT_TRUE(player->WaitForHeldAtEnd(0));
  TTSRequest second = Request("second");
  peer->SpeakRequest(second);
  ASSERT_TRUE(firstDone->WaitFor(std::chrono::seconds(20)));
  ASSERT_TRUE(player->WaitForHeldAtEnd(1));
  player->ReleaseEnd();
  ASSERT_TRUE(player->WaitForEnded(2));
  auto played = player->Played();
  EXPECT_EQ(played[0].outcome, "cancelled");
  EXPECT_EQ(played[1].outcome, "finished");
  EXPECT_GE(Count("TTS Playback Canceled"), 1u);
}

TEST_F(SpeechLoopTest, StreamingPlaysInPriorityOrderAndTheCancelSignalFinishesWhatWaits) {
  player->holdBeforeEnd = true;
  peer->SetStreaming(true);
  Start();
  peer->SpeakRequest(Request("playing"));
  ASSERT_TRUE(player->WaitForHeldAtEnd(0));
  TTSRequest a = Request("a"), b = Request("b"), high = Request("high");
  high.SpeechPriority = 2;
  std::vector<std::shared_ptr<OneShotSignal>> waiting = {a.speechDone, b.speechDone,
                                                          high.speechDone};
  peer->SpeakRequest(a);
  peer->SpeakRequest(b);
  peer->SpeakRequest(high);
  EXPECT_EQ(peer->Waiting(), 3u);
  // A filler is refused while anything waits.
  TTSRequest filler = Filler("One moment");
  auto fillerDone = filler.speechDone;
  peer->SpeakRequest(filler);
  EXPECT_TRUE(fillerDone->Closed());

  player->ReleaseEnd();
  ASSERT_TRUE(player->WaitForHeldAtEnd(1));
  EXPECT_EQ(player->Played()[1].text, "high");

  pipeline->CancelSpeech();
  for (const auto& d : waiting) EXPECT_TRUE(d->WaitFor(std::chrono::seconds(20)));
  auto played = player->Played();
  ASSERT_EQ(played.size(), 2u);
  EXPECT_EQ(played[1].outcome, "cancelled");
}

TEST_F(SpeechLoopTest, StreamingRequestsWaitWhilePushToTalkIsHeld) {
  peer->SetStreaming(true);
  peer->SetPTT(true, std::chrono::milliseconds(200));
  Start();
  parts.ptt->pressed = true;
  TTSRequest reply = Request("held back");
  auto done = reply.speechDone;
  peer->SpeakRequest(reply);
  EXPECT_EQ(peer->Waiting(), 1u);
  parts.clock.Advance(std::chrono::milliseconds(100));
  EXPECT_TRUE(player->Played().empty());

  parts.ptt->pressed = false;
  peer->NoteProfilePTTRelease(parts.clock.Now());
  parts.clock.Advance(std::chrono::milliseconds(100));  // within the release delay
  EXPECT_TRUE(player->Played().empty());
  // After the delay the next tick starts it.
  for (int i = 0; i < 10 && !done->Closed(); ++i) {
    parts.clock.Advance(std::chrono::milliseconds(25));
    done->WaitFor(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(done->WaitFor(std::chrono::seconds(20)));
  EXPECT_EQ(player->Played().size(), 1u);
}

TEST_F(SpeechLoopTest, OutsideStreamingAReplyStartsDuringPushToTalkButAFillerIsDropped) {
  peer->SetPTT(true, std::chrono::milliseconds(200));
  Start();
  parts.ptt->pressed = true;
  TTSRequest filler = Filler("One moment");
  auto fillerDone = filler.speechDone;
  peer->SpeakRequest(filler);
  ASSERT_TRUE(fillerDone->WaitFor(std::chrono::seconds(20)));
  TTSRequest reply = Request("now");
  auto replyDone = reply.speechDone;
  peer->SpeakRequest(reply);
  ASSERT_TRUE(replyDone->WaitFor(std::chrono::seconds(20)));
  auto played = player->Played();
  ASSERT_EQ(played.size(), 1u);
  EXPECT_EQ(played[0].text, "now");
}

TEST_F(SpeechLoopTest, TheVoiceIsTheOneCurrentAtPlayTimeUnlessChosen) {
  player->holdBeforeEnd = true;
  Start();
  pipeline->SetTTSVoiceID("a");
  peer->SpeakRequest(Request("first"));
  ASSERT_TRUE(player->WaitForHeldAtEnd(0));
  peer->SetStreaming(true);  // later speech waits behind the first
  peer->SpeakRequest(Request("queued with a"));
  pipeline->SpeakWithVoice("chosen", " c ");
  pipeline->SetTTSVoiceID("b");
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(player->WaitForHeldAtEnd(i));
    player->ReleaseEnd();
  }
  ASSERT_TRUE(player->WaitForEnded(3));
  auto played = player->Played();
  EXPECT_EQ(played[1].text, "queued with a");
  EXPECT_EQ(played[1].voiceID, "b");
  EXPECT_EQ(played[2].voiceID, "c");
}

TEST_F(SpeechLoopTest, AReplyReturnsTheStateToListeningOnlyWhileItsRevisionHolds) {
  Start();
  peer->SetState(EngineState::kSpeaking);
  TTSRequest reply = Request("done");
  auto done = reply.speechDone;
  peer->SpeakRequest(reply);
  ASSERT_TRUE(done->WaitFor(std::chrono::seconds(20)));
  EXPECT_EQ(peer->State(), EngineState::kListening);

  // A newer state change makes the finished reply harmless.
  player->holdBeforeEnd = true;
  peer->SetState(EngineState::kSpeaking);
  TTSRequest stale = Request("stale");
  auto staleDone = stale.speechDone;
  peer->SpeakRequest(stale);
  ASSERT_TRUE(player->WaitForHeldAtEnd(0));
  peer->SetState(EngineState::kProcessing);
  peer->SetState(EngineState::kSpeaking);
  player->ReleaseEnd();
  ASSERT_TRUE(staleDone->WaitFor(std::chrono::seconds(20)));
  EXPECT_EQ(peer->State(), EngineState::kSpeaking);

  // Fillers and prompts never touch the state.
  TTSRequest prompt = Request("Please confirm");
  prompt.ID = "pipeline-confirmation-prompt";
  auto promptDone = prompt.speechDone;
  player->holdBeforeEnd = false;
  peer->SpeakRequest(prompt);
  ASSERT_TRUE(promptDone->WaitFor(std::chrono::seconds(20)));
  EXPECT_EQ(peer->State(), EngineState::kSpeaking);
}

TEST_F(SpeechLoopTest, VolumeIsClampedAndReachesThePlayer) {
  pipeline->SetTTSVolume(150);
  EXPECT_EQ(peer->Volume(), 100);
  EXPECT_EQ(player->Volume(), 100);
  pipeline->SetTTSVolume(-5);
  EXPECT_EQ(peer->Volume(), 0);
  EXPECT_EQ(player->Volume(), 0);
}

TEST_F(SpeechLoopTest, OutputPolicyOnlyForASpeechLanguageOfTheSnapshot) {
  gateway::ResolvePolicySnapshot snapshot;
  snapshot.Version = 1;
  snapshot.GameID = "g";
  snapshot.SpeechLocale = "en-US";
  snapshot.ResponseLocale = "en-US";
  snapshot.InputContextID = "si1_" + std::string(64, 'a');
  snapshot.InputPolicyID = "lp1_" + std::string(64, 'b');
  snapshot.OutputPolicyID = "lp1_" + std::string(64, 'c');
  snapshot.ProducerPolicyIDs = {"lp1_" + std::string(64, 'd')};
  snapshot.OutputProducerPolicyIDs = {"lp1_" + std::string(64, 'e')};
  snapshot.RefreshAfterMs = 60000;
  peer->SetProfile("g", "", "", "");
  peer->SetPolicy(snapshot);
  TTSRequest en;
  en.Text = "x";
  TTSRequest fr = en;
  fr.SpeechLocale = "fr-FR";
  ASSERT_TRUE(gateway::ValidResolvePolicySnapshot(snapshot));
  EXPECT_EQ(peer->Current(en).OutputPolicyID, snapshot.OutputPolicyID);
  EXPECT_EQ(peer->Current(en).OutputProducerPolicyIDs, snapshot.ProducerPolicyIDs);
  EXPECT_EQ(peer->Current(fr).OutputPolicyID, "");
}

TEST_F(SpeechLoopTest, APromptKeepsTheResolvingIndicatorOnUntilItIsHeard) {
  player->holdBeforeAudible = true;
  Start();
  std::atomic<int> finished{0};
  auto activity = std::make_shared<ResolveActivityHandle>([&] { ++finished; });
  peer->SetResolveActivity(activity);
  TTSRequest prompt = Request("Please confirm");
  prompt.ID = "pipeline-confirmation-prompt";
  auto done = prompt.speechDone;
  peer->SpeakRequest(prompt);
  ASSERT_TRUE(player->WaitForHeldBeforeAudible(0));
  EXPECT_TRUE(activity->queuedSpeech.load());
  EXPECT_EQ(finished.load(), 0);
  player->ReleaseAudible();
  ASSERT_TRUE(done->WaitFor(std::chrono::seconds(20)));
  EXPECT_EQ(finished.load(), 1);  // at the first audible sample, and only once
}

TEST_F(SpeechLoopTest, StreamingSpeechWaitsForItsEnd) {
  Start();
  peer->SpeakStreaming(base::Context::Background(), Request("quick react"));
  auto played = player->Played();
  ASSERT_EQ(played.size(), 1u);
  EXPECT_EQ(played[0].outcome, "finished");
  EXPECT_GE(Count("TTS Playback Completed"), 1u);
  EXPECT_GE(Count("Speech Completed"), 1u);
}

}  // namespace
}  // namespace ombrel::engine::testing

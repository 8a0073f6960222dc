// Thinking fillers: scheduled after the filler delay, never said once the answer came, cut
// while silent and allowed to finish once heard.
#include <gtest/gtest.h>

#include "engine/fakes/speech_pipeline_fixture.h"
#include "engine/waiting/waiting.h"

namespace ombrel::engine::testing {
namespace {

using ThinkingFillerTest = StartedSpeechPipelineTest;

TEST_F(ThinkingFillerTest, AnAnswerWithinTheDelayKeepsItUnsaid) {
  auto stop = peer->StartThinking(base::Context::Background(), "cmd", true);
  parts.clock.Advance(std::chrono::milliseconds(1900));
  stop();
  parts.clock.Advance(std::chrono::seconds(5));
  EXPECT_EQ(peer->Queued(), 0u);
  EXPECT_TRUE(player->Played().empty());
}

TEST_F(ThinkingFillerTest, AfterTheDelayAPhraseOfThePersonalityIsSaid) {
  peer->SetProfile("g", "tactical", "", "");
  pipeline->SetThinkingFillers("g", "tactical", {"Wilco", "not a phrase 1"});
  auto stop = peer->StartThinking(base::Context::Background(), "cmd", true);
  parts.clock.Advance(std::chrono::seconds(2));
  ASSERT_TRUE(player->WaitForEnded(1));
  stop();
  auto played = player->Played();
  EXPECT_EQ(played[0].text, "Wilco");
  EXPECT_TRUE(played[0].isFiller);
  EXPECT_EQ(played[0].speechLocale, "en-US");
}

TEST_F(ThinkingFillerTest, StoppingCutsASilentFillerButNotAnAudibleOne) {
  player->holdBeforeAudible = true;
  base::CancelableContext resolve = base::WithCancel(base::Context::Background());
  auto stop = peer->StartThinking(resolve.ctx, "cmd", true);
  parts.clock.Advance(std::chrono::seconds(2));
  ASSERT_TRUE(player->WaitForHeldBeforeAudible(0));
  stop();  // the answer came while the filler was still silent
  ASSERT_TRUE(player->WaitForEnded(1));
  EXPECT_FALSE(player->Played()[0].audible);
  ASSERT_TRUE(EventuallyTrue([&] { return peer->Idle(); }));

  player->holdBeforeAudible = false;
  player->holdBeforeEnd = true;
  auto stop2 = peer->StartThinking(resolve.ctx, "cmd2", true);
  parts.clock.Advance(std::chrono::seconds(2));
  ASSERT_TRUE(player->WaitForHeldAtEnd(0));
  stop2();         // heard already: plays on,
  resolve.cancel();  // also after the resolve that caused it has ended
  player->ReleaseEnd();
  ASSERT_TRUE(player->WaitForEnded(2));
  EXPECT_EQ(player->Played()[1].outcome, "finished");
}

TEST_F(ThinkingFillerTest, OnlyEnglishRepliesGetFillers) {
  peer->SetResponseLocale("fr-FR", "fr-FR");
  auto stop = peer->StartThinking(base::Context::Background(), "cmd", true);
  parts.clock.Advance(std::chrono::seconds(3));
  stop();
  EXPECT_EQ(peer->Queued(), 0u);
  EXPECT_TRUE(player->Played().empty());
}

TEST_F(ThinkingFillerTest, PhrasesAndDelaySetters) {
  pipeline->SetThinkingFillers("g", "p", {"Stand by", "Hold on"});
  EXPECT_EQ(peer->Fillers("g", "p"), std::vector<std::string>{"Stand by"});
  pipeline->SetThinkingFillers("g", "p", {"Hold on", "1 moment"});
  EXPECT_TRUE(peer->Fillers("g", "p").empty());
  pipeline->SetThinkingFillerDelay(std::chrono::nanoseconds(0));
  EXPECT_EQ(peer->FillerDelay(), std::chrono::seconds(2));
  pipeline->SetThinkingFillerDelay(std::chrono::milliseconds(700));
  EXPECT_EQ(peer->FillerDelay(), std::chrono::milliseconds(700));
}

TEST_F(ThinkingFillerTest, WithoutStoredPhrasesTheBuiltInBankSpeaks) {
  peer->SetProfile("g", "ship-ai", "", "");
  auto stop = pipeline->StartThinkingFiller();
  parts.clock.Advance(std::chrono::seconds(2));
  ASSERT_TRUE(player->WaitForEnded(1));
  stop();
  const auto bank = waiting::BankForPersonality("ship-ai");
  EXPECT_NE(std::find(bank.begin(), bank.end(), player->Played()[0].text), bank.end());
}

}  // namespace
}  // namespace ombrel::engine::testing

// The spoken copy: the table's languages and fallback, placeholders that take outside text
// literally, and what the pipeline speaks from it.
#include <gtest/gtest.h>

#include <set>

#include "engine/fakes/speech_pipeline_fixture.h"
#include "engine/pipeline/speech/spoken_copy.h"

namespace ombrel::engine::testing {
namespace {

TEST(SpokenCopy, LanguageDecidesWithEnglishAsFallback) {
  struct Case {
    std::string locale, key, want;
  } cases[] = {
      {"de-AT", "done", "Erledigt"},
      {"ja-JP", "done", "Done"},
      {"", "listening", "Listening"},
      {"fr", "listening", "À l'écoute"},
      {"fr-CA", "canceled", "Annulé"},
      {"FR_fr", "paused", "En pause"},
      {"pt-PT", "please_say_yes_or_no", "Diga sim ou não, por favor"},
      {"it-IT", "please_say_yes_or_no", "Di' sì o no, per favore"},
      {"es", "no_such_key", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(spokenCopy(c.locale, c.key), c.want) << c.locale << " " << c.key;
}

TEST(SpokenCopy, EveryKeyHasATextInEveryLocale) {
  const auto keys = SpokenCopyKeys();
  EXPECT_EQ(keys.size(), 41u);
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), 41u);
  for (const char* locale : {"en-US", "fr-FR", "es-ES", "de-DE", "it-IT", "pt-BR"}) {
    for (const auto& key : keys) EXPECT_FALSE(spokenCopy(locale, key).empty()) << locale << " " << key;
  }
}

TEST(SpokenCopy, ArgumentsAreTakenLiterallyNeverAsAFormat) {
  EXPECT_EQ(spokenCopy("en-US", "switching_profile", {"Night %s %d %n %%"}),
            "Switching to Night %s %d %n %%");
  EXPECT_EQ(spokenCopy("de-DE", "binding_set_switched", {"Flug"}), "Zu den Belegungen Flug gewechselt");
  // Without arguments the text comes back as it is; extra arguments are ignored.
  EXPECT_EQ(spokenCopy("en-US", "switching_profile"), "Switching to %s");
  EXPECT_EQ(spokenCopy("en-US", "done", {"x"}), "Done");
}

using SpokenCopyPipelineTest = StartedSpeechPipelineTest;

TEST_F(SpokenCopyPipelineTest, SystemCopySpeaksTheNameInTheSystemLocale) {
  peer->SpeakSystemCopy("switching_profile", {"Flight"});
  ASSERT_TRUE(player->WaitForEnded(1));
  peer->SetSystemResponseLocale("fr-FR");
  peer->SpeakSystemCopy("switching_profile", {"Vol"});
  ASSERT_TRUE(player->WaitForEnded(2));
  auto played = player->Played();
  EXPECT_EQ(played[0].text, "Switching to Flight");
  EXPECT_EQ(played[0].speechLocale, "en-US");
  EXPECT_EQ(played[1].text, "Passage au profil Vol");
  EXPECT_EQ(played[1].speechLocale, "fr-FR");
}

TEST_F(SpokenCopyPipelineTest, AnUnknownKeySpeaksNothing) {
  peer->SpeakCopy("no_such_key");
  peer->SetResponseLocale("de-DE", "de-DE");
  peer->SpeakCopy("done");
  ASSERT_TRUE(player->WaitForEnded(1));
  auto played = player->Played();
  ASSERT_EQ(played.size(), 1u);
  EXPECT_EQ(played[0].text, "Erledigt");
}

}  // namespace
}  // namespace ombrel::engine::testing

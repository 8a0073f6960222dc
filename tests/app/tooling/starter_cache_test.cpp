// Storing starter entries in a cache file and reusing a stored generation.
#include <gtest/gtest.h>

#include "app/tooling/starter_cache.h"
#include "app/tooling/starter_fixture.h"

namespace ombrel::app {
namespace {

using namespace std::chrono_literals;

const base::Time kNow = base::Time::FromUnix(1800000000);

validatedStarterResponse Validated() {
  auto decoded = DecodeStarterResponse(testing::AnswerJson(testing::Request(), kNow).dump()).value();
  return validateStarterResponse(testing::Profile(), testing::EligibleActions(), &decoded, kNow,
                                 testing::Request())
      .value();
}

resolver::CacheEntry Entry(const std::string& phrase, const std::string& source,
                           const std::string& promotion) {
  resolver::CacheEntry e;
  e.Phrase = phrase;
  e.Action = "jump";
  e.Source = source;
  e.PromotionState = promotion;
  e.ProfileID = "prof-1";
  e.SpeechLocale = "en-US";
  return e;
}

StarterGenerationResult Store(resolver::CacheFile& file, base::Error* err = nullptr) {
  const validatedStarterResponse v = Validated();
  StarterGenerationResult r = starterResultFromValidated(v);
  base::Error e = applyStarterEntriesToFile(&file, "prof-1", v, testing::Request(), r);
  if (err) *err = e;
  return r;
}

TEST(StarterCache, StoringReplacesProvisionalStartersAndKeepsPromotedOnes) {
  resolver::CacheFile file;
  file.Entries = {Entry("old provisional", "starter_generated", "provisional"),
                  Entry("kept promoted", "starter_generated", "promoted"),
                  Entry("learned phrase", "learned", "")};
  Store(file);
  Store(file);  // twice: the first generation's provisional entries are replaced
  std::vector<std::string> phrases;
  for (const auto& e : file.Entries) phrases.push_back(e.Phrase.str());
  EXPECT_EQ(phrases, (std::vector<std::string>{"kept promoted", "learned phrase", "hop up", "punch it"}));
  ASSERT_TRUE(file.StarterGeneration);
  EXPECT_EQ(file.StarterGeneration->Status, "successful");
  EXPECT_EQ(file.StarterGeneration->GenerationVersion, kStarterGenerationVersion);
  EXPECT_EQ(file.StarterGeneration->PromptVersion, kStarterPromptVersion);
  EXPECT_EQ(file.StarterGeneration->GuideEntryID, starterEntryID(testing::kRequestID, 1));
}

TEST(StarterCache, ANewPhraseCollidingWithALearnedOneIsDroppedAtStoring) {
  resolver::CacheFile file;
  file.Entries = {Entry("Hop UP!", "learned", "")};
  base::Error err;
  StarterGenerationResult r = Store(file, &err);
  ASSERT_FALSE(err);
  EXPECT_EQ(r.Accepted, 1);
  EXPECT_EQ(r.Status, "partial");
  EXPECT_EQ(r.Rejected, (StarterRejections{{"phrase_collision", 1}, {"invalid_guide", 1}}));
  EXPECT_EQ(r.GuideEntryID, "") << "the guide was the dropped entry";
  // A learned entry in other locales does not collide.
  resolver::CacheFile french;
  resolver::CacheEntry fr = Entry("hop up", "learned", "");
  fr.SpeechLocale = "fr-FR";
  french.Entries = {fr};
  EXPECT_EQ(Store(french).Accepted, 2);
  // Nothing kept: nothing changes.
  resolver::CacheFile full;
  full.Entries = {Entry("hop up", "learned", ""), Entry("punch it", "learned", "")};
  Store(full, &err);
  EXPECT_EQ(err.Message(), "starter generation produced no valid entries");
  EXPECT_EQ(full.Entries.size(), 2u);
  EXPECT_FALSE(full.StarterGeneration);
  StarterGenerationResult unused;
  EXPECT_EQ(applyStarterEntriesToFile(nullptr, "prof-1", Validated(), testing::Request(), unused)
                .Message(),
            "starter cache unavailable");
}

TEST(StarterCache, AStoredGenerationIsReusedWhileItDescribesTheRequest) {
  resolver::CacheFile file;
  Store(file);
  auto allowed = [](const std::string& p) { return p == testing::kProducer; };
  int expired = 0;
  auto onExpired = [&] { ++expired; };
  auto r = reusableStarterResultFromFile(file, "prof-1", kNow, testing::Request(), allowed, onExpired);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->Reused);
  EXPECT_EQ(r->Accepted, 2);
  EXPECT_EQ(r->Status, "successful");
  EXPECT_EQ(r->GuideEntryID, starterEntryID(testing::kRequestID, 1));

  starterAPIRequest other = testing::Request();
  other.OutputPolicyID = "lp1_changed";
  EXPECT_FALSE(reusableStarterResultFromFile(file, "prof-1", kNow, other, allowed, onExpired));
  EXPECT_FALSE(reusableStarterResultFromFile(file, "prof-2", kNow, testing::Request(), allowed, onExpired));
  EXPECT_FALSE(reusableStarterResultFromFile(file, "prof-1", kNow, testing::Request(),
                                             [](const std::string&) { return false; }, onExpired));
  EXPECT_EQ(expired, 0);
  const base::Time later = kNow.Add(std::chrono::seconds(604800));
  EXPECT_FALSE(reusableStarterResultFromFile(file, "prof-1", later, testing::Request(), allowed, onExpired));
  EXPECT_EQ(expired, 1) << "expired without a hit";
  file.Entries[0].HitCount = 1;
  EXPECT_FALSE(reusableStarterResultFromFile(file, "prof-1", later, testing::Request(), allowed, onExpired));
  EXPECT_EQ(expired, 1);
}

}  // namespace
}  // namespace ombrel::app

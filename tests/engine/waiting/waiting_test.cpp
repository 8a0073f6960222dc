// The waiting-phrase rules and banks.
#include <gtest/gtest.h>

#include "engine/waiting/waiting.h"

namespace ombrel::waiting {
namespace {

TEST(WaitingPhrases, NormaliseTable) {
  struct Case {
    std::string input;
    bool accepted;
  } cases[] = {
      {"Thinking now!!", true},       // trailing marks are ignored by the form check
      {"Hang on...", true},
      {"  Copy, on it  ", true},
      {"Thinking... hang on", true},
      {"1 moment", false},            // first character
      {"Yes, on it", false},          // no matching form
      {"Hold on", false},             // no matching form
      {"still still still still still still still", false},  // seven words
      {"Working on it; now", false},  // unsafe character
      {"Yeah", false},                // no anchor word
      {"Working hard", false},        // outside the vocabulary
      {"", false},
      {std::string(65, 'a'), false},
  };
  for (const auto& c : cases) {
    const auto out = Normalise({c.input});
    EXPECT_EQ(out.size(), c.accepted ? 1u : 0u) << c.input;
  }
}

TEST(WaitingPhrases, NormaliseTrimsKeepsCaseAndDropsRepeats) {
  EXPECT_EQ(Normalise({" One Moment ", "one moment", "Stand by", "STAND BY"}),
            (std::vector<std::string>{"One Moment", "Stand by"}));
}

TEST(WaitingPhrases, EveryBuiltInPhrasePassesAndUnknownPersonalitiesGetTheDefault) {
  for (const auto& personality : BankPersonalities()) {
    const auto bank = BankForPersonality(personality);
    EXPECT_EQ(bank.size(), 12u) << personality;
    EXPECT_EQ(Normalise(bank), bank) << personality;
  }
  EXPECT_EQ(BankForPersonality("  Tactical "), BankForPersonality("tactical"));
  EXPECT_EQ(BankForPersonality("nobody"), BankForPersonality("default"));
  EXPECT_EQ(BankForPersonality("default").front(), "Working on it");
}

TEST(WaitingPhrases, CombatSystemsDropsRadioPhrases) {
  const auto out = NormaliseForPersonality(
      "Combat Systems", {"Copy, on it", "Roger, on it", "Wilco", "Stand by", "In progress"});
  EXPECT_EQ(out, std::vector<std::string>{"In progress"});
  EXPECT_EQ(NormaliseForPersonality("tactical", {"Wilco"}).size(), 1u);
}

}  // namespace
}  // namespace ombrel::waiting

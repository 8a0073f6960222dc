// The quick forgiving match sets candidates aside by a bound instead of scoring them; it must
// give exactly the answer of scoring every candidate. Checked over a large generated table of
// command lists and utterances built to sit near the decision lines: close rivals, typos,
// plurals, verb forms, numbers, opposite sides, aliases and safety-sensitive commands.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/resolver/manual/manual_match_index.h"

namespace ombrel::resolver {
namespace {

const std::vector<std::string> kVerbs{"open", "close", "raise", "lower", "deploy", "retract", "toggle",
                                      "enable", "disable", "start", "stop", "lock", "unlock", "arm",
                                      "cycle", "select", "boost", "fire", "engage", "scan"};
const std::vector<std::string> kAdjectives{"red",  "blue", "left", "right", "front", "rear",
                                           "main", "aux",  "upper", "lower", "port", "star",
                                           "a",    "the",  "3",     "three", "second", "next"};
const std::vector<std::string> kNouns{"landing gear", "cargo scoop", "shield", "shields", "turret",
                                      "thruster", "hardpoints", "lights", "door", "doors", "map",
                                      "battery", "batteries", "reactor", "missile", "flare",
                                      "countermeasure", "beacon", "scanner", "engine"};

std::string Pick(std::mt19937& rng, const std::vector<std::string>& from) {
  return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(rng)];
}

std::string Phrase(std::mt19937& rng) {
  std::string p = Pick(rng, kVerbs);
  const int adjectives = std::uniform_int_distribution<int>(0, 2)(rng);
  for (int i = 0; i < adjectives; ++i) p += " " + Pick(rng, kAdjectives);
  return p + " " + Pick(rng, kNouns);
}

// An utterance near a phrase: typos, a dropped, doubled or swapped letter, fillers, plurals.
std::string Perturb(std::mt19937& rng, std::string text) {
  const int edits = std::uniform_int_distribution<int>(0, 3)(rng);
  for (int e = 0; e < edits && !text.empty(); ++e) {
    const size_t at = std::uniform_int_distribution<size_t>(0, text.size() - 1)(rng);
    switch (std::uniform_int_distribution<int>(0, 6)(rng)) {
      case 0: text[at] = static_cast<char>('a' + rng() % 26); break;
      case 1: text.erase(at, 1); break;
      case 2: text.insert(at, 1, text[at]); break;
      case 3:
        if (at + 1 < text.size()) std::swap(text[at], text[at + 1]);
        break;
      case 4: text = "please " + text; break;
      case 5: text += "s"; break;
      case 6: text = "the " + text + " now"; break;
    }
  }
  return text;
}

bool SameOutcome(const manualMatchIndex::Outcome& a, const manualMatchIndex::Outcome& b) {
  return a.handled == b.handled && a.result.Matched == b.result.Matched &&
         a.result.ManualMatchAmbiguous == b.result.ManualMatchAmbiguous &&
         a.result.Action == b.result.Action && a.result.MatchedPhrase == b.result.MatchedPhrase &&
         a.result.Confidence == b.result.Confidence && a.result.Source == b.result.Source;
}

TEST(ManualMatchEquivalenceTest, TheQuickMatchAnswersAsScoringEveryCandidate) {
  std::mt19937 rng(20261227);
  size_t utterances = 0, matches = 0, ambiguous = 0;
  for (int list = 0; list < 100; ++list) {
    std::vector<ManualCommand> commands;
    const int count = std::uniform_int_distribution<int>(5, 400)(rng);
    for (int i = 0; i < count; ++i) {
      ManualCommand c;
      c.ID = "c" + std::to_string(i);
      // A third are near twins of an earlier phrase, so rivals sit within the ambiguity gap.
      if (i > 0 && rng() % 3 == 0) {
        std::string twin = commands[rng() % commands.size()].Phrase;
        twin[rng() % twin.size()] = static_cast<char>('a' + rng() % 26);
        c.Phrase = twin;
      } else {
        c.Phrase = Phrase(rng);
      }
      if (rng() % 4 == 0) c.Aliases = {Phrase(rng), Phrase(rng)};
      c.Action = "action_" + std::to_string(i);
      c.ActionType = "keyboard";
      c.Enabled = rng() % 10 != 0;
      c.SafetySensitive = rng() % 8 == 0;
      commands.push_back(std::move(c));
    }
    auto prepared = PrepareManualIndex(base::Context::Background(), commands);
    ASSERT_TRUE(prepared) << prepared.error().Message();
    const manualMatchIndex& index = *(*prepared)->matcher();
    for (int u = 0; u < 150; ++u) {
      const ManualCommand& near = commands[std::uniform_int_distribution<size_t>(0, commands.size() - 1)(rng)];
      const std::string text = Perturb(rng, rng() % 5 == 0 ? Phrase(rng) : near.Phrase);
      const auto quick = index.resolveForgiving(text, commands);
      const auto full = index.resolveForgivingExhaustive(text, commands);
      ASSERT_TRUE(SameOutcome(quick, full))
          << "list " << list << ", utterance \"" << text << "\": quick matched=" << quick.result.Matched
          << " action=" << quick.result.Action << " conf=" << quick.result.Confidence
          << " ambiguous=" << quick.result.ManualMatchAmbiguous << "; full matched=" << full.result.Matched
          << " action=" << full.result.Action << " conf=" << full.result.Confidence
          << " ambiguous=" << full.result.ManualMatchAmbiguous;
      ++utterances;
      matches += full.result.Matched;
      ambiguous += full.result.ManualMatchAmbiguous;
    }
  }
  // The table reaches every kind of answer, or it would prove little.
  EXPECT_EQ(utterances, 15000u);
  EXPECT_GT(matches, 500u);
  EXPECT_GT(ambiguous, 50u);
  EXPECT_GT(utterances - matches - ambiguous, 500u);
}

}  // namespace
}  // namespace ombrel::resolver

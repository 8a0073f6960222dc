#include "engine/resolver/learned/proximity_scorer.h"

#include <gtest/gtest.h>

#include <sstream>

namespace ombrel::resolver {
namespace {

std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

CacheEntry Keywords(std::vector<std::string> keywords, int64_t max_gap, bool strict = false) {
  CacheEntry e;
  e.Keywords = std::move(keywords);
  e.MaxGap = max_gap;
  e.StrictOrder = strict;
  return e;
}

TEST(ProximityScorerTest, Scores) {
  const KeywordProximityScorer scorer;
  struct Case {
    const char* utterance;
    CacheEntry entry;
    double score;
  };
  const Case kCases[] = {
      {"fire the missile", Keywords({"fire", "missile"}, 1), 0.5 + 0.5 * 2.0 / 3.0},
      {"fire the missile", Keywords({"fire", "missile"}, 0), 0},
      {"missile fire", Keywords({"fire", "missile"}, 0, true), 0},
      {"missile fire", Keywords({"fire", "missile"}, 0), 1},
      {"fire missile", Keywords({"fire", "missile"}, 0, true), 1},
      {"fire missile", Keywords({" FIRE ", "Missile"}, 0), 1},
      {"fire missile", Keywords({"fire missile"}, 5), 0},  // a keyword is one word
      {"fire missile", Keywords({"fire,"}, 5), 0},         // no normalisation beyond case
      {"fire the missile", Keywords({"fire", "rocket"}, 5), 0},
      {"fire", Keywords({}, 5), 0},
      {"now fire a b missile", Keywords({"fire", "missile"}, 5), 0.5 + 0.5 * 2.0 / 4.0},
      {"lock a target b fire", Keywords({"lock", "target", "fire"}, 1), 0.8},
      {"lock a b target c fire", Keywords({"lock", "target", "fire"}, 1), 0},
      {"fire fire", Keywords({"fire", "fire"}, 0), 1},  // raw 1.5, capped
      {"fire a b c missile", Keywords({"fire", "missile"}, 3), 0.7},
      {"fire a b c d missile", Keywords({"fire", "missile"}, 9), 0.5 + 0.5 * 2.0 / 6.0},
  };
  for (const Case& c : kCases) {
    EXPECT_DOUBLE_EQ(scorer.Score(Words(c.utterance), c.entry), c.score) << c.utterance;
  }
  // Two keywords over five words reach the default threshold exactly.
  EXPECT_GE(scorer.Score(Words("fire a b c missile"), Keywords({"fire", "missile"}, 3)),
            scorer.Threshold());
  EXPECT_LT(scorer.Score(Words("fire a b c d missile"), Keywords({"fire", "missile"}, 9)),
            scorer.Threshold());
}

TEST(ProximityScorerTest, ConfigurationAndDefaults) {
  KeywordProximityScorer scorer({0, 0});
  EXPECT_EQ(scorer.Threshold(), 0.7);
  EXPECT_EQ(scorer.AmbiguityMargin(), 0.02);
  scorer.SetConfig({0.9, 0.1});
  EXPECT_EQ(scorer.Threshold(), 0.9);
  EXPECT_EQ(scorer.AmbiguityMargin(), 0.1);
  scorer.SetConfig({0.5, 0});
  EXPECT_EQ(scorer.Threshold(), 0.5);
  EXPECT_EQ(scorer.AmbiguityMargin(), 0.02);
}

}  // namespace
}  // namespace ombrel::resolver

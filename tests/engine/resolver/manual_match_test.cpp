#include "engine/resolver/manual/manual_match_index.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/text/unicode.h"
#include "engine/commandtext/command_text.h"
#include "engine/resolver/manual/manual_fuzzy_text.h"

namespace ombrel::resolver {
namespace {

ManualCommand Cmd(std::string phrase, std::string action, std::vector<std::string> aliases = {},
                  bool safety = false) {
  ManualCommand c;
  c.ID = action;
  c.Phrase = std::move(phrase);
  c.Aliases = std::move(aliases);
  c.Action = std::move(action);
  c.ActionType = "keyboard";
  c.Enabled = true;
  c.SafetySensitive = safety;
  return c;
}

std::shared_ptr<const PreparedManualIndex> Prepare(const std::vector<ManualCommand>& cmds) {
  auto p = PrepareManualIndex(base::Context::Background(), cmds);
  EXPECT_TRUE(p.has_value()) << p.error().Message();
  return *p;
}

manualMatchIndex::Outcome Match(const std::vector<ManualCommand>& cmds,
                                const std::string& utterance) {
  return Prepare(cmds)->matcher()->resolveForgiving(utterance, cmds);
}

enum class Want { kMatch, kAmbiguous, kNotHandled };

struct ForgivingCase {
  std::string name;
  std::vector<ManualCommand> commands;
  std::string utterance;
  Want want;
  std::string action = {};
  double score = 0;  // expected confidence of a match, to 1e-3
  std::string matched_phrase = {};
};

TEST(ForgivingManualMatch, EdgeCaseTable) {
  const std::vector<ForgivingCase> cases = {
      {"articles and please are forgiven",
       {Cmd("Open the cargo bay doors", "cargo")}, "please open the cargo bay doors",
       Want::kMatch, "cargo", 1.0, "Open the cargo bay doors"},
      {"plural is an executable variation", {Cmd("fire missiles", "fire")}, "fire missile",
       Want::kMatch, "fire", 0.9227},
      {"plural clears the safety-sensitive threshold too",
       {Cmd("fire missiles", "fire", {}, true)}, "fire missile", Want::kMatch, "fire", 0.9227},
      {"similar but unknown variation is compatible only",
       {Cmd("toggle flight assistant", "fa")}, "toggle flight assist", Want::kNotHandled},
      {"up never becomes down", {Cmd("landing gear down", "gear")}, "landing gear up",
       Want::kNotHandled},
      {"an opposite word never appears from nothing", {Cmd("landing gear", "gear")},
       "landing gear up", Want::kNotHandled},
      {"nor disappears", {Cmd("landing gear up", "gear")}, "landing gear", Want::kNotHandled},
      {"don't is a negation", {Cmd("fire weapons", "fire")}, "don't fire weapons",
       Want::kNotHandled},
      {"do not is a negation", {Cmd("fire weapons", "fire")}, "do not fire weapons",
       Want::kNotHandled},
      {"dont is a negation", {Cmd("fire weapons", "fire")}, "dont fire weapons",
       Want::kNotHandled},
      {"cancel is a negation", {Cmd("fire weapons", "fire")}, "cancel fire weapons",
       Want::kNotHandled},
      {"a phrase with never is never matched fuzzily", {Cmd("never give ground", "hold")},
       "never give the ground", Want::kNotHandled},
      {"a phrase with without is never matched fuzzily", {Cmd("land without gear", "belly")},
       "land without the gear", Want::kNotHandled},
      {"a compound heard as two words", {Cmd("turn headlights off", "lights")},
       "turn head lights off", Want::kMatch, "lights", 0.949},
      {"two equally good commands are ambiguous",
       {Cmd("open cargo hatch", "a1"), Cmd("open the cargo hatch", "a2")}, "open cargo hatch please",
       Want::kAmbiguous},
      {"the letter a stays a token",
       {Cmd("press button a", "btn_a")}, "please press button A", Want::kMatch, "btn_a", 1.0},
      {"dropping the letter a is not compatible", {Cmd("press button a", "btn_a")},
       "press button", Want::kNotHandled},
      {"an alias matches as well", {Cmd("boost", "boost", {"engage the afterburners"})},
       "engage afterburner", Want::kMatch, "boost", 0, "engage the afterburners"},
  };
  for (const ForgivingCase& c : cases) {
    SCOPED_TRACE(c.name);
    manualMatchIndex::Outcome got = Match(c.commands, c.utterance);
    switch (c.want) {
      case Want::kMatch:
        ASSERT_TRUE(got.handled);
        EXPECT_TRUE(got.result.Matched);
        EXPECT_FALSE(got.result.ManualMatchAmbiguous);
        EXPECT_EQ(got.result.Action, c.action);
        EXPECT_EQ(got.result.Source, "manual_fuzzy");
        EXPECT_EQ(got.result.ActionType, "keyboard");
        if (c.score > 0) {
          EXPECT_NEAR(got.result.Confidence, c.score, 1e-3);
        }
        if (!c.matched_phrase.empty()) {
          EXPECT_EQ(got.result.MatchedPhrase, c.matched_phrase);
        }
        break;
      case Want::kAmbiguous:
        ASSERT_TRUE(got.handled);
        EXPECT_FALSE(got.result.Matched);
        EXPECT_TRUE(got.result.ManualMatchAmbiguous);
        EXPECT_TRUE(got.result.Action.empty());
        break;
      case Want::kNotHandled:
        EXPECT_FALSE(got.handled);
        EXPECT_FALSE(got.result.Matched);
        EXPECT_FALSE(got.result.ManualMatchAmbiguous);
        break;
    }
  }
}

TEST(ForgivingManualMatch, SafetySensitiveCommandNeedsTheHigherScore) {
  // "open door" against "open doors": executable, score about 0.896.
  std::vector<ManualCommand> cmds = {Cmd("open doors", "doors")};
  manualMatchIndex::Outcome normal = Match(cmds, "open door");
  ASSERT_TRUE(normal.handled);
  ASSERT_TRUE(normal.result.Matched);
  EXPECT_GE(normal.result.Confidence, 0.82);
  EXPECT_LT(normal.result.Confidence, 0.90);

  cmds[0].SafetySensitive = true;
  EXPECT_FALSE(Match(cmds, "open door").handled);
}

TEST(ForgivingManualMatch, UtteranceOverTheLimitIsNotHandled) {
  std::vector<ManualCommand> cmds = {Cmd("fire missiles", "fire")};
  std::string at_limit = "fire missile" + std::string(240 - 12, ' ');
  EXPECT_TRUE(Match(cmds, at_limit).handled);
  // Counted in code points before any normalisation: trailing blanks count.
  EXPECT_FALSE(Match(cmds, at_limit + " ").handled);
  std::string wide = "fire missile ";
  while (base::CodePointCount(wide) < 241) wide += "\u00e9";
  EXPECT_FALSE(Match(cmds, wide).handled);
}

TEST(ManualMatchIndex, IndexesOnlyPhrasesOfTwoWordsAndDistinctAliases) {
  std::vector<ManualCommand> cmds = {
      Cmd("map", "map"),
      Cmd("the map", "map2"),
      Cmd("open map", "map3", {"Open  Map!", "open-map", "show map", "SHOW MAP"}),
  };
  auto index = Prepare(cmds);
  std::vector<std::string> shown;
  for (const manualMatchPhrase& p : index->matcher()->phrases()) shown.push_back(p.display);
  EXPECT_THAT(shown, ::testing::ElementsAre("open map", "show map"));
  EXPECT_EQ(index->matcher()->phrases()[1].commandIndex, 2u);
}

TEST(ManualMatchIndex, OnlyTheFirstTenAliasesCount) {
  std::vector<std::string> aliases;
  for (int i = 0; i < 10; ++i) aliases.push_back("alias number " + std::to_string(i));
  ManualCommand c = Cmd("main phrase", "act", aliases);
  std::vector<ManualCommand> cmds = {c};
  auto index = Prepare(cmds);
  EXPECT_EQ(index->matcher()->phrases().size(), 11u);

  std::vector<ManualCommand> longer = cmds;
  longer[0].Aliases.push_back("eleventh alias phrase");
  EXPECT_TRUE(index->Matches(longer));  // the eleventh is in neither index nor signature
  EXPECT_FALSE(Match(longer, "eleventh alias phrases").handled);
}

TEST(ManualMatchIndex, SignatureCoversWhatTheIndexIsBuiltFrom) {
  std::vector<ManualCommand> cmds = {Cmd("fire missiles", "fire"), Cmd("open cargo bay", "bay")};
  auto index = Prepare(cmds);
  EXPECT_TRUE(index->Matches(cmds));

  // Fields the index does not hold leave it valid; the matcher reads them at match time.
  std::vector<ManualCommand> changed = cmds;
  changed[0].Action = "fire_all";
  changed[0].TtsResponse = "firing";
  changed[0].Phrase = "  fire missiles ";
  EXPECT_TRUE(index->Matches(changed));
  manualMatchIndex::Outcome got = index->matcher()->resolveForgiving("fire missile", changed);
  ASSERT_TRUE(got.result.Matched);
  EXPECT_EQ(got.result.Action, "fire_all");
  EXPECT_EQ(got.result.TTSText, "firing");

  auto differs = [&](auto edit) {
    std::vector<ManualCommand> c = cmds;
    edit(c);
    return !index->Matches(c);
  };
  EXPECT_TRUE(differs([](auto& c) { c[1].Enabled = false; }));
  EXPECT_TRUE(differs([](auto& c) { c[1].Phrase = "open cargo door"; }));
  EXPECT_TRUE(differs([](auto& c) { c[1].Aliases = {"bay doors"}; }));
  EXPECT_TRUE(differs([](auto& c) { std::swap(c[0], c[1]); }));
  EXPECT_TRUE(differs([](auto& c) { c.push_back(Cmd("x y", "z")); }));
  EXPECT_FALSE(PreparedManualIndex(index->signature(), index->matcher())
                   .Matches(std::vector<ManualCommand>(10001, Cmd("a b", "c"))));
}

TEST(ManualMatchIndex, PrepareRefusesTooManyCommandsAndHonoursCancellation) {
  auto too_many = PrepareManualIndex(base::Context::Background(),
                                     std::vector<ManualCommand>(10001, Cmd("fire missiles", "f")));
  ASSERT_FALSE(too_many.has_value());
  EXPECT_EQ(too_many.error().Message(), "manual command index limit exceeded: 10001 commands");

  auto cancelled = base::WithCancel(base::Context::Background());
  cancelled.cancel();
  auto got = PrepareManualIndex(cancelled.ctx, {Cmd("fire missiles", "f")});
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(base::Is(got.error(), base::ContextCanceled()));
}

TEST(ManualMatchIndex, IndexableCommandsAreEnabledOnesWithBoundedText) {
  EXPECT_FALSE(HasIndexableManualCommands({}));
  ManualCommand off = Cmd("fire missiles", "f");
  off.Enabled = false;
  EXPECT_FALSE(HasIndexableManualCommands({off}));
  EXPECT_FALSE(HasIndexableManualCommands({Cmd("   ", "f"), Cmd(std::string(641, 'x'), "g")}));
  EXPECT_TRUE(HasIndexableManualCommands({Cmd("   ", "f", {"map"})}));  // two-token rule not checked
  EXPECT_FALSE(boundedManualIndexPhrase(std::string(161, 'x')).indexable);
  EXPECT_TRUE(boundedManualIndexPhrase(" " + std::string(160, 'x') + " ").indexable);
}

TEST(ForgivingManualMatch, EnvironmentSwitch) {
  const char* name = "OMBREL_FORGIVING_MANUAL_COMMANDS";
  std::optional<std::string> saved;
  if (const char* v = std::getenv(name)) saved = v;
  const std::pair<const char*, bool> cases[] = {
      {" Disabled ", false}, {"OFF", false}, {"0", false}, {"false", false},
      {"no", true},          {"1", true},    {"", true},
  };
  for (const auto& [value, on] : cases) {
    setenv(name, value, 1);
    EXPECT_EQ(forgivingManualCommandsEnabledFromEnvironment(), on) << value;
  }
  unsetenv(name);
  EXPECT_TRUE(forgivingManualCommandsEnabledFromEnvironment());
  if (saved) setenv(name, saved->c_str(), 1);
}

TEST(ManualFuzzyText, SimilarityIsOptimalStringAlignment) {
  EXPECT_DOUBLE_EQ(manualStringSimilarity("abc", "abc"), 1);
  EXPECT_DOUBLE_EQ(manualStringSimilarity("", "abc"), 0);
  EXPECT_DOUBLE_EQ(manualStringSimilarity("ab", "ba"), 0.5);        // one swap
  EXPECT_DOUBLE_EQ(manualStringSimilarity("ca", "abc"), 0);  // OSA: a swapped pair is not edited again
  EXPECT_DOUBLE_EQ(manualStringSimilarity("caf\u00e9", "cafe"), 0.75);  // code points
  EXPECT_DOUBLE_EQ(manualStringSimilarity(std::string(241, 'a'), std::string(241, 'b')), 0);
}

// The textbook full-matrix alignment with adjacent transpositions.
size_t ReferenceOsa(const std::u32string& a, const std::u32string& b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// Texts of a few letters (so swaps and repeats abound) and a non-ASCII one, on both sides of
// 64 code points, where the quick alignment hands over to the rows.
TEST(ManualFuzzyText, SimilarityMatchesTheFullAlignment) {
  std::mt19937 rng(66);
  const std::u32string letters = U"abcd\u00e9 ";
  auto text = [&](size_t max) {
    std::u32string t(std::uniform_int_distribution<size_t>(1, max)(rng), U'a');
    for (char32_t& c : t) c = letters[rng() % letters.size()];
    return t;
  };
  for (int i = 0; i < 20000; ++i) {
    const size_t max = i % 10 == 0 ? 90 : 12;
    const std::u32string a = text(max), b = text(max);
    const double want =
        a == b ? 1.0
               : 1.0 - static_cast<double>(ReferenceOsa(a, b)) / static_cast<double>(std::max(a.size(), b.size()));
    auto utf8 = [](const std::u32string& t) {
      std::string out;
      for (char32_t c : t) out += base::EncodeUtf8(c);
      return out;
    };
    ASSERT_EQ(manualStringSimilarity(a, b), want) << utf8(a) << " / " << utf8(b);
  }
}

// The resolver passes the manual-phrase form it made already; the fuzzy form must not change.
TEST(ManualFuzzyText, TheFuzzyFormOfAGivenManualFormIsTheSame) {
  for (const char* text : {"Please fire the missile", "fire a missile", "A fire", "the pilot's seat",
                           "the pilot\u2019S seat", "fire  missile!", "an", "", "  ", "Fire\u00e9 a\u0301",
                           "don't fire", "it's the a an please"}) {
    for (bool keep_a : {true, false}) {
      const FuzzyPhrase want = normaliseManualFuzzyPhrase(text, keep_a);
      const FuzzyPhrase got = normaliseManualFuzzyPhraseOf(text, commandtext::ManualPhrase(text), keep_a);
      EXPECT_EQ(got.core, want.core) << text << " " << keep_a;
      EXPECT_EQ(got.tokens, want.tokens) << text << " " << keep_a;
    }
  }
}

TEST(ManualFuzzyText, ExecutableVariations) {
  EXPECT_TRUE(manualTokensExecutableVariation("mic", "mike"));
  EXPECT_TRUE(manualTokensExecutableVariation("stopped", "stop"));
  EXPECT_TRUE(manualTokensExecutableVariation("battery", "batteries"));
  EXPECT_TRUE(manualTokensExecutableVariation("torches", "torch"));
  EXPECT_FALSE(manualTokensExecutableVariation("gun", "guns"));  // shorter word too short
  EXPECT_FALSE(manualTokensExecutableVariation("open", "close"));
}

}  // namespace
}  // namespace ombrel::resolver

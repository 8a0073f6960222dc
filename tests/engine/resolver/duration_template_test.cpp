#include "engine/resolver/learned/duration_template.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text/unicode.h"

namespace ombrel::resolver {
namespace {

TEST(DurationTemplateTest, ParsesPhrases) {
  struct Case {
    const char* phrase;
    const char* tmpl;  // null: no template
    int64_t ms;
  };
  const Case kCases[] = {
      {"Hold jump for 2.5 seconds!", "hold jump for {duration}", 2500},
      {"hold jump for 1,5 sekunden", "hold jump for {duration}", 1500},
      {"hold jump 2s", "hold jump {duration}", 2000},
      {"hold jump for 2 s", "hold jump for {duration}", 2000},
      {"hold jump 80 ms", "hold jump {duration}", 80},
      {"hold jump 30 seconds", "hold jump {duration}", 30000},
      {"boost 80.5 ms", "boost {duration}", 81},  // halves round away from zero
      {"Halte Sprung für ZWEI Sekunden", "halte sprung für {duration}", 2000},
      {"FÜNF SEKUNDEN springen", "{duration} springen", 5000},
      {"appuie sur saut pendant une seconde", "appuie sur saut pendant {duration}", 1000},
      {"mantén salto tres segundos", "mantén salto {duration}", 3000},
      {"tieni premuto salto per dieci secondi", "tieni premuto salto per {duration}", 10000},
      {"eine sekunde schub", "{duration} schub", 1000},  // "eine" wins over its prefix "ein"
      {"fire (2 sec) now", "fire {duration} now", 2000},
      {"hold jump 79 ms", nullptr, 0},
      {"hold jump 31 seconds", nullptr, 0},
      {"hold for two seconds", nullptr, 0},  // only filler words around the duration
      {"hold jump 2 seconds then 3 seconds", nullptr, 0},
      {"hold jump", nullptr, 0},
      {"x5s", nullptr, 0},
      {"jump 5 secsx", nullptr, 0},
      {"jump 2 sec3", nullptr, 0},
      {"volume +5 s", nullptr, 0},
      {"jump 99999999999999999999999 seconds", nullptr, 0},
  };
  for (const Case& c : kCases) {
    DurationTemplatePhrase got = parseDurationTemplatePhrase(c.phrase);
    if (c.tmpl == nullptr) {
      EXPECT_FALSE(got.ok) << c.phrase << " gave " << got.tmpl;
      continue;
    }
    EXPECT_TRUE(got.ok) << c.phrase;
    EXPECT_EQ(got.tmpl, c.tmpl) << c.phrase;
    EXPECT_EQ(got.milliseconds, c.ms) << c.phrase;
  }
}

TEST(DurationTemplateTest, FindsExpressionsWithTheirParts) {
  const std::string text = "hold 2 s, then 3ms";
  const auto matches = durationExpressionMatches(text);
  ASSERT_EQ(matches.size(), 2u);
  auto part = [&](size_t begin, size_t end) { return text.substr(begin, end - begin); };
  EXPECT_EQ(part(matches[0].prefixBegin, matches[0].prefixEnd), " ");
  EXPECT_EQ(part(matches[0].numberBegin, matches[0].numberEnd), "2");
  EXPECT_EQ(part(matches[0].unitBegin, matches[0].unitEnd), "s");
  EXPECT_EQ(durationExpressionMilliseconds(text, matches[1]), 3);

  const auto at_start = durationExpressionMatches("2 Seconds");
  ASSERT_EQ(at_start.size(), 1u);
  EXPECT_EQ(at_start[0].prefixEnd, 0u);
  EXPECT_EQ(durationExpressionMilliseconds("2 Seconds", at_start[0]), 2000);

  EXPECT_TRUE(durationExpressionMatches("x5s").empty());
  EXPECT_TRUE(durationExpressionMatches("5 secsx").empty());
  // Invalid bytes do not stop the search for the rest of the text.
  EXPECT_EQ(durationExpressionMatches("\xff\xfe hold 2 seconds").size(), 1u);
  // Units are matched without case, the long s (U+017F) included; text holding no "s" at all
  // holds no duration.
  EXPECT_EQ(durationExpressionMatches("hold 2 SECONDS").size(), 1u);
  EXPECT_EQ(durationExpressionMatches("hold 2 \xc5\xbf" "ecs").size(), 1u);
  EXPECT_TRUE(durationExpressionMatches("hold 2 minute").empty());
}

TEST(DurationTemplateTest, SafeLiterals) {
  EXPECT_TRUE(durationTemplateHasSafeLiteral("hold jump {duration}"));
  EXPECT_FALSE(durationTemplateHasSafeLiteral("hold the button for {duration} please"));
  EXPECT_FALSE(durationTemplateHasSafeLiteral("{duration}"));
  EXPECT_FALSE(durationTemplateHasSafeLiteral("halte die taste {duration} gedrückt"));
}

TEST(DurationTemplateTest, Validation) {
  auto ok = ValidateDurationTemplate("Hold jump for 2 seconds", 2000, "hold jump for {duration}");
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ok.Template, "hold jump for {duration}");
  EXPECT_EQ(ok.Version, 1);
  EXPECT_EQ(ok.MinMs, 80);
  EXPECT_EQ(ok.MaxMs, 30000);
  EXPECT_FALSE(ValidateDurationTemplate("hold jump for 2 seconds", 3000,
                                        "hold jump for {duration}").ok);
  auto wrong = ValidateDurationTemplate("hold jump for 2 seconds", 2000, "hold jump {duration}");
  EXPECT_FALSE(wrong.ok);
  EXPECT_EQ(wrong.Version, 0);
  EXPECT_EQ(wrong.Template, "");
}

TEST(DurationTemplateTest, IntentConflicts) {
  struct Case {
    const char* phrase;
    int64_t ms;
    bool conflicts;
    bool alias_conflicts;
  };
  const Case kCases[] = {
      {"open the map", 0, false, false},
      {"open the map", 2000, false, true},  // an alias must name the entry's duration
      {"hold jump 2 seconds", 2000, false, false},
      {"hold jump 2 seconds", 3000, true, true},
      {"hold jump 2 seconds", 0, true, true},
      {"hold jump 2 seconds then 3 seconds", 2000, true, true},
      {"hold for two seconds", 2000, true, true},
      {"hold jump 31 seconds", 31000, true, true},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(CacheDurationIntentConflicts(c.phrase, c.ms), c.conflicts) << c.phrase << " " << c.ms;
    EXPECT_EQ(CacheDurationAliasIntentConflicts(c.phrase, c.ms), c.alias_conflicts)
        << c.phrase << " " << c.ms;
  }
}

// The quick test may let text through that holds no expression, never the other way round:
// it spares the pattern, so a miss there would lose a duration.
TEST(DurationTemplateTest, QuickTestNeverHidesAnExpression) {
  struct Case {
    const char* phrase;
    bool may;
  };
  const Case kCases[] = {
      {"could you isolate that red sensors now", false},
      {"stow the masts", false},
      {"hold jump 2s", true},
      {"hold jump tens", true},  // "ten" and "s"
      {"hold jump TWO Seconds", true},
      {"hold jump two\t\n ms", true},
      {"hold jump two\vseconds", false},  // a vertical tab is not the pattern's white space
      {"hold jump x2 seconds", false},
      {"hold jump .2 seconds", false},
      {"hold jump 2", false},  // a number without a unit after it
      {"select weapon 12 now", false},
      {"hold jump 2.5 s", true},
      {"hold jump 1,5ms", true},
      {"hold jump 2.x s", false},  // "2" then ".": neither a unit nor a fraction
      {"hold jump 10\tSec", true},
      {"hold jump zwei sekunden", true},
      {"hold jump f\xc3\xbcnf sekunden", true},
      {"", false},
  };
  for (const Case& c : kCases) EXPECT_EQ(durationExpressionMayMatch(c.phrase), c.may) << c.phrase;

  // Every short sequence of these pieces: numbers, units, their look-alikes and separators.
  const std::vector<std::string> pieces{
      "hold", "tens", "TEN", "Seconds", "ms", "S", "m", "5", "2.5", "1,5", "x", "-", "+", ".",
      ",", "zwei", "eins", "uns", "dos", "sei", "seis", "um", " ", "\t", "\v", "\r", "_", "!"};
  size_t expressions = 0;
  for (const std::string& a : pieces) {
    for (const std::string& b : pieces) {
      for (const std::string& c : pieces) {
        for (const std::string& d : {std::string(), std::string(" "), std::string("s")}) {
          const std::string phrase = a + b + c + d;
          const std::string normal =
              base::NormalizeNFC(base::TrimLower(base::NormalizeNFC(phrase)));
          if (durationExpressionMatches(normal).empty() && durationExpressionMatches(phrase).empty()) {
            continue;
          }
          ++expressions;
          EXPECT_TRUE(durationExpressionMayMatch(phrase)) << "\"" << phrase << "\"";
        }
      }
    }
  }
  EXPECT_GT(expressions, 1000u);
}

TEST(DurationTemplateTest, EntryUpdate) {
  EXPECT_FALSE(updateEntryDurationTemplate(nullptr));
  CacheEntry e;
  e.Phrase = "Hold jump for 2 seconds";
  e.DurationMs = 2000;
  EXPECT_TRUE(updateEntryDurationTemplate(&e));
  EXPECT_EQ(e.VariableTemplate, "hold jump for {duration}");
  EXPECT_EQ(e.VariableTemplateVersion, 1);
  EXPECT_EQ(e.VariableDurationMinMs, 80);
  EXPECT_EQ(e.VariableDurationMaxMs, 30000);
  EXPECT_FALSE(updateEntryDurationTemplate(&e));

  e.DurationMs = 3000;  // the phrase no longer says the entry's duration
  EXPECT_TRUE(updateEntryDurationTemplate(&e));
  EXPECT_EQ(e.VariableTemplate, "");
  EXPECT_EQ(e.VariableTemplateVersion, 0);
  EXPECT_EQ(e.VariableDurationMinMs, 0);
  EXPECT_EQ(e.VariableDurationMaxMs, 0);
  EXPECT_FALSE(updateEntryDurationTemplate(&e));

  CacheEntry partial;
  partial.Phrase = "open map";
  partial.VariableDurationMaxMs = 30000;
  EXPECT_TRUE(updateEntryDurationTemplate(&partial));
  EXPECT_EQ(partial.VariableDurationMaxMs, 0);
}

TEST(DurationTemplateTest, RewritesReplies) {
  EXPECT_EQ(rewriteDurationText("Holding jump for 2 seconds.", 3500, 2000),
            "Holding jump for 3500 milliseconds.");
  EXPECT_EQ(rewriteDurationText("Holding jump for 2 seconds.", 3000, 2000),
            "Holding jump for 3 seconds.");
  // Only the durations equal to the old one change; the unit keeps its language.
  EXPECT_EQ(rewriteDurationText("Halte 2 Sekunden, dann 5 Sekunden.", 1000, 2000),
            "Halte 1 sekunde, dann 5 Sekunden.");
  EXPECT_EQ(rewriteDurationText("2 sec, then 2000 ms", 1500, 2000),
            "1500 milliseconds, then 1500 milliseconds");
  EXPECT_EQ(rewriteDurationText("Mantengo dos segundos", 4000, 2000), "Mantengo 4 segundos");
  EXPECT_EQ(rewriteDurationText("Cafe\u0301 2 s", 1000, 2000), "Caf\u00e9 1 second");
  EXPECT_EQ(rewriteDurationText("No duration here.", 1000, 2000), "No duration here.");
}

TEST(DurationTemplateTest, SpokenForms) {
  EXPECT_EQ(spokenDuration(3000, "sec"), "3 seconds");
  EXPECT_EQ(spokenDuration(1500, "sekunden"), "1500 millisekunden");
  EXPECT_EQ(spokenDuration(1000, "secondi"), "1 secondo");
  EXPECT_EQ(spokenDuration(1000, "s"), "1 second");
  EXPECT_EQ(spokenDuration(1, "ms"), "1 millisecond");
  EXPECT_EQ(spokenDuration(2000, "secondes"), "2 secondes");
  // "segundos" is Spanish and Portuguese alike; the last row is Portuguese.
  EXPECT_EQ(spokenDuration(1500, "segundos"), "1500 milissegundos");
}

}  // namespace
}  // namespace ombrel::resolver

#include <gtest/gtest.h>

#include <string>

#include "engine/fakes/pipeline_fixture.h"
#include "engine/pipeline/listening/route_peer.h"
#include "engine/pipeline/listening/transcript_cleanup.h"

namespace ombrel::engine {
namespace {

struct TextCase {
  std::string in, out;
};
void PrintTo(const TextCase& c, std::ostream* os) { *os << '"' << c.in << '"'; }

class ArtifactRuleTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(ArtifactRuleTest, Cleans) {
  EXPECT_EQ(cleanCommonSTTCommandArtifacts(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ArtifactRuleTest,
    ::testing::Values(TextCase{"She shields up", "shields up"},     // 1
                      TextCase{"see shield", "shield"},             // 1, two words
                      TextCase{"She shields", "shields"},           // 1
                      TextCase{"U shape shields up", "shields up"}, // 2
                      TextCase{"U shape shields", "U shape shields"},  // 2 needs four words
                      TextCase{"ud shields up", "shields up"},      // 3
                      TextCase{"ud shields", "ud shields"},         // 3 needs three words
                      TextCase{"on shields off", "shields off"},    // 4
                      TextCase{"on shield off now", "shields off now"},
                      TextCase{"shape shaded power", "shields power"},  // 5
                      TextCase{"uld down", "shields down"},         // 6
                      TextCase{"Uled on", "shields on"},
                      TextCase{"field up", "shields up"},           // 7
                      TextCase{"'s off", "shields off"},            // 8
                      TextCase{"d power", "shields power"},
                      TextCase{"Shield up", "shields up"},          // 9
                      TextCase{"shield left", "shield left"},       // 9 needs an S word
                      TextCase{"le landing gear", "toggle landing gear"},  // 10
                      TextCase{"togle landing gear", "toggle landing gear"},
                      TextCase{"er landing gear", "lower landing gear"},
                      TextCase{"ER Landing Gear", "lower landing gear"},
                      TextCase{"er landing", "er landing"},
                      // A rule's result feeds the later rules: 1, then 9.
                      TextCase{"see shield up", "shields up"},
                      TextCase{"Open   the  Map", "Open the Map"},  // no rule: case kept
                      TextCase{"  \t ", ""}, TextCase{"", ""}));

struct WakeCase {
  std::string systemWord, profileWord;
  bool gating;
  std::string in, out;
};
void PrintTo(const WakeCase& c, std::ostream* os) { *os << '"' << c.in << '"'; }

class WakeStripTest : public ::testing::TestWithParam<WakeCase> {};

TEST_P(WakeStripTest, Normalises) {
  const WakeCase& c = GetParam();
  testing::PipelineParts parts;
  auto p = parts.Build();
  ASSERT_TRUE(p->SetWakeWords(c.systemWord, c.profileWord).ok());
  if (!c.gating) p->SetKWSActive(false);
  PipelineRouteTestPeer peer(*p);
  EXPECT_EQ(peer.Normalize(c.in), c.out);
}

INSTANTIATE_TEST_SUITE_P(
    Phrases, WakeStripTest,
    ::testing::Values(
        WakeCase{"computer", "", true, "Computer, open the map.", "open the map."},
        WakeCase{"computer", "", true, "hey ombrel open the map", "open the map"},
        WakeCase{"computer", "", false, "Computer, open the map.", "computer, open the map."},
        WakeCase{"computer", "", false, "hey ombrel open the map", "hey ombrel open the map"},
        WakeCase{"computer", "", true, "Open   the  Map", "open the map"},
        // Only the first matching phrase goes.
        WakeCase{"computer", "", true, "hey ombrel ombrel lights", "ombrel lights"},
        WakeCase{"computer", "", true, "computer", ""},
        WakeCase{"computer", "", true, "Computer!!! -- she shields up", "shields up"},
        // The phrase must end at a word boundary.
        WakeCase{"", "jet", true, "jetpack on", "jetpack on"},
        WakeCase{"", "jet", true, "jet, pack on", "pack on"},
        WakeCase{"", "jet", true, "Jet-pack on", "pack on"},
        WakeCase{"computer", "", true, "computers open", "computers open"},
        WakeCase{"computer", "", true, "ombrelle open", "ombrelle open"},
        WakeCase{"ÉCLAIR", "", true, "éclair lights on", "lights on"}));

TEST(TrimWakeWordPrefix, ReportsAMatchWithNothingLeft) {
  EXPECT_EQ(trimWakeWordPrefix("Ombrel?!", "ombrel"), std::make_pair(std::string(), true));
  EXPECT_EQ(trimWakeWordPrefix("ombrel", "  "), std::make_pair(std::string("ombrel"), false));
  EXPECT_EQ(trimWakeWordPrefix("omb", "ombrel"), std::make_pair(std::string("omb"), false));
}

}  // namespace
}  // namespace ombrel::engine

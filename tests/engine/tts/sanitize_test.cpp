#include "engine/tts/sanitize.h"

#include <gtest/gtest.h>

#include <string>

namespace ombrel::tts {
namespace {

struct Case {
  std::string in;
  std::string want;
};

class SanitizeSpeechTextTest : public ::testing::TestWithParam<Case> {};

TEST_P(SanitizeSpeechTextTest, Cleans) { EXPECT_EQ(SanitizeSpeechText(GetParam().in), GetParam().want); }

const std::string k64(64, 'x');
const std::string k65(65, 'x');

INSTANTIATE_TEST_SUITE_P(
    Table, SanitizeSpeechTextTest,
    ::testing::Values(
        Case{"snake_case", "snake case"},
        Case{"a < b > c", "a c"},  // the span between the angle brackets is a tag
        Case{"[pause] Turn left", "Turn left"},
        Case{"<emphasis>Roger</emphasis>", "Roger"},
        Case{"*bold* move", "bold move"},
        Case{"a<>b", "a b"},  // empty brackets are no tag: only the symbols go
        Case{"   ", ""},
        Case{"", ""},
        Case{"<tag> [x] #*_~", ""},
        Case{"a <" + k64 + "> b", "a b"},
        Case{"a <" + k65 + "> b", "a " + k65 + " b"},  // too long for a tag: only brackets go
        Case{"a [one\ntwo] b", "a one two b"},         // a line break ends no tag
        Case{"a <one\r> b", "a one b"},
        Case{"path/to\\file|x`y{z}", "path to file x y z"},
        Case{"\t Landing\u00a0gear\u2003 down \n", "Landing gear down"},
        Case{"<<nested>> text", "text"},  // the first closing bracket ends the span
        Case{"[a]b[c]", "b"},
        // 64 characters, not bytes: two-byte letters still make a tag.
        Case{"x <" + [] {
               std::string s;
               for (int i = 0; i < 64; ++i) s += "\xc3\xa9";
               return s;
             }() + "> y",
             "x y"},
        // Invalid bytes count as one character each and stay.
        Case{"a\xff_b", "a\xff b"},
        Case{"Caf\xc3\xa9 <b>ol\xc3\xa9</b>", "Caf\xc3\xa9 ol\xc3\xa9"}));

}  // namespace
}  // namespace ombrel::tts

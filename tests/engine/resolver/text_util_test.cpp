// Case-insensitive comparison as the stored records were written with: the quick byte-by-byte
// way over ASCII must answer as comparing the two lower-cased texts does.
#include "engine/resolver/text_util.h"

#include <gtest/gtest.h>

#include <string>

namespace ombrel::resolver {
namespace {

TEST(TextUtilTest, EqualFoldAnswersAsComparingTheLowerCasedTexts) {
  const std::pair<std::string, std::string> cases[] = {
      {"learned", "learned"},  {"Learned", "lEARNED"},   {"learned", "starter_generated"},
      {"primary", "alias"},    {"alias", "aliases"},     {"", ""},
      {"", "a"},               {"@", "`"},               {"[", "{"},
      {"Z", "z"},              {"caf\u00c9", "CAF\u00e9"}, {"caf\u00c9", "cafe"},
      {"ab", "ab\xff"},        {"ab\xff", "AB\xff"},     {"\xff", "\xfe"},
      {"\u0130", "i"},         {"stra\u00dfe", "STRASSE"}, {"\u212a", "k"},
  };
  for (const auto& [a, b] : cases) {
    SCOPED_TRACE(a + " / " + b);
    const bool want = base::ToLowerSimple(a) == base::ToLowerSimple(b);
    EXPECT_EQ(EqualFold(a, b), want);
    EXPECT_EQ(EqualFold(b, a), want);
  }
}

}  // namespace
}  // namespace ombrel::resolver

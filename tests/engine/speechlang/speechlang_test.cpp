#include "engine/speechlang/speechlang.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ombrel::speechlang {
namespace {

TEST(SpeechLangTest, TagsReduceToCatalogueCodes) {
  struct Case {
    std::string tag, code, locale;
  } cases[] = {
      {"EN", "en", "en-US"},        {" en ", "en", "en-US"},     {"en-GB", "en", "en-US"},
      {"en_us", "en", "en-US"},     {"EN-us", "en", "en-US"},    {"pt-PT", "pt", "pt-BR"},
      {"fr-CA", "fr", "fr-FR"},     {"\u00a0de\u3000", "de", "de-DE"},
      {"It_it", "it", "it-IT"},     {"es", "es", "es-ES"},
      // Not languages of the catalogue: no aliases, names or three-letter codes.
      {"eng", "", "en-US"},         {"english", "", "en-US"},    {"English", "", "en-US"},
      {"zh", "", "en-US"},          {"-en", "", "en-US"},        {"", "", "en-US"},
      {"klingon", "", "en-US"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("tag \"" + c.tag + "\"");
    Normalized n = Normalize(c.tag);
    EXPECT_EQ(n.code, c.code);
    EXPECT_EQ(n.ok, !c.code.empty());
    Lookup g = Get(c.tag);
    EXPECT_EQ(g.ok, !c.code.empty());
    EXPECT_EQ(g.language.Code, c.code);
    EXPECT_EQ(Locale(c.tag), c.locale);
  }
}

TEST(SpeechLangTest, SupportsComparesNormalisedCodes) {
  using V = std::vector<std::string>;
  EXPECT_TRUE(Supports(V{"en-US", "fr"}, "FR-be"));
  EXPECT_TRUE(Supports(V{"xx", "de"}, "de"));
  EXPECT_FALSE(Supports(V{}, "en"));
  EXPECT_FALSE(Supports(V{"en"}, "klingon"));
  EXPECT_FALSE(Supports(V{"klingon"}, "klingon"));
  EXPECT_FALSE(Supports(V{"en-US"}, "fr"));
}

TEST(SpeechLangTest, CatalogueOrderNamesAndGreetings) {
  std::vector<std::string> codes;
  for (const auto& l : SupportedLanguages) codes.push_back(l.Code);
  EXPECT_EQ(codes, (std::vector<std::string>{"en", "fr", "es", "de", "it", "pt"}));
  Lookup pt = Get("pt");
  EXPECT_EQ(pt.language.Name, "Brazilian Portuguese");
  EXPECT_EQ(pt.language.NativeName, "Portugu\xc3\xaas do Brasil");
  EXPECT_EQ(Greetings.size(), 6u);
  EXPECT_NE(Greetings.at("de").find("f\xc3\xbcr"), std::string::npos);  // "ü" in UTF-8
  for (const auto& l : SupportedLanguages) EXPECT_TRUE(Greetings.contains(l.Code)) << l.Code;
}

}  // namespace
}  // namespace ombrel::speechlang

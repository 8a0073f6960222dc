// Choosing the parser of a binding file, and the part lists and category counts the parsers
// share.
#include <gtest/gtest.h>

#include "bindings/parsers/parser_parts.h"
#include "bindings/parsers/parser_selection.h"
#include "bindings/parsers/yaml_parser.h"

namespace ombrel::bindings {
namespace {

constexpr const char* kEDPath =
    R"(C:\Users\Player\AppData\Local\Frontier Developments\Elite Dangerous\Options\Bindings\Custom.4.0.binds)";
constexpr const char* kRONPath =
    R"(C:\Users\Player\AppData\Local\ReadyOrNot\Saved\Config\WindowsNoEditor\Input.ini)";

TEST(ParserSelection, Table) {
  struct Case {
    const char* game;
    const char* path;
    const char* format;
    ParserKind want;
  } cases[] = {
      {" Star-Citizen ", "actionmaps.xml", "xml", ParserKind::kStarCitizen},
      {"starcitizen", "x.xml", "xml", ParserKind::kStarCitizen},
      {"elite-dangerous", kEDPath, "xml", ParserKind::kEliteDangerous},
      {"elite-dangerous", R"(D:\Backup\Custom.4.0.binds)", "xml", ParserKind::kNone},
      {"ready-or-not", kRONPath, "ini", ParserKind::kReadyOrNot},
      {"ready-or-not", R"(C:\Users\P\AppData\Local\ReadyOrNot\Saved\Config\Windows\GameUserSettings.ini)",
       "ini", ParserKind::kNone},
      {"ready-or-not", R"(D:\Input.ini)", "ini", ParserKind::kNone},
      {"ready-or-not", "keys.json", "json", ParserKind::kJSON},
      {"star-citizen", "keys.ini", "ini", ParserKind::kINI},
      {"elite-dangerous", "a.yaml", "yaml", ParserKind::kYAML},
      {"custom", "a.ini", "ini", ParserKind::kINI},
      {"custom", "a.xml", "xml", ParserKind::kNone},
      {"star-citizen", "a.xml", "XML", ParserKind::kNone},
      {"star-citizen", "a.xml", "unknown", ParserKind::kNone},
      {"custom", "a.json", " json", ParserKind::kNone},  // the format is not trimmed
  };
  for (const Case& c : cases) {
    EXPECT_EQ(selectParser(c.game, c.path, c.format), c.want) << c.game << " " << c.path << " "
                                                               << c.format;
  }
}

TEST(ParserSelection, YamlFilesGetAFreshYamlParser) {
  std::unique_ptr<Parser> p = GetParser("any", "a.yaml", "yaml", "/cfg");
  ASSERT_NE(p, nullptr);
  EXPECT_NE(As<ActionMetadataParser>(p.get()), nullptr);
  EXPECT_NE(As<ParseWarningProvider>(p.get()), nullptr);
  EXPECT_EQ(As<ConfigurableParser>(p.get()), nullptr);
  EXPECT_NE(GetParser("any", "a.yaml", "yaml", "/cfg"), p);
  EXPECT_EQ(GetParser("custom", "a.xml", "xml", "/cfg"), nullptr);
}

TEST(ParserSelection, OfficialPathsAndFormats) {
  EXPECT_TRUE(isEliteDangerousOfficialBindingPath(
      "/home/p/frontier developments/elite dangerous/options/bindings/a.BINDS"));
  EXPECT_FALSE(isEliteDangerousOfficialBindingPath(
      "/frontier developments/elite dangerous/options/bindings/a.xml"));
  EXPECT_TRUE(isReadyOrNotOfficialBindingPath(
      "c:/x/ReadyOrNot/Saved/Config/Windows/INPUT.INI"));
  EXPECT_FALSE(isReadyOrNotOfficialBindingPath(
      "c:/x/ReadyOrNot/Saved/Config/Windows/old/Input.ini.bak"));
  EXPECT_EQ(normaliseFilePath(R"(  C:\A\B.ini )"), "c:/a/b.ini");
  EXPECT_EQ(normaliseGameID(" Elite-Dangerous "), "elite-dangerous");

  const std::pair<const char*, const char*> formats[] = {
      {"a.xml", "xml"},   {"a.binds", "xml"}, {"a.ini", "ini"},   {"a.txt", "ini"},
      {"a.json", "json"}, {"a.yaml", "yaml"}, {"a.yml", "yaml"},  {"a.XML", "unknown"},
      {"a", "unknown"},   {"dir.yaml/a", "unknown"}, {R"(C:\k.v\Input.ini)", "ini"},
  };
  for (const auto& [path, want] : formats) EXPECT_EQ(formatFromFileName(path), want) << path;
}

TEST(ParserParts, PartsSkipEmptyMapsInFixedOrder) {
  EXPECT_TRUE(buildParserParts({{"keyboard", {}}, {"mouse", {}}}, {}).empty());
  BindingMap keys{{"ship.gear", {}}, {"ship.lights", {}}, {"fire", {.Category = " combat "}}};
  BindingMap pad{{"x", {}}};
  std::vector<ParsePart> parts = buildParserParts(
      {{"vjoy", pad}, {"keyboard", keys}, {"mouse", {}}}, {{"keyboard", "Keyboard"}});
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].InputType, "keyboard");
  EXPECT_EQ(parts[0].Label, "Keyboard");
  EXPECT_EQ(parts[0].ActionCount, 3);
  EXPECT_EQ(parts[0].Categories, (CategoryCounts{{"combat", 1}, {"ship", 2}}));
  EXPECT_EQ(parts[1].InputType, "vjoy");
  EXPECT_EQ(parts[1].Label, "");
}

TEST(ParserParts, CategoryFromBindingOrActionID) {
  BindingMap m{{"ship.gear", {}}, {"land_gear", {}}, {".hidden", {}}, {"gear", {}},
               {"a.b_c", {}},     {"_x.y", {}},      {"z", {.Category = " combat "}}};
  EXPECT_EQ(countBindingCategories(m),
            (CategoryCounts{{"_x", 1}, {"a", 1}, {"combat", 1}, {"land", 1}, {"other", 2},
                            {"ship", 1}}));
}

}  // namespace
}  // namespace ombrel::bindings

// Generated binding files and suggested binding files: names, modes, and the checks on
// hints and install folders.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "app/bindings/binding_desktop_fakes.h"
#include "app/bindings/binding_file_suggestion.h"
#include "app/bindings/generated_binding_file.h"
#include "testing/test_support.h"

namespace ombrel::app {
namespace {

namespace fs = std::filesystem;
using ombrel::testing::FileMode;
using ombrel::testing::ReadFile;
using ombrel::testing::TempDir;
using ombrel::testing::WriteFile;

TEST(GeneratedBindingFile, NamesAndModes) {
  TempDir dir;
  const fs::path folder = dir / "bindings/generated/pilot-1";
  base::Result<std::string> first = writeGeneratedBindingFile(dir.path(), "pilot 1", "My Binds.yaml", "a: 1\n");
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(*first, (folder / "My-Binds.yaml").string());
  base::Result<std::string> second = writeGeneratedBindingFile(dir.path(), "pilot 1", "My Binds.yaml", "b: 2\n");
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, (folder / "My-Binds-2.yaml").string());
  EXPECT_EQ(ReadFile(*first), "a: 1\n");
  EXPECT_EQ(ReadFile(*second), "b: 2\n");
  EXPECT_EQ(FileMode(*first), 0600u);
  EXPECT_EQ(FileMode(*second), 0600u);
  EXPECT_EQ(FileMode(folder), 0700u);
  EXPECT_EQ(FileMode(dir / "bindings/generated"), 0700u);

  struct Case {
    std::string profile, name, want;
  };
  const std::vector<Case> cases = {
      {"p", " .. . ", "p/custom-bindings.yaml"},
      {"p", "Keys.YAML", "p/Keys-YAML.yaml"},
      {"p", "C:\\Users\\me\\ship.binds", "p/ship.yaml"},
      {"p", "../../escape.yaml", "p/escape.yaml"},
      {"a/../b\\c", "x.yaml", "a-b-c/x.yaml"},
      {" /// ", "x.yaml", "profile/x.yaml"},
  };
  for (const Case& c : cases) {
    base::Result<std::string> got = writeGeneratedBindingFile(dir.path(), c.profile, c.name, "");
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, (dir / "bindings/generated" / c.want).string()) << c.name;
  }
}

TEST(GeneratedBindingFile, AllNamesTaken) {
  TempDir dir;
  const fs::path folder = dir / "bindings/generated/p";
  fs::create_directories(folder);
  WriteFile(folder / "x.yaml", "");
  for (int i = 2; i <= 1000; ++i) WriteFile(folder / ("x-" + std::to_string(i) + ".yaml"), "");
  base::Result<std::string> got = writeGeneratedBindingFile(dir.path(), "p", "x.yaml", "new");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "could not allocate generated binding file name");
  EXPECT_EQ(ReadFile(folder / "x.yaml"), "");  // nothing overwritten
}

TEST(GeneratedBindingFile, SafeSegment) {
  EXPECT_EQ(safeGeneratedBindingSegment("  Élite: Dangerous!! ", "f"), "lite-Dangerous");
  EXPECT_EQ(safeGeneratedBindingSegment("_-.", "f"), "f");
  EXPECT_EQ(safeGeneratedBindingSegment("a__b--c", "f"), "a__b--c");
  EXPECT_EQ(safeGeneratedBindingSegment(std::string(100, 'x'), "f"), std::string(80, 'x'));
}

TEST(BindingFileSuggestion, HintValidation) {
  struct Case {
    std::vector<std::string> hints;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"Config/keys.ini", "a b/c.txt"}, ""},
      {std::vector<std::string>(33, "a"), "too many binding file hints"},
      {{""}, "binding file hint must be an exact portable relative path"},
      {{"/etc/passwd"}, "binding file hint must be an exact portable relative path"},
      {{"a\\b"}, "binding file hint must be an exact portable relative path"},
      {{"C:x"}, "binding file hint must be an exact portable relative path"},
      {{"~/x"}, "binding file hint must be an exact portable relative path"},
      {{std::string(513, 'a')}, "binding file hint must be an exact portable relative path"},
      {{"a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p/q"}, "binding file hint has too many components"},
      {{"a/../b"}, "invalid binding file hint component"},
      {{"a//b"}, "invalid binding file hint component"},
      {{" a/b"}, "invalid binding file hint component"},
      {{"a./b"}, "invalid binding file hint component"},
      {{"a\tb"}, "binding file hint contains control characters"},
      {{"x/Com1.ini"}, "binding file hint contains a reserved device name"},
      {{"nul"}, "binding file hint contains a reserved device name"},
      {{"console.ini"}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(validateGameBindingFileHints(c.hints).Message(), c.error) << (c.hints.empty() ? "" : c.hints[0]);
  }
}

TEST(BindingFileSuggestion, RootsAndHints) {
  TempDir dir;
  const fs::path game = dir / "Games/Ship";
  fs::create_directories(game / "Settings");
  WriteFile(game / "Settings/keys.ini", "x");
  fs::create_directories(dir / "elsewhere");
  WriteFile(dir / "elsewhere/keys.ini", "x");
  fs::create_directory_symlink(dir / "elsewhere", game / "Linked");
  fs::create_directory_symlink(game, dir / "ShipLink");

  EXPECT_EQ(verifiedBindingSuggestionRoot((game.string() + "/./")), game.string());
  EXPECT_FALSE(verifiedBindingSuggestionRoot("/"));
  EXPECT_FALSE(verifiedBindingSuggestionRoot("relative/path"));
  EXPECT_FALSE(verifiedBindingSuggestionRoot("//server/share"));
  EXPECT_FALSE(verifiedBindingSuggestionRoot((dir / "ShipLink").string()));
  EXPECT_FALSE(verifiedBindingSuggestionRoot((dir / "missing").string()));

  EXPECT_EQ(*suggestBindingFileInRoot(game.string(), {"Linked/keys.ini", "Settings", "Settings/keys.ini"}),
            (game / "Settings/keys.ini").string());
  EXPECT_EQ(*suggestBindingFileInRoot(game.string(), {"Linked/keys.ini", "Settings/keys.ini/x"}), "");
  EXPECT_EQ(*suggestBindingFileInRoot((dir / "missing").string(), {"keys.ini"}), "");
}

TEST(BindingFileSuggestion, TheServiceLooksOnlyWhereItMay) {
  TempDir dir;
  const fs::path game = dir / "Games/Ship";
  fs::create_directories(game / "Settings");
  WriteFile(game / "Settings/keys.ini", "x");
  auto catalogue = std::make_shared<testing::FakeCatalogue>();
  auto discovery = std::make_shared<testing::FakeDiscovery>();
  catalogue->hints = {{"ship", {"Settings/keys.ini"}}, {"bad", {"../x"}}, {"none", {}}};
  discovery->installations = {{"other", game.string()}, {"ship", "relative"}, {"ship", game.string()}};

  BindingDesktopService service(BindingDesktopServiceOptions{.configDir = dir / "config"});
  EXPECT_EQ(*service.SuggestBindingFile("ship"), "");  // no discovery wired
  service.SetGameCatalogue(catalogue);
  service.SetGameDiscovery(discovery);
  for (const char* id : {"", " ", "custom", "unknown", "bad", "none"}) {
    EXPECT_EQ(*service.SuggestBindingFile(id), "") << id;
  }
  EXPECT_EQ(catalogue->asked, 3);  // blank and "custom" never reach the catalogue
  EXPECT_EQ(discovery->asked, 0);
  EXPECT_EQ(*service.SuggestBindingFile(" ship "), (game / "Settings/keys.ini").string());
}

}  // namespace
}  // namespace ombrel::app

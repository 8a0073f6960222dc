#include "app/gamediscovery/binding_file_hints.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "testing/test_support.h"

namespace ombrel::app {
namespace {

namespace fs = std::filesystem;

TEST(BindingFileHints, Rule) {
  const std::string ok = "Settings/Input/bindings.xml";
  const struct {
    std::vector<std::string> hints;
    std::string error;  // "" for accepted
  } cases[] = {
      {{}, ""},
      {{ok}, ""},
      {{"COM10/console.cfg"}, ""},
      {{"caf\xC3\xA9/keys.ini"}, ""},
      {{std::string(512, 'a')}, ""},
      {{std::string(513, 'a')}, "binding file hint must be an exact portable relative path"},
      {std::vector<std::string>(32, ok), ""},
      {std::vector<std::string>(33, ok), "too many binding file hints"},
      {{""}, "binding file hint must be an exact portable relative path"},
      {{"/etc/passwd"}, "binding file hint must be an exact portable relative path"},
      {{"C:/Games/keys.ini"}, "binding file hint must be an exact portable relative path"},
      {{"a\\b"}, "binding file hint must be an exact portable relative path"},
      {{"keys*.ini"}, "binding file hint must be an exact portable relative path"},
      {{"~/keys"}, "binding file hint must be an exact portable relative path"},
      {{"a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p"}, ""},
      {{"a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p/q"}, "binding file hint has too many components"},
      {{"a/../keys"}, "invalid binding file hint component"},
      {{"./keys"}, "invalid binding file hint component"},
      {{"a//keys"}, "invalid binding file hint component"},
      {{"keys."}, "invalid binding file hint component"},
      {{" keys"}, "invalid binding file hint component"},
      {{"keys "}, "invalid binding file hint component"},
      {{"ke\tys"}, "binding file hint contains control characters"},
      // Components are counted before any of them is looked at.
      {{"a\tb/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p/q"}, "binding file hint has too many components"},
      {{"ke\x7fys"}, "binding file hint contains control characters"},
      {{"com1.txt"}, "binding file hint contains a reserved device name"},
      {{"cfg/LPT9"}, "binding file hint contains a reserved device name"},
      {{"Nul.tar.gz"}, "binding file hint contains a reserved device name"},
      {{ok, "aux"}, "binding file hint contains a reserved device name"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(validateGameBindingFileHints(c.hints).Message(), c.error)
        << (c.hints.empty() ? "(none)" : c.hints.back());
    // The same rule for any relative path another program's file names, in its own words.
    if (c.hints.size() != 1) continue;
    const std::string plain = validatePortableRelativePath(c.hints[0]).Message();
    EXPECT_EQ(plain.empty(), c.error.empty()) << c.hints[0];
    EXPECT_EQ(plain.find("binding file hint"), std::string::npos) << plain;
  }
}

class HintSearch : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { platform::forceConfinedWalkForTesting(GetParam()); }
  void TearDown() override { platform::forceConfinedWalkForTesting(false); }
  testing::TempDir dir_;
};

TEST_P(HintSearch, FindsTheFirstRegularFileAndNeverFollowsLinks) {
  const fs::path game = dir_ / "game";
  fs::create_directories(game / "cfg" / "dir.ini");
  fs::create_directories(dir_ / "outside");
  testing::WriteFile(game / "cfg" / "keys.ini", "k");
  testing::WriteFile(game / "cfg" / "second.ini", "s");
  testing::WriteFile(dir_ / "outside" / "keys.ini", "x");
  fs::create_symlink(dir_ / "outside", game / "linked");
  fs::create_symlink(game / "cfg" / "keys.ini", game / "cfg" / "link.ini");
  ::mkfifo((game / "cfg" / "pipe").c_str(), 0600);
  const std::string root = game.string();

  auto found = suggestBindingFileInRoot(root, {"cfg/missing.ini", "cfg/keys.ini", "cfg/second.ini"});
  ASSERT_TRUE(found.has_value()) << found.error().Message();
  EXPECT_EQ(*found, root + "/cfg/keys.ini");
  for (const char* none : {"linked/keys.ini", "cfg/link.ini", "cfg/dir.ini", "cfg/pipe",
                           "cfg/keys.ini/x", "nothing/keys.ini"}) {
    auto got = suggestBindingFileInRoot(root, {none});
    ASSERT_TRUE(got.has_value()) << none << ": " << got.error().Message();
    EXPECT_EQ(*got, "") << none;
  }
  auto closed = suggestBindingFileInRoot((dir_ / "absent").string(), {"cfg/keys.ini"});
  ASSERT_TRUE(closed.has_value());
  EXPECT_EQ(*closed, "");
}

INSTANTIATE_TEST_SUITE_P(OpenAt2AndWalk, HintSearch, ::testing::Values(false, true));

TEST(BindingSuggestionRoot, RefusesLinksRootsAndRelativePaths) {
  testing::TempDir dir;
  fs::create_directories(dir / "real" / "game");
  fs::create_symlink(dir / "real", dir / "link");
  EXPECT_EQ(verifiedBindingSuggestionRoot((dir / "real" / "game/").string() + "/./"),
            (dir / "real" / "game").string());
  EXPECT_EQ(verifiedBindingSuggestionRoot((dir / "link" / "game").string()), std::nullopt);
  EXPECT_EQ(verifiedBindingSuggestionRoot((dir / "absent").string()), std::nullopt);
  EXPECT_EQ(verifiedBindingSuggestionRoot("/"), std::nullopt);
  EXPECT_EQ(verifiedBindingSuggestionRoot("//server/share"), std::nullopt);
  EXPECT_EQ(verifiedBindingSuggestionRoot("relative/game"), std::nullopt);
  std::string deep = "/";
  for (int i = 0; i < 65; ++i) deep += "d/";
  EXPECT_EQ(verifiedBindingSuggestionRoot(deep), std::nullopt);
  testing::WriteFile(dir / "file", "f");
  EXPECT_EQ(verifiedBindingSuggestionRoot((dir / "file").string()), std::nullopt);
}

}  // namespace
}  // namespace ombrel::app

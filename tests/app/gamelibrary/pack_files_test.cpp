// Game packs exported to and imported from files chosen in the shell's dialogs.
#include "app/gamelibrary/pack_files.h"

#include <gtest/gtest.h>

#include "game_library_fixture.h"
#include "gamepack/pack.h"
#include "testing/test_support.h"

namespace ombrel::app {
namespace {

class Dialogs final : public FileDialogs {
 public:
  base::Result<std::string> OpenFile(const OpenFileDialogOptions& o) override {
    opened.push_back(o);
    return answer;
  }
  base::Result<std::string> SaveFile(const OpenFileDialogOptions& o) override {
    saved.push_back(o);
    return answer;
  }
  std::string answer;
  std::vector<OpenFileDialogOptions> opened, saved;
};

class PackFilesTest : public GameLibraryTest {
 protected:
  void SetUp() override {
    GameLibraryTest::SetUp();
    s = std::make_shared<GameDefinitionService>(defaults, dir.path() / "game-definitions", &random);
    ASSERT_FALSE(s->startup(nullptr));
  }
  ombrel::testing::TempDir dir;
  base::SeededRandomSource random{5};
  std::shared_ptr<GameDefinitionService> s;
  Dialogs dialogs;
};

TEST_F(PackFilesTest, AnExportedFileImportsAsALocalGame) {
  dialogs.answer = (dir.path() / "ship pack.json").string();
  auto written = ExportPackToFile(*s, dialogs, " ship ");
  ASSERT_TRUE(written) << written.error().Message();
  EXPECT_EQ(*written, dialogs.answer);
  ASSERT_EQ(dialogs.saved.size(), 1u);
  EXPECT_EQ(dialogs.saved[0].Title, "Export Game Pack");
  EXPECT_EQ(dialogs.saved[0].DefaultFilename, "ship.json");
  EXPECT_EQ(ombrel::testing::ReadFile(dialogs.answer), *s->ExportPack("ship"));

  auto imported = ImportPackFromFile(*s, dialogs);
  ASSERT_TRUE(imported) << imported.error().Message();
  ASSERT_TRUE(imported->has_value());
  EXPECT_TRUE((*imported)->GameID.starts_with("local-")) << (*imported)->GameID;
  EXPECT_EQ(dialogs.opened.at(0).Title, "Import Game Pack");
}

TEST_F(PackFilesTest, CancelledDialogsChangeNothingAndBadFilesAreRefused) {
  dialogs.answer = "";
  EXPECT_EQ(*ExportPackToFile(*s, dialogs, "ship"), "");
  EXPECT_FALSE(ImportPackFromFile(*s, dialogs)->has_value());

  // An unknown game is refused before any dialog opens.
  EXPECT_FALSE(ExportPackToFile(*s, dialogs, "nope"));
  EXPECT_EQ(dialogs.saved.size(), 1u);

  const std::filesystem::path big = dir.path() / "big.json";
  ombrel::testing::WriteFile(big, std::string(gamepack::kMaxRuntimePackBytes + 1, ' '));
  dialogs.answer = big.string();
  auto refused = ImportPackFromFile(*s, dialogs);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Message().starts_with("read pack file: ")) << refused.error().Message();
  dialogs.answer = dir.path().string();  // a folder
  EXPECT_FALSE(ImportPackFromFile(*s, dialogs));
}

}  // namespace
}  // namespace ombrel::app

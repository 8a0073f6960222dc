// Authoring a game as one pack, packs imported as local games, and pack files chosen in the
// shell's dialogs.
#include <gtest/gtest.h>

#include "app/gamelibrary/definition_service.h"
#include "app/gamelibrary/pack_files.h"
#include "game_library_fixture.h"
#include "testing/test_support.h"

namespace ombrel::app {
namespace {

// The shell's dialogs, answering with the path the test chose ("" for cancelled).
class PackDialogs final : public FileDialogs {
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

class AuthoringTest : public GameLibraryTest {
 protected:
  void SetUp() override {
    GameLibraryTest::SetUp();
    s = std::make_shared<GameDefinitionService>(defaults, dir.path() / "game-definitions", &random);
    ASSERT_FALSE(s->startup(nullptr));
  }
  ombrel::testing::TempDir dir;
  base::SeededRandomSource random{11};
  std::shared_ptr<GameDefinitionService> s;
};

TEST_F(AuthoringTest, OneDescriptionEditMakesAnAuthoringLayerInFront) {
  const std::string revision = s->GetDefinitions("ship")->Revision;
  gamepack::Pack pack = *s->GetAuthoring("ship");
  // Unchanged: no layer is added.
  auto same = s->SaveAuthoring("ship", revision, pack);
  ASSERT_TRUE(same.has_value()) << same.error().Message();
  EXPECT_EQ(same->Layers.size(), 1u);

  for (auto& a : pack.Definition.Actions)
    if (a.ID == "gear") a.Description = "Wheels";
  auto saved = s->SaveAuthoring("ship", same->Revision, pack);
  ASSERT_TRUE(saved.has_value()) << saved.error().Message();
  ASSERT_EQ(saved->Layers.size(), 2u);
  const GameDefinitionLayer& l = saved->Layers[0];
  EXPECT_TRUE(l.ID.starts_with("authoring-"));
  EXPECT_EQ(l.Name, "Local authoring");
  EXPECT_EQ(l.ActionOverrides, (std::map<std::string, std::vector<std::string>>{{"gear", {"description"}}}));
  auto edited = s->GetAuthoring("ship");
  ASSERT_TRUE(edited.has_value());
  for (const auto& a : edited->Definition.Actions)
    if (a.ID == "gear") {
      EXPECT_EQ(a.Description, "Wheels");
    }

  EXPECT_EQ(s->SaveAuthoring("ship", revision, pack).error().Message(), "stale game definition revision");
  gamepack::Pack removed = *edited;
  std::erase_if(removed.Definition.Actions, [](const auto& a) { return a.ID == "lights"; });
  EXPECT_EQ(s->SaveAuthoring("ship", saved->Revision, removed).error().Message(),
            "cannot delete inherited action \"lights\"; revert its local changes instead");
}

TEST_F(AuthoringTest, ImportingTheSamePackTwiceMakesTwoLocalGames) {
  const std::string text =
      R"({"schemaVersion":1,"name":"X","targetGame":"","gameVersion":"","description":"About X","playerActivity":"",)"
      R"("terminology":[],"suggestedWakeWord":"","defaultConfirmActions":[],"definition":{"schema_version":1,)"
      R"("game":"elsewhere","actions":[{"id":"go","description":"Go","category":"Move","default_key":{"key":"G"}}]}})";
  auto first = s->ImportPack(text);
  ASSERT_TRUE(first.has_value()) << first.error().Message();
  auto second = s->ImportPack(text);
  ASSERT_TRUE(second.has_value()) << second.error().Message();
  EXPECT_EQ(first->GameID, "local-x");
  EXPECT_EQ(second->GameID, "local-x-2");
  EXPECT_NE(first->Layers[0].ID, second->Layers[0].ID);
  const auto& overrides = first->Layers[0].Settings.PublicOverrides;
  ASSERT_TRUE(overrides.has_value());
  EXPECT_EQ(*overrides, (std::map<std::string, bool>{{"definitionGame", true}, {"description", true}, {"name", true}}));
  // What comes in goes out again as the same pack, apart from the library's own name rules.
  auto exported = s->ExportPack("local-x");
  ASSERT_TRUE(exported.has_value()) << exported.error().Message();
  EXPECT_EQ(gamepack::Decode(*exported)->Definition.Game, "elsewhere");

  GameDefinitionService pending(defaults, dir.path() / "other");
  EXPECT_EQ(pending.ImportPack(text).error().Message(), "game catalogue is not ready");
}

TEST_F(AuthoringTest, ActionTextRoundTripsThroughTheRuntimeRules) {
  auto doc = GameDefinitionService::ParseActionContent("schema_version: 1\nactions:\n  - id: a\n    description: A\n    category: C\n");
  ASSERT_TRUE(doc.has_value()) << doc.error().Message();
  auto text = GameDefinitionService::FormatActionContent(*doc);
  ASSERT_TRUE(text.has_value()) << text.error().Message();
  EXPECT_EQ(*GameDefinitionService::ParseActionContent(*text), *doc);
  EXPECT_FALSE(GameDefinitionService::ParseActionContent("schema_version: 2\n").has_value());
}

// Packs to and from files chosen in the shell's dialogs.
TEST_F(AuthoringTest, AnExportedFileImportsAsALocalGame) {
  PackDialogs d;
  d.answer = (dir.path() / "ship pack.json").string();
  auto written = ExportPackToFile(*s, d, " ship ");
  ASSERT_TRUE(written) << written.error().Message();
  EXPECT_EQ(*written, d.answer);
  ASSERT_EQ(d.saved.size(), 1u);
  EXPECT_EQ(d.saved[0].Title, "Export Game Pack");
  EXPECT_EQ(d.saved[0].DefaultFilename, "ship.json");
  EXPECT_EQ(ombrel::testing::ReadFile(d.answer), *s->ExportPack("ship"));

  auto imported = ImportPackFromFile(*s, d);
  ASSERT_TRUE(imported) << imported.error().Message();
  ASSERT_TRUE(imported->has_value());
  EXPECT_TRUE((*imported)->GameID.starts_with("local-")) << (*imported)->GameID;
  EXPECT_EQ(d.opened.at(0).Title, "Import Game Pack");
}

TEST_F(AuthoringTest, CancelledDialogsChangeNothingAndBadFilesAreRefused) {
  PackDialogs d;
  d.answer = "";
  EXPECT_EQ(*ExportPackToFile(*s, d, "ship"), "");
  EXPECT_FALSE(ImportPackFromFile(*s, d)->has_value());

  // An unknown game is refused before any dialog opens.
  EXPECT_FALSE(ExportPackToFile(*s, d, "nope"));
  EXPECT_EQ(d.saved.size(), 1u);

  const std::filesystem::path big = dir.path() / "big.json";
  // The pack file's limit, not the larger one of the packs the application keeps itself.
  ombrel::testing::WriteFile(big, std::string(gamepack::kMaxPackBytes + 1, ' '));
  d.answer = big.string();
  auto refused = ImportPackFromFile(*s, d);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "read pack file: file too large (262145 bytes > 262144 max)");
  d.answer = dir.path().string();  // a folder
  EXPECT_FALSE(ImportPackFromFile(*s, d));
}

}  // namespace
}  // namespace ombrel::app

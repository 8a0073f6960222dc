// The models folders hold the user's own folders beside the installed ones, some named like an
// install's swap ("amy.old", "my-model.tmp-copy"): start-up recovery and installs leave every
// one of them as it was, and still finish the swaps an install marked as its own.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/assets/asset_fixtures.h"
#include "engine/assets/install_recipe.h"
#include "engine/assets/service.h"
#include "engine/assets/swap_marker.h"

namespace ombrel::assets {
namespace {

namespace fs = std::filesystem;
using ombrel::testing::ReadFile;

class RecoveryTest : public ::testing::Test {
 protected:
  ombrel::testing::TempDir dir;
  fs::path user = dir / "models";

  base::Error Recover() {
    ServiceConfig cfg;
    cfg.user_models_dir = user;
    cfg.staging_dir = dir / "assets" / "staging";
    Service started(std::move(cfg));
    return started.RecoverInterruptedInstalls(base::Context::Background());
  }
};

// The user's folders, each with one file naming it.
const char* const kUserFolders[] = {"stt/mine",       "stt/mine.old",      "stt/my-model.tmp-copy",
                                    "stt/lone.old",   "stt/p.tmp",         "tts/amy",
                                    "tts/amy.old",    "tts/bob.old",       "tts/amy.tmp-backup"};

TEST_F(RecoveryTest, TheUsersSwapNamedFoldersAreLeftAsTheyWere) {
  for (const char* f : kUserFolders) testing::Put(user / f / "model.onnx", f);
  ASSERT_FALSE(Recover());
  ASSERT_FALSE(Recover());  // and at every start
  for (const char* f : kUserFolders) {
    EXPECT_EQ(ReadFile(user / f / "model.onnx"), f) << f;
  }
  EXPECT_FALSE(fs::exists(user / "tts/bob")) << "a lone backup was renamed into place";
}

TEST_F(RecoveryTest, SwapsAnInstallMarkedAreStillFinished) {
  // A kill after the old copy moved aside: it comes back, without the mark.
  testing::Put(user / "stt/a.old/model.onnx", "a old");
  ASSERT_FALSE(MarkSwapFolder(user / "stt/a.old", kSwapRoleReplaced));
  // A kill after the new copy took the name: the old one goes.
  testing::Put(user / "tts/b/model.onnx", "b new");
  testing::Put(user / "tts/b.old/model.onnx", "b old");
  ASSERT_FALSE(MarkSwapFolder(user / "tts/b.old", kSwapRoleReplaced));
  // A half-built copy goes; a built mark does not make an ".old" a replaced copy.
  testing::Put(user / "tts/b.tmp-1a2b/model.onnx", "half");
  ASSERT_FALSE(MarkSwapFolder(user / "tts/b.tmp-1a2b", kSwapRoleBuilt));
  testing::Put(user / "stt/c.old/model.onnx", "c");
  ASSERT_FALSE(MarkSwapFolder(user / "stt/c.old", kSwapRoleBuilt));

  ASSERT_FALSE(Recover());
  EXPECT_EQ(ReadFile(user / "stt/a/model.onnx"), "a old");
  EXPECT_FALSE(fs::exists(user / "stt/a" / kSwapMarkerName));
  EXPECT_FALSE(fs::exists(user / "stt/a.old"));
  EXPECT_EQ(ReadFile(user / "tts/b/model.onnx"), "b new");
  EXPECT_FALSE(fs::exists(user / "tts/b.old"));
  EXPECT_FALSE(fs::exists(user / "tts/b.tmp-1a2b"));
  EXPECT_EQ(ReadFile(user / "stt/c.old/model.onnx"), "c");
}

// A mark the install did not write into that very folder: made by hand, or carried along when
// the user copied a folder a kill left marked.
TEST_F(RecoveryTest, AMarkNotWrittenForTheFolderIsTheUsers) {
  testing::Put(user / "stt/hand.tmp-x/model.onnx", "hand");
  testing::Put(user / "stt/hand.tmp-x" / kSwapMarkerName, "built\n");
  testing::Put(user / "tts/hand.old/model.onnx", "hand old");
  testing::Put(user / "tts/hand.old" / kSwapMarkerName, "replaced\n");
  // A kill left the installed "amy" marked both ways in turn; the user then copied it.
  testing::Put(user / "tts/amy/model.onnx", "amy");
  for (std::string_view role : {kSwapRoleReplaced, kSwapRoleBuilt}) {
    ASSERT_FALSE(MarkSwapFolder(user / "tts/amy", role));
    const std::string copy = role == kSwapRoleBuilt ? "tts/amy.tmp-copy" : "tts/amy.old";
    fs::copy(user / "tts/amy", user / copy, fs::copy_options::recursive);
  }
  ASSERT_FALSE(Recover());
  EXPECT_EQ(ReadFile(user / "stt/hand.tmp-x/model.onnx"), "hand");
  EXPECT_EQ(ReadFile(user / "tts/hand.old/model.onnx"), "hand old");
  EXPECT_FALSE(fs::exists(user / "tts/hand"));
  EXPECT_EQ(ReadFile(user / "tts/amy.tmp-copy/model.onnx"), "amy");
  EXPECT_EQ(ReadFile(user / "tts/amy.old/model.onnx"), "amy");
  // The installed folder's leftover mark is cleared, so a later move of it is not a swap's.
  EXPECT_FALSE(fs::exists(user / "tts/amy" / kSwapMarkerName));
  fs::rename(user / "tts/amy.old", user / "tts/amy.bak");
  fs::rename(user / "tts/amy", user / "tts/amy.old");
  ASSERT_FALSE(Recover());
  EXPECT_EQ(ReadFile(user / "tts/amy.old/model.onnx"), "amy");
  EXPECT_FALSE(fs::exists(user / "tts/amy"));
}

TEST_F(RecoveryTest, AnInstallBesideTheUsersFoldersLeavesThemAndNoMark) {
  const fs::path stage = dir / "staging";
  testing::Put(stage / "model.onnx", "new");
  ManifestAsset a;
  a.ID = "stt:p";
  a.Files = {{"model", "", "", 0, "model.onnx"}};
  a.Recipe = {"raw-files", "", "stt/p", "", {}};
  testing::Put(user / "stt/p.tmp/model.onnx", "user tmp");
  testing::Put(user / "stt/p.tmp-copy/model.onnx", "user copy");
  ASSERT_FALSE(InstallRecipeWithRequest({user, "", stage, a, nullptr}));
  ASSERT_FALSE(InstallRecipeWithRequest({user, "", stage, a, nullptr}));  // over the first
  EXPECT_EQ(ReadFile(user / "stt/p/model.onnx"), "new");
  EXPECT_FALSE(fs::exists(user / "stt/p" / kSwapMarkerName));
  EXPECT_EQ(ReadFile(user / "stt/p.tmp/model.onnx"), "user tmp");
  EXPECT_EQ(ReadFile(user / "stt/p.tmp-copy/model.onnx"), "user copy");

  // The user's backup where the swap would set the old copy aside: refused, both kept.
  testing::Put(user / "stt/p.old/model.onnx", "user backup");
  const base::Error err = InstallRecipeWithRequest({user, "", stage, a, nullptr});
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("p.old is in the way of the install"), std::string::npos) << err.Message();
  EXPECT_EQ(ReadFile(user / "stt/p.old/model.onnx"), "user backup");
  EXPECT_EQ(ReadFile(user / "stt/p/model.onnx"), "new");
  EXPECT_FALSE(fs::exists(user / "stt/p" / kSwapMarkerName));
}

}  // namespace
}  // namespace ombrel::assets

// Installing from staged files: archives (bzip2 tar) and raw files, shared paths, every path
// checked, the temporary folder gone on every way out.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "engine/assets/asset_fixtures.h"
#include "engine/assets/install_recipe.h"

namespace ombrel::assets {
namespace {

namespace fs = std::filesystem;
using ombrel::testing::ReadFile;
using testing::Compression;
using testing::Entry;
using testing::MakeTar;

class InstallTest : public ::testing::Test {
 protected:
  ombrel::testing::TempDir dir;
  fs::path user = dir / "models";
  fs::path bundled = dir / "bundled";
  fs::path stage = dir / "staging";
  fs::path final_dir = user / "stt" / "p";
  fs::path temp_dir = user / "stt" / "p.tmp";

  base::Error InstallArchive(const std::string& bytes, const std::string& root = "") {
    testing::Put(stage / "p.tar.bz2", bytes);
    ManifestAsset a;
    a.ID = "stt:p";
    a.Files = {{"model", "", "", 0, "p.tar.bz2"}};
    a.Recipe = {"archive", root, "stt/p", "", {}};
    return InstallRecipeWithRequest({user, bundled, stage, a, nullptr});
  }
};

TEST_F(InstallTest, ArchiveRootSelectsEntriesAndLinksAreSkipped) {
  testing::Put(dir / "outside", "keep");
  const std::string tar = MakeTar({{"model", "", Entry::kDir},
                                   {"model/tokens.txt", "tok", Entry::kFile, 0600},
                                   {"model/sub/m.onnx", "onnx"},
                                   {"model/link", (dir / "outside").string(), Entry::kSymlink},
                                   {"other/readme", "no"}});
  ASSERT_FALSE(InstallArchive(tar, "model"));
  EXPECT_EQ(ReadFile(final_dir / "tokens.txt"), "tok");
  EXPECT_EQ(ombrel::testing::FileMode(final_dir / "tokens.txt"), 0600u);
  EXPECT_EQ(ReadFile(final_dir / "sub/m.onnx"), "onnx");
  EXPECT_FALSE(fs::exists(fs::symlink_status(final_dir / "link")));
  EXPECT_FALSE(fs::exists(final_dir / "other"));
  EXPECT_FALSE(fs::exists(final_dir / "readme"));
  EXPECT_FALSE(fs::exists(temp_dir));
  EXPECT_EQ(ReadFile(dir / "outside"), "keep");
}

TEST_F(InstallTest, HostileEntryNamesFailAndLeaveThePreviousInstallation) {
  testing::Put(final_dir / "old.onnx", "old");
  struct Case {
    std::string name, error;
  };
  const Case cases[] = {
      {"../evil", R"(unsafe archive path "../evil")"},
      {"a/../../x", R"(unsafe archive path "a/../../x")"},
      {"/etc/x", R"(absolute path not allowed: "/etc/x")"},
      {"./", R"(path traversal not allowed: "./")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tar = MakeTar({{"good.txt", "g"}, {c.name, "bad"}});
    EXPECT_EQ(InstallArchive(tar).Message(), c.error);
    EXPECT_FALSE(fs::exists(temp_dir));
    EXPECT_FALSE(fs::exists(user / "stt" / "evil"));
    EXPECT_FALSE(fs::exists(dir / "evil"));
    EXPECT_EQ(ReadFile(final_dir / "old.onnx"), "old");
    EXPECT_FALSE(fs::exists(final_dir / "good.txt"));
  }
}

TEST_F(InstallTest, OnlyBzip2IsRecognisedAPlainTarToo) {
  base::Error gz = InstallArchive(MakeTar({{"m.onnx", "x"}}, Compression::kGzip));
  ASSERT_TRUE(gz);
  EXPECT_TRUE(gz.Message().starts_with("read archive: ")) << gz.Message();
  EXPECT_FALSE(fs::exists(temp_dir));
  EXPECT_FALSE(fs::exists(final_dir));
  EXPECT_FALSE(InstallArchive(MakeTar({{"m.onnx", "x"}}, Compression::kNone)));
  EXPECT_EQ(ReadFile(final_dir / "m.onnx"), "x");
}

TEST_F(InstallTest, ReinstallReplacesTheWholeFolder) {
  ASSERT_FALSE(InstallArchive(MakeTar({{"a.txt", "1"}, {"b.txt", "1"}})));
  ASSERT_FALSE(InstallArchive(MakeTar({{"a.txt", "2"}})));
  EXPECT_EQ(ReadFile(final_dir / "a.txt"), "2");
  EXPECT_FALSE(fs::exists(final_dir / "b.txt"));
  EXPECT_FALSE(fs::exists(user / "stt" / "p.old"));
}

TEST_F(InstallTest, RawFilesWithSharedPathsFromEitherModelsFolder) {
  testing::Put(stage / "voice.onnx", "v");
  testing::Put(stage / "cfg/voice.json", "{}");
  testing::Put(bundled / "tts/base/espeak-data/phontab", "ph");
  ManifestAsset a;
  a.ID = "voice:amy";
  a.Files = {{"m", "", "", 0, "voice.onnx"}, {"c", "", "", 0, "cfg/voice.json"}};
  a.Recipe = {"raw-files", "", "tts/amy", "tts/base", {"espeak-data"}};
  ASSERT_FALSE(InstallRecipeWithRequest({user, bundled, stage, a, nullptr}));
  EXPECT_EQ(ReadFile(user / "tts/amy/cfg/voice.json"), "{}");
  EXPECT_EQ(ReadFile(user / "tts/amy/espeak-data/phontab"), "ph");

  a.Recipe.SharedPaths = {"missing"};
  EXPECT_EQ(InstallRecipeWithRequest({user, bundled, stage, a, nullptr}).Message(),
            "shared asset path missing missing from tts/base");
  EXPECT_EQ(ReadFile(user / "tts/amy/voice.onnx"), "v") << "the previous installation stays";
  EXPECT_FALSE(fs::exists(user / "tts/amy.tmp"));
}

TEST_F(InstallTest, UnknownRecipeAndEscapingInstallFolderCopyNothing) {
  testing::Put(stage / "m", "x");
  ManifestAsset a;
  a.Files = {{"m", "", "", 0, "m"}};
  a.Recipe = {"zip", "", "tts/z", "", {}};
  EXPECT_EQ(InstallRecipeWithRequest({user, bundled, stage, a, nullptr}).Message(),
            R"(unsupported recipe type "zip")");
  EXPECT_FALSE(fs::exists(user / "tts/z"));
  EXPECT_FALSE(fs::exists(user / "tts/z.tmp"));
  a.Recipe = {"raw-files", "", "../outside", "", {}};
  EXPECT_EQ(InstallRecipeWithRequest({user, bundled, stage, a, nullptr}).Message(),
            R"(path traversal not allowed: "../outside")");
}

// A FIFO where a staged file should be: refused as no regular file, by the copy and by the
// extractor alike, instead of blocking the install on its open.
TEST_F(InstallTest, AFifoInPlaceOfAStagedFileIsRefused) {
  for (const char* type : {"raw-files", "archive"}) {
    SCOPED_TRACE(type);
    fs::remove_all(stage);
    fs::create_directories(stage);
    ASSERT_EQ(::mkfifo((stage / "p.bin").c_str(), 0600), 0);
    ManifestAsset a;
    a.ID = "stt:p";
    a.Files = {{"model", "", "", 0, "p.bin"}};
    a.Recipe = {type, "", "stt/p", "", {}};
    const base::Error err = InstallRecipeWithRequest({user, bundled, stage, a, nullptr});
    EXPECT_EQ(err.Message(), "open " + (stage / "p.bin").string() + ": not a regular file");
    EXPECT_FALSE(fs::exists(final_dir));
  }
}

TEST_F(InstallTest, AFailedRenameKeepsTheOldInstallation) {
  testing::Put(final_dir / "old.onnx", "old");
  // A temporary folder that is not there: the rename in fails after the old one moved aside.
  EXPECT_TRUE(promoteInstallDirectories(final_dir, user / "stt" / "nothing.tmp"));
  EXPECT_EQ(ReadFile(final_dir / "old.onnx"), "old");
}

}  // namespace
}  // namespace ombrel::assets

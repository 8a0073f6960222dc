// The asset vocabulary and its stored form: IDs, the fingerprint, the relative-path rule, the
// cancelled form, the state file's exact bytes and what loading tolerates.
#include <gtest/gtest.h>

#include "engine/assets/asset_json.h"
#include "engine/assets/asset_types.h"
#include "engine/assets/safe_path.h"
#include "engine/assets/state_store.h"
#include "engine/assets/asset_fixtures.h"
#include "testing/test_support.h"

namespace ombrel::assets {
namespace {

TEST(AssetIDs, PrefixesAndFallbackDescriptions) {
  EXPECT_EQ(VoiceAssetID("piper-amy-medium"), "voice:piper-amy-medium");
  EXPECT_EQ(STTProcessorAssetID("processor-b"), "stt:processor-b");
  ManifestAsset stt = fallbackAssetForID("stt:processor-d");
  EXPECT_EQ(stt.Kind, "stt-processor");
  EXPECT_EQ(stt.Recipe.InstallDir, "stt/processor-d");
  ManifestAsset bare = fallbackAssetForID("amy");
  EXPECT_EQ(bare.Kind, "voice");
  EXPECT_EQ(bare.Recipe.InstallDir, "tts/amy");
}

TEST(AssetFingerprint, CoversWhatWasDownloadedOnly) {
  ManifestAsset a;
  a.Files = {{"model", "https://x/1", "ab", 10, "model.onnx"}};
  EXPECT_EQ(assetFingerprint(a), "6f1c2007a6013af885515b8d603b77e89c15633b45704ffb258df84ff9120467");
  ManifestAsset moved = a;
  moved.Files[0].URL = "https://elsewhere/2";
  moved.Label = "other";
  moved.Revision = 9;
  EXPECT_EQ(assetFingerprint(moved), assetFingerprint(a));
  ManifestAsset resized = a;
  resized.Files[0].Size = 11;
  EXPECT_NE(assetFingerprint(resized), assetFingerprint(a));
  // No files: the hash of empty input.
  EXPECT_EQ(assetFingerprint({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(SafeRelativePath, CleansOrRefuses) {
  struct Case {
    std::string in, out, error;
  };
  const Case cases[] = {
      {" a/b ", "a/b", ""},
      {"a\\..\\b", "b", ""},
      {"./x", "x", ""},
      {"", "", "empty relative path"},
      {"   ", "", "empty relative path"},
      {"/x", "", R"(absolute path not allowed: "/x")"},
      {"\\x", "", R"(absolute path not allowed: "\\x")"},
      {"C:/x", "", R"(absolute path not allowed: "C:/x")"},
      {"c:x/y", "", R"(absolute path not allowed: "c:x/y")"},
      {"a/../..", "", R"(path traversal not allowed: "a/../..")"},
      {"a/..", "", R"(path traversal not allowed: "a/..")"},
      {"../a", "", R"(path traversal not allowed: "../a")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto r = safeRelativePath(c.in);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ(*r, c.out);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Message(), c.error);
    }
  }
}

TEST(SafeArchivePath, RefusesParentSegmentsAsStored) {
  EXPECT_EQ(safeArchivePath("../evil").error().Message(), R"(unsafe archive path "../evil")");
  EXPECT_EQ(safeArchivePath("a\\..\\..\\x").error().Message(), R"(unsafe archive path "a\\..\\..\\x")");
  EXPECT_EQ(safeArchivePath("/etc/x").error().Message(), R"(absolute path not allowed: "/etc/x")");
  EXPECT_EQ(safeArchivePath("./").error().Message(), R"(path traversal not allowed: "./")");
  EXPECT_EQ(*safeArchivePath("model/./tokens.txt"), "model/tokens.txt");
}

TEST(DownloadReasons, CaseMattersAndCancelledFormComesFromTheInventory) {
  EXPECT_EQ(normalisedDownloadReason("manual"), "manual");
  EXPECT_EQ(normalisedDownloadReason("Manual"), "");
  EXPECT_TRUE(isAutomaticReason(""));
  EXPECT_FALSE(isAutomaticReason("migration"));

  AssetState running{"downloading", 4, "f", "boom", "manual", 5, 10, 0.5};
  AssetState missing = normaliseCancelledDownloadState(running, nullptr);
  EXPECT_EQ(missing, (AssetState{"missing", 4, "", "", "", 0, 0, 0}));
  InstallInfo installed{"user", 3, "fp"};
  EXPECT_EQ(normaliseCancelledDownloadState(running, &installed),
            (AssetState{"downloaded", 3, "fp", "", "", 0, 0, 0}));
}

TEST(StateFile, ExactBytesSortedIndentedWithoutNewline) {
  State s;
  s.Version = 0;
  s.Assets["voice:b"] = {"downloaded", 2, "fp", "", "auto", 0, 0, 1};
  s.Assets["stt:a"] = {"errored", 1, "", "sha256 mismatch for m.tar.bz2", "", 0, 0, 0};
  EXPECT_EQ(*EncodeStateFile(s),
            "{\n"
            "  \"version\": 1,\n"
            "  \"assets\": {\n"
            "    \"stt:a\": {\n"
            "      \"status\": \"errored\",\n"
            "      \"revision\": 1,\n"
            "      \"sha256\": \"\",\n"
            "      \"error\": \"sha256 mismatch for m.tar.bz2\"\n"
            "    },\n"
            "    \"voice:b\": {\n"
            "      \"status\": \"downloaded\",\n"
            "      \"revision\": 2,\n"
            "      \"sha256\": \"fp\",\n"
            "      \"downloadReason\": \"auto\",\n"
            "      \"progress\": 1\n"
            "    }\n"
            "  }\n"
            "}");
  EXPECT_EQ(*EncodeStateFile(State{}), "{\n  \"version\": 1,\n  \"assets\": {}\n}");
}

TEST(StateStore, MissingAndEmptyLoadEmptyDamagedFailsAndSavesRoundTrip) {
  ombrel::testing::TempDir dir;
  StateStore store(dir / "assets" / "state.json");
  auto missing = store.Load();
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, State{});

  testing::Put(store.path(), "{}");
  EXPECT_EQ(*store.Load(), State{});

  testing::Put(store.path(), "{\"version\":");
  EXPECT_FALSE(store.Load());
  EXPECT_EQ(ombrel::testing::ReadFile(store.path()), "{\"version\":");  // left as it was

  State s;
  s.Assets["voice:x"] = {"queued", 7, "", "", "manual", 100, 200, 0.5};
  ASSERT_TRUE(store.Save(s, State{}));
  EXPECT_EQ(*store.Load(), s);
  EXPECT_EQ(ombrel::testing::FileMode(store.path()), 0644u);
}

// Two programs on one folder, each with its own view of the file: a save writes the entries its
// program changed (or removed) and keeps the other's, even one the saver never read.
TEST(StateStore, TwoWritersKeepEachOthersEntries) {
  ombrel::testing::TempDir dir;
  StateStore a(dir / "state.json"), b(dir / "state.json");
  const AssetState queued{"queued", 1, "", "", "manual", 0, 0, 0};
  const AssetState done{"downloaded", 1, "fp", "", "manual", 10, 10, 1};
  State mine;
  mine.Assets["voice:a"] = queued;
  ASSERT_TRUE(a.Save(mine, State{}));
  State theirs;
  theirs.Assets["voice:b"] = queued;
  ASSERT_TRUE(b.Save(theirs, State{}));  // b never read voice:a

  State base = mine;
  mine.Assets["voice:a"] = done;
  ASSERT_TRUE(a.Save(mine, base));
  EXPECT_EQ(a.Load()->Assets, (std::map<std::string, AssetState>{{"voice:a", done}, {"voice:b", queued}}));

  // b removes its own entry; a's, unchanged in b's view or not in it, stays.
  ASSERT_TRUE(b.Save(State{}, theirs));
  EXPECT_EQ(b.Load()->Assets, (std::map<std::string, AssetState>{{"voice:a", done}}));

  // A damaged file at a save is set aside, not merged.
  testing::Put(dir / "state.json", "{\"version\":");
  ASSERT_TRUE(b.Save(theirs, State{}));
  EXPECT_EQ(b.Load()->Assets, theirs.Assets);
  size_t aside = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    aside += e.path().filename().string().starts_with("state.json.damaged-");
  }
  EXPECT_EQ(aside, 1u);
}

TEST(ManifestJson, ReadsTheGatewayFormAndRefusesWrongTypes) {
  auto m = DecodeManifest(R"({"manifestVersion":2,"generatedAt":"t","urlExpiresInSeconds":60,
    "assets":[{"id":"stt:p","kind":"stt-processor","label":"P","revision":3,
      "files":[{"key":"m","url":"https://h/m","sha256":"AB","size":5,"targetPath":"m.tar.bz2"}],
      "recipe":{"type":"archive","archiveRoot":"p","installDir":"stt/p","sharedPaths":["x"]}}]})");
  ASSERT_TRUE(m) << m.error().Message();
  ASSERT_EQ(m->Assets.size(), 1u);
  EXPECT_EQ(m->ManifestVersion, 2);
  EXPECT_EQ(m->Assets[0].Files[0].Size, 5);
  EXPECT_EQ(m->Assets[0].Recipe.ArchiveRoot, "p");
  EXPECT_EQ(m->Assets[0].Recipe.SharedPaths, std::vector<std::string>{"x"});
  EXPECT_EQ(*DecodeManifest(""), Manifest{});
  EXPECT_FALSE(DecodeManifest(R"({"assets":[{"revision":"3"}]})"));
  EXPECT_FALSE(DecodeManifest("[1,"));
}

}  // namespace
}  // namespace ombrel::assets

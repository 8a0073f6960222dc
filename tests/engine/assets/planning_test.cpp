// The inventory scan of the two models folders and the planning decisions after a refresh.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/assets/inventory.h"
#include "engine/assets/planning.h"
#include "engine/assets/asset_fixtures.h"
#include "testing/test_support.h"

namespace ombrel::assets {
namespace {

namespace fs = std::filesystem;

ManifestAsset Voice(const std::string& id, int64_t rev = 1) {
  ManifestAsset a;
  a.ID = "voice:" + id;
  a.Kind = "voice";
  a.Revision = rev;
  a.Files = {{"model", "https://h/" + id, "aa", 3, id + ".tar.bz2"}};
  a.Recipe = {"archive", "", "tts/" + id, "", {}};
  return a;
}

ManifestAsset Processor(const std::string& id, int64_t rev = 1) {
  ManifestAsset a;
  a.ID = "stt:" + id;
  a.Kind = "stt-processor";
  a.Revision = rev;
  a.Files = {{"model", "https://h/" + id, "bb", 4, "model.onnx"}, {"tokens", "https://h/t", "cc", 1, "tokens.txt"}};
  a.Recipe = {"raw-files", "", "stt/" + id + "-dir", "shared", {"bpe.model"}};
  return a;
}

class ScanTest : public ::testing::Test {
 protected:
  ombrel::testing::TempDir dir;
  fs::path bundled = dir / "bundled";
  fs::path user = dir / "user";
  InventoryScanner scanner{bundled, user};
};

TEST_F(ScanTest, ShippedWinsUserCopiesCarryTheirRecordAndReadinessRules) {
  Manifest m;
  m.Assets = {Voice("amy", 5), Voice("empty"), Voice("recorded", 2), Voice("unrecorded"), Processor("p")};
  testing::Put(bundled / "tts/amy/model.onnx", "x");
  testing::Put(user / "tts/amy/model.onnx", "x");
  fs::create_directories(user / "tts/empty/sub/deeper");  // only empty folders: not installed
  testing::Put(user / "tts/recorded/a/b/model.onnx", "x");
  testing::Put(user / "tts/unrecorded/model.onnx", "x");
  // A raw-files processor needs every target path and shared path, in its own folder.
  testing::Put(user / "stt/p-dir/model.onnx", "x");
  testing::Put(user / "stt/p-dir/tokens.txt", "x");

  State st;
  st.Assets["voice:recorded"] = {"downloaded", 2, "fp", "", "", 0, 0, 1};
  st.Assets["voice:unrecorded"] = {"missing", 4, "", "", "", 0, 0, 0};
  InventoryScanRequest req = BuildScanRequest(m, st);
  EXPECT_EQ(req.STTProcessorDirs.at("p"), "p-dir");

  auto inv = scanner.Scan(req);
  ASSERT_TRUE(inv) << inv.error().Message();
  EXPECT_EQ(inv->Installed.at("voice:amy"), (InstallInfo{"bundled", 5, ""}));
  EXPECT_FALSE(inv->Installed.contains("voice:empty"));
  EXPECT_EQ(inv->Installed.at("voice:recorded"), (InstallInfo{"user", 2, "fp"}));
  EXPECT_EQ(inv->Installed.at("voice:unrecorded"), (InstallInfo{"user", 0, ""}));
  EXPECT_FALSE(inv->Installed.contains("stt:p")) << "its shared path is missing";

  testing::Put(user / "stt/p-dir/bpe.model", "x");
  EXPECT_TRUE(scanner.Scan(req)->Installed.contains("stt:p"));
}

TEST_F(ScanTest, AnEscapingExpectedPathFailsTheScan) {
  Manifest m;
  m.Assets = {Processor("p")};
  m.Assets[0].Recipe.SharedPaths = {"../../etc/passwd"};
  testing::Put(user / "stt/p-dir/model.onnx", "x");
  testing::Put(user / "stt/p-dir/tokens.txt", "x");
  auto inv = scanner.Scan(BuildScanRequest(m, {}));
  ASSERT_FALSE(inv);
  EXPECT_EQ(inv.error().Message(), R"(path traversal not allowed: "../../etc/passwd")");
}

// A link below the folder of a kind is the user's entry, which install replaces and uninstall
// removes as a link: it holds nothing installed, however whole the folder it leads to. The
// folder of a kind itself may be the user's link to another disk.
TEST_F(ScanTest, ALinkBelowTheFolderOfAKindHoldsNothingInstalled) {
  const fs::path elsewhere = dir / "elsewhere";
  testing::Put(elsewhere / "amy/model.onnx", "x");
  testing::Put(elsewhere / "p/model.onnx", "x");
  testing::Put(elsewhere / "p/tokens.txt", "x");
  testing::Put(elsewhere / "p/sub/bpe.model", "x");
  testing::Put(elsewhere / "file.onnx", "x");
  fs::create_directories(user / "tts/bob");
  fs::create_directories(user / "stt/q-dir");
  fs::create_directories(user / "stt/r-dir");
  fs::create_symlink(elsewhere / "amy", user / "tts/amy");             // the voice's folder
  fs::create_symlink(elsewhere / "file.onnx", user / "tts/bob/model.onnx");  // its only file
  fs::create_symlink(elsewhere / "p", user / "stt/p-dir");             // the processor's folder
  testing::Put(user / "stt/q-dir/model.onnx", "x");
  testing::Put(user / "stt/q-dir/tokens.txt", "x");
  fs::create_symlink(elsewhere / "p/sub", user / "stt/q-dir/sub");     // on the way to a file
  testing::Put(user / "stt/r-dir/tokens.txt", "x");
  testing::Put(user / "stt/r-dir/sub/bpe.model", "x");
  fs::create_symlink(elsewhere / "file.onnx", user / "stt/r-dir/model.onnx");  // at a file
  Manifest m;
  m.Assets = {Voice("amy"), Voice("bob"), Processor("p"), Processor("q"), Processor("r")};
  for (size_t i = 2; i < m.Assets.size(); ++i) m.Assets[i].Recipe.SharedPaths = {"sub/bpe.model"};
  auto inv = scanner.Scan(BuildScanRequest(m, {}));
  ASSERT_TRUE(inv) << inv.error().Message();
  for (const char* id : {"voice:amy", "voice:bob", "stt:p", "stt:q", "stt:r"}) {
    EXPECT_FALSE(inv->Installed.contains(id)) << id << " counted as installed through a link";
  }

  // The same models in real folders, on the user's other disk behind a linked folder of a kind.
  const fs::path disk = dir / "disk";
  testing::Put(disk / "tts/amy/model.onnx", "x");
  testing::Put(disk / "stt/p-dir/model.onnx", "x");
  testing::Put(disk / "stt/p-dir/tokens.txt", "x");
  testing::Put(disk / "stt/p-dir/sub/bpe.model", "x");
  fs::remove_all(user);
  fs::create_directories(user);
  fs::create_symlink(disk / "tts", user / "tts");
  fs::create_symlink(disk / "stt", user / "stt");
  inv = scanner.Scan(BuildScanRequest(m, {}));
  ASSERT_TRUE(inv) << inv.error().Message();
  EXPECT_TRUE(inv->Installed.contains("voice:amy"));
  EXPECT_TRUE(inv->Installed.contains("stt:p"));
}

TEST(Currency, RevisionSourceAndFingerprint) {
  ManifestAsset a = Voice("amy", 3);
  const std::string fp = assetFingerprint(a);
  EXPECT_FALSE(installedCurrentForAsset("bundled", 2, "", a));
  EXPECT_TRUE(installedCurrentForAsset("bundled", 3, "", a));
  EXPECT_FALSE(installedCurrentForAsset("user", 3, "", a));
  EXPECT_TRUE(installedCurrentForAsset("user", 3, fp, a));
  ManifestAsset moved = a;
  moved.Files[0].URL = "https://other/";
  EXPECT_TRUE(installedCurrentForAsset("user", 3, fp, moved));
  ManifestAsset rehashed = a;
  rehashed.Files[0].SHA256 = "ff";
  EXPECT_FALSE(installedCurrentForAsset("user", 3, fp, rehashed));
}

TEST(Planning, PreferencesStatusesAndMigration) {
  Manifest m;
  m.Assets = {Voice("missing"), Voice("errored"), Voice("paused"), Voice("shipped"),
              Processor("selected", 3), Processor("other", 3)};
  ManifestAsset odd;
  odd.ID = "pack:x";
  odd.Kind = "pack";
  m.Assets.push_back(odd);
  State st;
  st.Assets["voice:missing"] = {"missing", 1, "", "", "", 0, 0, 0};
  st.Assets["voice:errored"] = {"errored", 1, "", "boom", "", 0, 0, 0};
  st.Assets["voice:paused"] = {"paused", 1, "", "", "", 0, 0, 0};
  st.Assets["stt:selected"] = {"downloaded", 2, "old", "", "", 0, 0, 1};
  st.Assets["stt:other"] = {"downloaded", 2, "old", "", "", 0, 0, 1};
  Inventory inv;
  inv.Installed["voice:shipped"] = {"bundled", 1, ""};
  inv.Installed["stt:selected"] = {"user", 2, "old"};
  inv.Installed["stt:other"] = {"user", 2, "old"};

  Preferences prefs{true, false, " selected "};
  std::vector<DownloadJob> jobs = PlanDownloads(m, st, prefs, inv);
  std::vector<std::pair<std::string, std::string>> got;
  for (const DownloadJob& j : jobs) got.emplace_back(j.AssetID, j.DownloadReason);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"voice:missing", "auto"}, {"stt:selected", "migration"}, {"pack:x", "auto"}}));

  MarkPlanned(st, jobs);
  EXPECT_EQ(st.Assets.at("stt:selected").Status, "queued");
  EXPECT_EQ(st.Assets.at("stt:selected").Revision, 3);
  EXPECT_EQ(st.Assets.at("stt:selected").DownloadReason, "migration");

  prefs.AutoDownloadVoices = false;
  EXPECT_TRUE(PlanDownloads(m, {}, {false, false, ""}, inv).size() == 1u) << "only the unknown kind";
}

TEST(Planning, RefreshDropsAutomaticDownloadsTheUserNoLongerWants) {
  ManifestByID manifest = IndexManifest(Manifest{0, "", 0, {Voice("auto"), Voice("manual"), Voice("active")}});
  State st;
  st.Assets["voice:auto"] = {"queued", 1, "", "", "auto", 0, 0, 0};
  st.Assets["voice:manual"] = {"queued", 1, "", "", "manual", 0, 0, 0};
  st.Assets["voice:gone"] = {"downloading", 4, "", "", "manual", 1, 2, 0.5};
  st.Assets["voice:active"] = {"downloading", 1, "", "", "manual", 0, 0, 0};
  std::vector<DownloadJob> queue = {{"voice:auto", Voice("auto"), "auto"}, {"voice:manual", Voice("manual"), "manual"}};
  Inventory inv;
  inv.Installed["voice:auto"] = {"user", 1, "fp"};
  const Preferences prefs{false, false, ""};

  EXPECT_EQ(allowedJobsAfterRefresh(manifest, prefs, st, queue).size(), 1u);
  reconcileUnavailableDownloads(manifest, prefs, st, inv, queue);
  EXPECT_EQ(st.Assets.at("voice:auto"), (AssetState{"downloaded", 1, "fp", "", "", 0, 0, 0}));
  EXPECT_EQ(st.Assets.at("voice:manual").Status, "queued");
  EXPECT_EQ(st.Assets.at("voice:gone"), (AssetState{"missing", 4, "", "", "", 0, 0, 0}));

  std::vector<DownloadJob> next = queueAfterRefresh({manifest, prefs, st, queue, {}, "voice:active"});
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].AssetID, "voice:manual");
}

TEST(Planning, MergeKeepsTheFirstOfEachAsset) {
  DownloadJob a{"a", {}, ""}, b1{"b", {}, "manual"}, b2{"b", {}, "auto"}, c{"c", {}, ""};
  auto merged = mergeQueue({a, b1}, {b2, c});
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[1].DownloadReason, "manual");
  EXPECT_EQ(merged[2].AssetID, "c");
}

TEST(Planning, InventoryKeepsUnlistedEntriesTheScanMissed) {
  Inventory prev, scanned;
  prev.Installed["voice:old"] = {"user", 1, "fp"};
  prev.Installed["voice:amy"] = {"user", 1, "fp"};
  ManifestByID manifest = IndexManifest(Manifest{0, "", 0, {Voice("amy")}});
  Inventory out = InventoryAfterRefresh(scanned, prev, manifest);
  EXPECT_TRUE(out.Installed.contains("voice:old"));
  EXPECT_FALSE(out.Installed.contains("voice:amy"));
}

}  // namespace
}  // namespace ombrel::assets

// ombrel-dev assets, the real program against a loopback server: plan, then an install whose
// first transfer breaks off and whose second run resumes it from the staged part.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <thread>

#include "engine/assets/asset_fixtures.h"
#include "engine/assets/assets_lock.h"
#include "engine/assets/downloader.h"
#include "engine/assets/service.h"
#include "engine/assets/state_store.h"
#include "testing/ombrel_dev.h"

namespace ombrel::assets {
namespace {

namespace fs = std::filesystem;
using ombrel::testing::RunOmbrelDev;

TEST(AssetsCommand, PlansInstallsAndResumesAfterABrokenTransfer) {
  ombrel::testing::TempDir dir;
  testing::FileServer server;
  std::string model(1 << 20, 'm');
  for (size_t i = 0; i < model.size(); i++) model[i] = static_cast<char>(i * 7);
  const std::string tar = testing::MakeTar({{"processor-a/model.onnx", model}, {"processor-a/tokens.txt", "a 1\n"}});
  server.Put("/a.tar.bz2", tar);
  const nlohmann::json manifest = {
      {"manifestVersion", 1},
      {"assets",
       {{{"id", "stt:processor-a"}, {"kind", "stt-processor"}, {"label", "A"}, {"revision", 2},
         {"files", {{{"key", "model"}, {"url", server.URL("/a.tar.bz2")}, {"sha256", testing::HexSha256(tar)},
                     {"size", tar.size()}, {"targetPath", "a.tar.bz2"}}}},
         {"recipe", {{"type", "archive"}, {"archiveRoot", "processor-a"}, {"installDir", "stt/processor-a"}}}}}}};
  server.Put("/assets/manifest", manifest.dump());
  testing::Put(dir / "manifest.json", manifest.dump());
  const std::vector<std::string> where = {"--models", (dir / "models").string(), "--config", (dir / "config").string()};
  auto with = [&](std::vector<std::string> args) {
    args.insert(args.end(), where.begin(), where.end());
    return RunOmbrelDev(args);
  };

  auto plan = with({"assets", "plan", "--manifest", (dir / "manifest.json").string()});
  ASSERT_EQ(plan.exit_code, 0) << plan.err;
  ASSERT_EQ(plan.lines.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(plan.lines[1])["assetId"], "stt:processor-a");

  server.CutAt(tar.size() / 2);
  auto broken = with({"assets", "install", "stt:processor-a", "--manifest", server.URL("/assets/manifest")});
  EXPECT_EQ(broken.exit_code, 1);
  const fs::path staged = dir / "config/assets/staging/stt_processor-a/revision-2/a.tar.bz2";
  ASSERT_TRUE(fs::exists(staged));
  const auto part = fs::file_size(staged);
  EXPECT_GT(part, 0u);
  EXPECT_FALSE(fs::exists(dir / "models/stt/processor-a"));

  auto done = with({"assets", "install", "stt:processor-a", "--manifest", server.URL("/assets/manifest")});
  ASSERT_EQ(done.exit_code, 0) << done.err;
  EXPECT_EQ(server.Ranges().back(), "bytes=" + std::to_string(part) + "-");
  EXPECT_TRUE(ombrel::testing::ReadFile(dir / "models/stt/processor-a/model.onnx") == model);
  const auto state = nlohmann::json::parse(ombrel::testing::ReadFile(dir / "config/assets/state.json"));
  EXPECT_EQ(state["assets"]["stt:processor-a"]["status"], "downloaded");
  EXPECT_EQ(state["assets"]["stt:processor-a"]["sha256"].get<std::string>().size(), 64u);
  EXPECT_FALSE(fs::exists(dir / "config/assets/staging/stt_processor-a/revision-2"));

  auto again = with({"assets", "plan", "--manifest", (dir / "manifest.json").string()});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.lines.size(), 1u) << "installed and current: nothing planned";
}

// Two programs installing one asset on one configuration folder: each waits for the other, and
// the installed folder holds the whole archive, not a mix of two half-extracted ones.
TEST(AssetsCommand, TwoInstallsOfOneAssetAtOnceLeaveItWhole) {
  ombrel::testing::TempDir dir;
  testing::FileServer server;
  std::vector<testing::Entry> entries;
  for (int i = 0; i < 400; i++) entries.push_back({fmt::format("many/f{:03}.txt", i), std::string(2000, static_cast<char>('a' + i % 26))});
  const std::string tar = testing::MakeTar(entries);
  server.Put("/many.tar.bz2", tar);
  const nlohmann::json manifest = {
      {"manifestVersion", 1},
      {"assets",
       {{{"id", "stt:many"}, {"kind", "stt-processor"}, {"label", "Many"}, {"revision", 1},
         {"files", {{{"key", "model"}, {"url", server.URL("/many.tar.bz2")}, {"sha256", testing::HexSha256(tar)},
                     {"size", tar.size()}, {"targetPath", "many.tar.bz2"}}}},
         {"recipe", {{"type", "archive"}, {"archiveRoot", "many"}, {"installDir", "stt/many"}}}}}}};
  testing::Put(dir / "manifest.json", manifest.dump());
  const std::vector<std::string> args = {"assets", "install", "stt:many", "--manifest", (dir / "manifest.json").string(),
                                         "--models", (dir / "models").string(), "--config", (dir / "config").string()};
  std::vector<ombrel::testing::DevRun> runs(2);
  std::vector<std::thread> threads;
  for (auto& r : runs) threads.emplace_back([&r, &args] { r = RunOmbrelDev(args); });
  for (auto& t : threads) t.join();
  for (const auto& r : runs) EXPECT_EQ(r.exit_code, 0) << r.err;
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir / "models/stt/many")) files += e.is_regular_file();
  EXPECT_EQ(files, 400u);
  for (const auto& e : fs::directory_iterator(dir / "models/stt")) {
    EXPECT_EQ(e.path().filename(), "many") << "left behind: " << e.path();
  }
  const auto state = nlohmann::json::parse(ombrel::testing::ReadFile(dir / "config/assets/state.json"));
  EXPECT_EQ(state["assets"]["stt:many"]["status"], "downloaded");
  EXPECT_FALSE(fs::exists(dir / "config/assets/staging/stt_many")) << "no empty staging folder is left";
}

// The tool waits for the asset's lock while another program installs that very revision: it
// takes the other's installation and does not download the model a second time.
TEST(AssetsCommand, AfterWaitingForTheAssetsLockAnotherProgramsInstallIsTaken) {
  ombrel::testing::TempDir dir;
  testing::FileServer server;
  const std::string tar = testing::MakeTar({{"one/model.onnx", std::string(50000, 'o')}});
  server.Put("/one.tar.bz2", tar);
  ManifestAsset asset{"stt:one", "stt-processor", "One", 1,
                      {{"model", server.URL("/one.tar.bz2"), testing::HexSha256(tar), static_cast<int64_t>(tar.size()),
                        "one.tar.bz2"}},
                      {"archive", "one", "stt/one", "", {}}};
  const nlohmann::json manifest = {
      {"manifestVersion", 1},
      {"assets",
       {{{"id", asset.ID}, {"kind", asset.Kind}, {"label", asset.Label}, {"revision", asset.Revision},
         {"files", {{{"key", "model"}, {"url", asset.Files[0].URL}, {"sha256", asset.Files[0].SHA256},
                     {"size", tar.size()}, {"targetPath", "one.tar.bz2"}}}},
         {"recipe", {{"type", "archive"}, {"archiveRoot", "one"}, {"installDir", "stt/one"}}}}}}};
  testing::Put(dir / "manifest.json", manifest.dump());
  const fs::path state_file = dir / "config/assets/state.json";
  auto held = LockAssetJob(dir / "config/assets", asset.ID, base::Context::Background());
  ASSERT_TRUE(held);
  ombrel::testing::DevRun tool;
  std::thread waiting([&] {
    tool = RunOmbrelDev({"assets", "install", asset.ID, "--manifest", (dir / "manifest.json").string(), "--models",
                         (dir / "models").string(), "--config", (dir / "config").string()});
  });
  // The tool's job has started ("downloading" is its own save) and waits for the lock.
  for (int i = 0; i < 1000; i++) {
    std::string text;
    if (fs::exists(state_file)) text = ombrel::testing::ReadFile(state_file);
    if (text.find("downloading") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The other program: the same models folder and state file, its own locks.
  ServiceConfig cfg;
  cfg.store = std::make_shared<StateStore>(state_file);
  cfg.manifest = Manifest{1, "", 0, {asset}};
  cfg.downloader = NewResumableDownloader(nullptr);
  cfg.scanner = InventoryScanner("", dir / "models");
  cfg.user_models_dir = dir / "models";
  cfg.staging_dir = dir / "other" / "staging";
  Service other(std::move(cfg));
  ASSERT_FALSE(other.Install(asset.ID));
  ASSERT_FALSE(other.Start(base::Context::Background()));
  ASSERT_EQ(server.Ranges().size(), 1u);
  *held = platform::StoreFileLock();
  waiting.join();
  ASSERT_EQ(tool.exit_code, 0) << tool.err;
  EXPECT_EQ(server.Ranges().size(), 1u) << "downloaded again after the wait";
  EXPECT_EQ(nlohmann::json::parse(tool.lines.at(0))["status"], "downloaded");
}

}  // namespace
}  // namespace ombrel::assets

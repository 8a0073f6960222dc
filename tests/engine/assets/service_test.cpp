// The asset service and its job runner over the real downloader, scanner and recipes, against
// a loopback file server: the statuses an install passes through, pause and resume, hostile IDs
// on removal, a removal that fails, staging cleanup and a damaged state file.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <random>
#include <thread>

#include "engine/assets/asset_fixtures.h"
#include "engine/assets/asset_json.h"
#include "engine/assets/assets_lock.h"
#include "engine/assets/service.h"
#include "engine/assets/state_store.h"
#include "engine/assets/swap_marker.h"
#include "testing/test_support.h"

namespace ombrel::assets {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

class FixedManifest : public ManifestClient {
 public:
  base::Result<Manifest> FetchAssetManifest(const base::Context&) override {
    std::lock_guard lk(mu);
    fetches++;
    return manifest;
  }
  std::mutex mu;
  Manifest manifest;
  int fetches = 0;
};

class ServiceTest : public ::testing::Test {
 protected:
  ombrel::testing::TempDir dir;
  testing::FileServer server;
  std::shared_ptr<FixedManifest> client = std::make_shared<FixedManifest>();
  fs::path user = dir / "models";
  fs::path staging = dir / "assets" / "staging";
  fs::path state_file = dir / "assets" / "state.json";
  std::mutex mu;
  std::vector<std::string> statuses;  // of "voice:x", without repeats
  std::unique_ptr<Service> service;
  std::string model;
  size_t archive_size = 0;

  void SetUp() override {
    model.assign(1 << 20, '\0');
    std::mt19937 random(7);  // incompressible, so the archive is as large as the model
    for (char& c : model) c = static_cast<char>(random());
    AddVoice("x", 1, {{"x.onnx", model}, {"x.onnx.json", "{}"}});
  }

  void AddVoice(const std::string& id, int64_t rev, const std::vector<testing::Entry>& entries) {
    const std::string tar = testing::MakeTar(entries);
    server.Put("/" + id + ".tar.bz2", tar);
    archive_size = tar.size();
    ManifestAsset a;
    a.ID = "voice:" + id;
    a.Kind = "voice";
    a.Label = id;
    a.Revision = rev;
    a.Files = {{"model", server.URL("/" + id + ".tar.bz2"), testing::HexSha256(tar),
                static_cast<int64_t>(tar.size()), id + ".tar.bz2"}};
    a.Recipe = {"archive", "", "tts/" + id, "", {}};
    std::lock_guard lk(client->mu);
    std::erase_if(client->manifest.Assets, [&](const ManifestAsset& m) { return m.ID == a.ID; });
    client->manifest.Assets.push_back(a);
  }

  Preferences prefs;

  void Make() { service = MakeService([this](const DownloadProgress& p) { service->UpdateProgress(p); }); }

  std::unique_ptr<Service> MakeService(std::function<void(const DownloadProgress&)> progress) {
    ServiceConfig cfg;
    cfg.store = std::make_shared<StateStore>(state_file);
    cfg.manifest_client = client;
    // Progress reaches the service built below: the callback reads the member when it runs.
    cfg.downloader = NewResumableDownloader(std::move(progress));
    cfg.scanner = InventoryScanner(dir / "bundled", user);
    cfg.user_models_dir = user;
    cfg.bundled_models_dir = dir / "bundled";
    cfg.staging_dir = staging;
    cfg.preferences = prefs;
    cfg.on_snapshot = [this](const AssetDownloadSnapshot& s) {
      auto it = s.State.Assets.find("voice:x");
      if (it == s.State.Assets.end()) return;
      std::lock_guard lk(mu);
      if (statuses.empty() || statuses.back() != it->second.Status) statuses.push_back(it->second.Status);
    };
    return std::make_unique<Service>(std::move(cfg));
  }

  std::vector<std::string> Statuses() {
    service->FlushSnapshots();
    std::lock_guard lk(mu);
    return statuses;
  }
  AssetState Entry(const std::string& id) { return service->Snapshot().State.Assets[id]; }
  // A new service installs the asset and fails on a link planted on the way to its staging.
  void InstallRefusedByALink(const std::string& id) {
    Make();
    ASSERT_FALSE(service->Refresh(base::Context::Background()));
    ASSERT_FALSE(service->Install(id));
    ASSERT_FALSE(service->Start(base::Context::Background()));
    const AssetState refused = Entry(id);
    EXPECT_EQ(refused.Status, "errored");
    EXPECT_NE(refused.Error.find("a link on the way"), std::string::npos) << refused.Error;
  }
};

// The UI offers every asset of the manifest, installed or not, by what the snapshot lists: its
// size is what its files declare (those without a size add nothing, a sum past the range stays
// at the largest size), and the file addresses stay out of it.
TEST_F(ServiceTest, TheSnapshotListsTheManifestsAssetsWithTheirSizes) {
  {
    std::lock_guard lk(client->mu);
    const Recipe recipe{"raw-files", "", "stt/x", "", {}};
    const ManifestAsset big{"stt:big", "stt-processor", "Big", 3,
                            {{"a", "http://127.0.0.1:1/secret-a", "", 10, "a"},
                             {"b", "http://127.0.0.1:1/secret-b", "", -1, "b"},
                             {"c", "http://127.0.0.1:1/secret-c", "", 32, "c"}},
                            recipe};
    const ManifestAsset huge{"stt:huge", "stt-processor", "Huge", 1,
                             {{"a", "http://127.0.0.1:1/a", "", std::numeric_limits<int64_t>::max() - 1, "a"},
                              {"b", "http://127.0.0.1:1/b", "", 5, "b"}},
                             recipe};
    client->manifest.Assets.push_back(big);
    client->manifest.Assets.push_back(huge);
  }
  Make();
  EXPECT_TRUE(service->Snapshot().Available.empty()) << "nothing before the first refresh";
  ASSERT_FALSE(service->Refresh(base::Context::Background()));
  const AssetDownloadSnapshot s = service->Snapshot();
  ASSERT_EQ(s.Available.size(), 3u);
  EXPECT_EQ(s.Available[0], (AvailableAsset{"voice:x", "voice", "x", 1, static_cast<int64_t>(archive_size)}));
  EXPECT_EQ(s.Available[1], (AvailableAsset{"stt:big", "stt-processor", "Big", 3, 42}));
  EXPECT_EQ(s.Available[2].Size, std::numeric_limits<int64_t>::max());
  const std::string json = EncodeSnapshot(s).value();
  EXPECT_THAT(json, ::testing::HasSubstr(R"("available":[{"id":"voice:x","kind":"voice","label":"x","revision":1,"size":)"));
  EXPECT_THAT(json, ::testing::Not(::testing::HasSubstr("secret")));
}

TEST_F(ServiceTest, InstallRunsQueuedDownloadingInstallingDownloaded) {
  Make();
  ASSERT_FALSE(service->Refresh(base::Context::Background()));
  EXPECT_EQ(service->Install("voice:missing").Message(),
            "asset voice:missing is not available for the current account");
  ASSERT_FALSE(service->Install("voice:x"));
  ASSERT_FALSE(service->Start(base::Context::Background()));

  EXPECT_THAT(Statuses(), ElementsAre("queued", "downloading", "installing", "downloaded"));
  EXPECT_TRUE(ombrel::testing::ReadFile(user / "tts/x/x.onnx") == model);
  const AssetState st = Entry("voice:x");
  EXPECT_EQ(st.SHA256, assetFingerprint(client->manifest.Assets[0]));
  EXPECT_EQ(StateStore(state_file).Load()->Assets.at("voice:x").SHA256, st.SHA256);
  EXPECT_EQ(service->Snapshot().Inventory.Installed.at("voice:x"), (InstallInfo{"user", 1, st.SHA256}));
  EXPECT_FALSE(fs::exists(staging / "voice_x")) << "the installed revision's staging is removed";
}

// Two programs on one configuration folder (the application and the developer tool), each
// installing its own asset: neither save drops the other's entry from the shared state file.
TEST_F(ServiceTest, TwoServicesOnOneFolderKeepEachOthersAssets) {
  AddVoice("y", 1, {{"y.onnx", "y"}, {"y.onnx.json", "{}"}});
  Make();
  Service* other_ptr = nullptr;
  auto other = MakeService([&other_ptr](const DownloadProgress& p) { other_ptr->UpdateProgress(p); });
  other_ptr = other.get();
  ASSERT_FALSE(service->Refresh(base::Context::Background()));
  ASSERT_FALSE(other->Refresh(base::Context::Background()));
  ASSERT_FALSE(service->Install("voice:x"));
  ASSERT_FALSE(other->Install("voice:y"));
  ASSERT_FALSE(service->Start(base::Context::Background()));
  ASSERT_FALSE(other->Start(base::Context::Background()));
  auto stored = StateStore(state_file).Load();
  ASSERT_TRUE(stored);
  ASSERT_TRUE(stored->Assets.contains("voice:x"));
  ASSERT_TRUE(stored->Assets.contains("voice:y"));
  EXPECT_EQ(stored->Assets.at("voice:x").Status, "downloaded");
  EXPECT_EQ(stored->Assets.at("voice:y").Status, "downloaded");
  // A removal by one program takes its asset's entry only.
  ASSERT_FALSE(other->Uninstall("voice:y"));
  stored = StateStore(state_file).Load();
  EXPECT_EQ(stored->Assets.at("voice:x").Status, "downloaded");
}

// With automatic downloads on, a voice the user removed stays removed, through refreshes and the
// next start, until the user installs it again.
TEST_F(ServiceTest, AUserRemovalIsNotUndoneByAutomaticDownloads) {
  prefs.AutoDownloadVoices = true;
  Make();
  ASSERT_FALSE(service->Refresh(base::Context::Background()));
  ASSERT_EQ(service->Snapshot().Queue.size(), 1u) << "planned automatically";
  ASSERT_FALSE(service->Start(base::Context::Background()));
  ASSERT_EQ(Entry("voice:x").Status, "downloaded");

  ASSERT_FALSE(service->Uninstall("voice:x"));
  ASSERT_FALSE(service->Refresh(base::Context::Background()));
  EXPECT_TRUE(service->Snapshot().Queue.empty());
  EXPECT_EQ(Entry("voice:x").Status, "missing");
  service.reset();
  Make();  // the next start
  ASSERT_FALSE(service->Refresh(base::Context::Background()));
  EXPECT_TRUE(service->Snapshot().Queue.empty());
  EXPECT_FALSE(fs::exists(user / "tts/x"));

  ASSERT_FALSE(service->Install("voice:x"));
  ASSERT_FALSE(service->Start(base::Context::Background()));
  EXPECT_EQ(Entry("voice:x").Status, "downloaded");
  EXPECT_FALSE(Entry("voice:x").RemovedByUser);
}

TEST_F(ServiceTest, PauseStopsTheTransferAndResumeContinuesFromTheStagedPart) {
  Make();
  ASSERT_FALSE(service->Refresh(base::Context::Background()));
  ASSERT_FALSE(service->Install("voice:x"));
  server.HoldAt(archive_size / 2);
  base::Error first;
  std::thread run([&] { first = service->Start(base::Context::Background()); });
  server.WaitHeld();
  // What the server sent reaches the staged file a little later on a loaded machine; an empty
  // partial is not kept, so the pause comes once some of it has arrived.
  const fs::path staged = staging / "voice_x" / "revision-1" / "x.tar.bz2";
  std::error_code ec;
  EXPECT_TRUE(ombrel::testing::Eventually([&] { return fs::file_size(staged, ec) > 0 && !ec; }, std::chrono::seconds(30)));
  ASSERT_FALSE(service->Pause(""));
  run.join();
  server.Release();
  EXPECT_TRUE(base::Is(first, base::ContextCanceled())) << first.Message();
  EXPECT_EQ(Entry("voice:x").Status, "paused");
  ASSERT_TRUE(fs::exists(staged));

  ASSERT_FALSE(service->Resume(""));
  ASSERT_FALSE(service->Start(base::Context::Background()));
  EXPECT_EQ(Entry("voice:x").Status, "downloaded");
  EXPECT_EQ(server.Ranges().back().rfind("bytes=", 0), 0u) << "resumed with a range";
  EXPECT_TRUE(ombrel::testing::ReadFile(user / "tts/x/x.onnx") == model);
}

// A FIFO planted where the download stages its file: the job fails at once, never blocked on
// the FIFO's open with the asset's lock held.
TEST_F(ServiceTest, AFifoInStagingFailsTheJobInsteadOfHangingIt) {
  Make();
  ASSERT_FALSE(service->Refresh(base::Context::Background()));
  const fs::path staged = staging / "voice_x" / "revision-1" / "x.tar.bz2";
  fs::create_directories(staged.parent_path());
  ASSERT_EQ(::mkfifo(staged.c_str(), 0600), 0);
  ASSERT_FALSE(service->Install("voice:x"));
  ASSERT_FALSE(service->Start(base::Context::Background()));
  const AssetState st = Entry("voice:x");
  EXPECT_EQ(st.Status, "errored");
  EXPECT_NE(st.Error.find(staged.string()), std::string::npos) << st.Error;
  EXPECT_TRUE(LockAssetJob(dir / "assets", "voice:x", base::Context::Background())) << "the job lock was left held";
}

TEST_F(ServiceTest, AJobAPauseBrokeOffIsFirstAgainOnResume) {
  AddVoice("y", 1, {{"y.onnx", "y"}});
  Make();
  ASSERT_FALSE(service->Refresh(base::Context::Background()));
  ASSERT_FALSE(service->Install("voice:x"));
  ASSERT_FALSE(service->Install("voice:y"));
  server.HoldAt(archive_size / 4);
  std::thread run([&] { (void)service->Start(base::Context::Background()); });
  server.WaitHeld();
  ASSERT_EQ(service->Snapshot().ActiveAssetID, "voice:x");
  ASSERT_FALSE(service->Pause(""));
  run.join();
  server.Release();
  ASSERT_FALSE(service->Resume(""));
  const std::vector<DownloadJob> queue = service->Snapshot().Queue;
  ASSERT_EQ(queue.size(), 2u);
  EXPECT_EQ(queue[0].AssetID, "voice:x");
  EXPECT_EQ(queue[1].AssetID, "voice:y");
}

TEST_F(ServiceTest, HostileIDsAndInstallFoldersNeverReachAFolderDeletion) {
  testing::Put(user / "tts/piper-amy-medium/amy.onnx", "amy");
  testing::Put(user / "tts/other/o.onnx", "o");
  testing::Put(user / "stt/processor-a/model.onnx", "p");
  ManifestAsset broad;
  broad.ID = "voice:broad";
  broad.Kind = "voice";
  broad.Recipe = {"archive", "", "tts", "", {}};
  client->manifest.Assets.push_back(broad);
  Make();
  ASSERT_FALSE(service->Refresh(base::Context::Background()));
  for (const std::string id : {"voice:", "voice:../tts", "stt:", "voice:piper-amy-medium/.", "voice:..",
                               "stt:../stt", "voice:a\\..", "voice:broad"}) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(service->Uninstall(id));
  }
  EXPECT_TRUE(fs::exists(user / "tts/piper-amy-medium/amy.onnx"));
  EXPECT_TRUE(fs::exists(user / "tts/other/o.onnx"));
  EXPECT_TRUE(fs::exists(user / "stt/processor-a/model.onnx"));

  ASSERT_FALSE(service->Uninstall("voice:other"));
  EXPECT_FALSE(fs::exists(user / "tts/other"));
  EXPECT_TRUE(fs::exists(user / "tts/piper-amy-medium/amy.onnx"));
  EXPECT_EQ(Entry("voice:other").Status, "missing");
}

TEST_F(ServiceTest, AnInstallFolderThatIsNotTheAssetsOwnIsRefusedBeforeAnyRequest) {
  testing::Put(user / "stt/other-recogniser/model.onnx", "other");
  testing::Put(user / "tts/x/x.onnx", "installed x");
  struct Case {
    std::string id, install_dir;
  };
  const std::vector<Case> refused = {
      {"stt:whole", "stt"},          {"voice:whole", "tts"},         {"stt:deep", "stt/a/b"},
      {"voice:amy", "tts/other"},    {"voice:nested", "tts/nested/x"}, {"stt:in-tts", "tts/in-tts"},
      {"voice:in-stt", "stt/in-stt"}, {"stt:twin", "tts/x"},           {"voice:x2", "tts/x"},
      // The names of another asset's swap folders: its install would take them as its own.
      {"stt:m.old", "stt/m.old"},    {"stt:m.tmp-keep", "stt/m.tmp-keep"}, {"stt:m.tmp", "stt/m.tmp"},
      {"voice:x.old", "tts/x.old"},  {"voice:x.tmp-1", "tts/x.tmp-1"},
  };
  for (const Case& c : refused) {
    ManifestAsset a = client->manifest.Assets[0];
    a.ID = c.id;
    a.Kind = c.id.starts_with("voice:") ? "voice" : "stt-processor";
    a.Recipe.InstallDir = c.install_dir;
    client->manifest.Assets.push_back(a);
  }
  Make();
  ASSERT_FALSE(service->Refresh(base::Context::Background()));
  const size_t requests = server.Ranges().size();
  for (const Case& c : refused) {
    SCOPED_TRACE(c.id);
    const base::Error err = service->Install(c.id);
    ASSERT_TRUE(err);
    EXPECT_TRUE(err.Message().starts_with("refusing install folder \"" + c.install_dir + "\" of asset " + c.id))
        << err.Message();
  }
  ASSERT_FALSE(service->Start(base::Context::Background()));
  EXPECT_EQ(server.Ranges().size(), requests) << "nothing was fetched for a refused asset";
  EXPECT_EQ(ombrel::testing::ReadFile(user / "stt/other-recogniser/model.onnx"), "other");
  EXPECT_EQ(ombrel::testing::ReadFile(user / "tts/x/x.onnx"), "installed x");
}

// A folder deleted behind the program's back is "missing" at the next refresh, not "downloaded"
// with nothing on disk; one in the middle of a swap (its old copy aside) keeps its entry.
TEST_F(ServiceTest, AnInstalledFolderThatIsGoneIsMissingAtTheNextRefresh) {
  AddVoice("y", 1, {{"y.onnx", "y"}, {"y.onnx.json", "{}"}});
  Make();
  ASSERT_FALSE(service->Refresh(base::Context::Background()));
  ASSERT_FALSE(service->Install("voice:x"));
  ASSERT_FALSE(service->Install("voice:y"));
  ASSERT_FALSE(service->Start(base::Context::Background()));
  ASSERT_EQ(Entry("voice:x").Status, "downloaded");
  ASSERT_EQ(Entry("voice:y").Status, "downloaded");
  fs::remove_all(user / "tts/x");
  // What a swap leaves for a moment: the old copy aside, with the mark its install gives it.
  fs::rename(user / "tts/y", user / "tts/y.old");
  ASSERT_FALSE(MarkSwapFolder(user / "tts/y.old", kSwapRoleReplaced));
  ASSERT_FALSE(service->Refresh(base::Context::Background()));
  EXPECT_EQ(Entry("voice:x").Status, "missing");
  EXPECT_TRUE(Entry("voice:x").SHA256.empty());
  EXPECT_EQ(StateStore(state_file).Load()->Assets.at("voice:x").Status, "missing");
  EXPECT_EQ(Entry("voice:y").Status, "downloaded") << "a swap in progress is not a removal";
}

// Links planted in the staging folder and the models folder never lead a removal into the
// folders they point at: not the runner's removal of an installed revision's staging, not the
// clean-up of stale staging, not an uninstall.
TEST_F(ServiceTest, LinksPlantedInOurFoldersNeverLeadARemovalOutside) {
  const fs::path victim = dir / "victim";
  testing::Put(victim / "revision-1" / "keep.txt", "keep");
  testing::Put(victim / "revision-9" / "keep.txt", "keep");
  testing::Put(victim / "p" / "model.onnx", "keep");
  fs::create_directories(staging);
  fs::create_symlink(victim, staging / "voice_x");  // where the job for voice:x stages its files
  ASSERT_NO_FATAL_FAILURE(InstallRefusedByALink("voice:x"));
  EXPECT_FALSE(fs::exists(victim / "revision-1" / "x.tar.bz2")) << "the download wrote through the link";
  EXPECT_TRUE(fs::exists(victim / "revision-1" / "keep.txt")) << "the runner removed through the link";

  fs::create_symlink(victim, staging / "voice_z");
  fs::create_directories(staging / "voice_y");
  fs::create_symlink(victim, staging / "voice_y" / "revision-2");
  (void)service->CleanUnused({{"x"}, "", {}});
  EXPECT_TRUE(fs::exists(victim / "revision-1" / "keep.txt")) << "the clean-up removed through a link";
  EXPECT_TRUE(fs::exists(victim / "revision-9" / "keep.txt")) << "the clean-up removed through a link";

  // An asset's folder a link: the uninstall removes the link, not what it points at.
  fs::create_directories(user / "stt");
  fs::create_symlink(victim / "p", user / "stt" / "p");
  EXPECT_FALSE(service->Uninstall("stt:p"));
  EXPECT_FALSE(fs::is_symlink(user / "stt" / "p"));
  EXPECT_TRUE(fs::exists(victim / "p" / "model.onnx")) << "the uninstall removed through the link";
}

// The folder of a kind of model the user's link to another disk: install, recovery at start and
// uninstall all work in the folder it leads to; a link to a folder of another user is refused by
// each of them alike, and nothing is written or removed there.
TEST_F(ServiceTest, ALinkedModelsFolderIsTheUsersOtherDisk) {
  const fs::path disk = dir / "disk" / "tts";
  fs::create_directories(disk);
  fs::create_directories(user);
  fs::create_symlink(disk, user / "tts");
  Make();
  ASSERT_FALSE(service->Refresh(base::Context::Background()));
  ASSERT_FALSE(service->Install("voice:x"));
  ASSERT_FALSE(service->Start(base::Context::Background()));
  ASSERT_EQ(Entry("voice:x").Status, "downloaded") << Entry("voice:x").Error;
  EXPECT_TRUE(ombrel::testing::ReadFile(disk / "x" / "x.onnx") == model);

  // A kill between the two renames of the next install: the old copy is set aside, marked, and
  // the new one not yet in place. The start's recovery puts the old copy back.
  fs::rename(disk / "x", disk / "x.old");
  ASSERT_FALSE(MarkSwapFolder(disk / "x.old", kSwapRoleReplaced));
  ASSERT_FALSE(service->RecoverInterruptedInstalls(base::Context::Background()));
  EXPECT_TRUE(ombrel::testing::ReadFile(disk / "x" / "x.onnx") == model);
  EXPECT_FALSE(fs::exists(disk / "x.old"));
  ASSERT_FALSE(service->Refresh(base::Context::Background()));
  EXPECT_EQ(Entry("voice:x").Status, "downloaded");

  ASSERT_FALSE(service->Uninstall("voice:x"));
  EXPECT_FALSE(fs::exists(disk / "x"));
  EXPECT_TRUE(fs::is_directory(disk)) << "the uninstall removed the user's folder";
  EXPECT_TRUE(fs::is_symlink(user / "tts"));

  if (::geteuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
  testing::Put(disk / "x" / "x.onnx", "theirs");
  testing::Put(disk / "x.old" / "x.onnx", "theirs");
  ASSERT_FALSE(MarkSwapFolder(disk / "x.old", kSwapRoleReplaced));
  ASSERT_EQ(::chown(disk.c_str(), 4242, 4242), 0);
  const std::string refused = "belongs to another user";
  ASSERT_FALSE(service->Install("voice:x"));
  ASSERT_FALSE(service->Start(base::Context::Background()));
  EXPECT_THAT(Entry("voice:x").Error, ::testing::HasSubstr(refused));
  base::Error e = service->RecoverInterruptedInstalls(base::Context::Background());
  EXPECT_THAT(e ? e.Message() : "", ::testing::HasSubstr(refused));
  e = service->Uninstall("voice:x");
  EXPECT_THAT(e ? e.Message() : "", ::testing::HasSubstr(refused));
  EXPECT_EQ(ombrel::testing::ReadFile(disk / "x" / "x.onnx"), "theirs");
  EXPECT_TRUE(fs::exists(disk / "x.old" / "x.onnx"));
}

// The staging folder itself a link: downloads and clean-ups enter it from the assets folder
// without following it, so nothing of the folder it points at is written or removed.
TEST_F(ServiceTest, ALinkedStagingFolderIsNeverEntered) {
  const fs::path victim = dir / "victim";
  testing::Put(victim / "voice_x" / "revision-1" / "keep.txt", "keep");
  testing::Put(victim / "voice_old" / "revision-3" / "keep.txt", "keep");
  fs::create_directories(staging.parent_path());
  fs::create_symlink(victim, staging);
  ASSERT_NO_FATAL_FAILURE(InstallRefusedByALink("voice:x"));
  EXPECT_FALSE(fs::exists(victim / "voice_x" / "revision-1" / "x.tar.bz2")) << "the download wrote through the link";
  (void)service->CleanUnused({});
  EXPECT_TRUE(fs::exists(victim / "voice_x" / "revision-1" / "keep.txt")) << "removed through the link";
  EXPECT_TRUE(fs::exists(victim / "voice_old" / "revision-3" / "keep.txt")) << "removed through the link";
}

// The locks folder a link: the job's and the install's locks are opened from the assets folder
// without following it, so no lock file is created in the folder it points at.
TEST_F(ServiceTest, ALinkedLocksFolderIsNeverEntered) {
  const fs::path victim = dir / "victim";
  testing::Put(victim / "keep.txt", "keep");
  fs::create_directories(dir / "assets");
  fs::create_symlink(victim, dir / "assets" / "locks");
  ASSERT_NO_FATAL_FAILURE(InstallRefusedByALink("voice:x"));
  EXPECT_TRUE(LockInstalls(dir / "assets", base::Context::Background()).error().Message().find("a link on the way") !=
              std::string::npos);
  EXPECT_FALSE(TryLockAssetStaging(dir / "assets", "voice_x"));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(victim)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"keep.txt"}) << "a lock file was created through the link";
}

// A program that waited for the asset's lock while another installed that very revision takes
// the other's installation: it does not download the model a second time.
TEST_F(ServiceTest, AfterWaitingForTheAssetsLockAnInstallByAnotherProgramIsTaken) {
  Make();
  ASSERT_FALSE(service->Refresh(base::Context::Background()));
  ASSERT_FALSE(service->Install("voice:x"));
  auto held = LockAssetJob(dir / "assets", "voice:x", base::Context::Background());
  ASSERT_TRUE(held);
  std::thread runner([&] { EXPECT_FALSE(service->Start(base::Context::Background())); });
  for (int i = 0; i < 500 && Entry("voice:x").Status != "downloading"; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The other program: the same models folder and state file, its own locks (it holds the
  // asset's lock in the real case, which is what the wait above is for).
  ServiceConfig cfg;
  cfg.store = std::make_shared<StateStore>(state_file);
  cfg.manifest_client = client;
  cfg.downloader = NewResumableDownloader(nullptr);
  cfg.scanner = InventoryScanner(dir / "bundled", user);
  cfg.user_models_dir = user;
  cfg.bundled_models_dir = dir / "bundled";
  cfg.staging_dir = dir / "other" / "staging";
  Service other(std::move(cfg));
  ASSERT_FALSE(other.Refresh(base::Context::Background()));
  ASSERT_FALSE(other.Install("voice:x"));
  ASSERT_FALSE(other.Start(base::Context::Background()));
  ASSERT_EQ(server.Ranges().size(), 1u);
  *held = platform::StoreFileLock();
  runner.join();
  EXPECT_EQ(server.Ranges().size(), 1u) << "downloaded again after the wait";
  EXPECT_EQ(Entry("voice:x").Status, "downloaded");
  EXPECT_TRUE(ombrel::testing::ReadFile(user / "tts/x/x.onnx") == model);
}

// A removal waits for another program's install only as long as its caller's context lasts.
TEST_F(ServiceTest, RemovalsWaitForTheInstallLockOnlyAsLongAsTheCallersContext) {
  Make();
  ASSERT_FALSE(service->Refresh(base::Context::Background()));
  auto held = LockInstalls(dir / "assets", base::Context::Background());
  ASSERT_TRUE(held);
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    *held = platform::StoreFileLock();
  });
  {
    base::CancelableContext brief = base::WithTimeout(base::Context::Background(), std::chrono::milliseconds(100));
    const base::Error err = service->Uninstall("voice:x", brief.ctx);
    EXPECT_TRUE(base::Is(err, base::DeadlineExceeded())) << err.Message();
  }
  {
    base::CancelableContext brief = base::WithTimeout(base::Context::Background(), std::chrono::milliseconds(100));
    EXPECT_TRUE(service->CleanUnused({}, brief.ctx).empty());
  }
  release.join();
  EXPECT_FALSE(service->Uninstall("voice:x", base::Context::Background()));
}

// Holds a file against deletion, even for root; undone on destruction.
class Undeletable {
 public:
  explicit Undeletable(const fs::path& file) : file_(file) {
    const int fd = ::open(file.c_str(), O_RDONLY);
    int flags = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags |= FS_IMMUTABLE_FL;
      immutable_ = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    if (fd >= 0) ::close(fd);
    if (!immutable_) fs::permissions(file.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
  }
  ~Undeletable() {
    if (immutable_) {
      const int fd = ::open(file_.c_str(), O_RDONLY);
      int flags = 0;
      ::ioctl(fd, FS_IOC_GETFLAGS, &flags);
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
      ::close(fd);
    } else {
      fs::permissions(file_.parent_path(), fs::perms::owner_all);
    }
  }

 private:
  fs::path file_;
  bool immutable_ = false;
};

TEST_F(ServiceTest, AFailedRemovalIsAnErrorAndTheEntryKeepsItsState) {
  Make();
  ASSERT_FALSE(service->Refresh(base::Context::Background()));
  ASSERT_FALSE(service->Install("voice:x"));
  ASSERT_FALSE(service->Start(base::Context::Background()));
  ASSERT_EQ(Entry("voice:x").Status, "downloaded");
  {
    Undeletable hold(user / "tts/x/x.onnx");
    std::error_code ec;
    if (!::access((user / "tts/x").c_str(), W_OK) && getuid() != 0) GTEST_SKIP() << "cannot make a file undeletable";
    EXPECT_TRUE(service->Uninstall("voice:x"));
    EXPECT_EQ(Entry("voice:x").Status, "downloaded");
    EXPECT_TRUE(service->Snapshot().Inventory.Installed.contains("voice:x"));
  }
  ASSERT_FALSE(service->Uninstall("voice:x"));
  EXPECT_EQ(Entry("voice:x").Status, "missing");
}

TEST_F(ServiceTest, CleanUnusedRemovesUnusedCopiesAndStaleStaging) {
  Make();
  ASSERT_FALSE(service->Refresh(base::Context::Background()));
  ASSERT_FALSE(service->Install("voice:x"));
  ASSERT_FALSE(service->Start(base::Context::Background()));
  testing::Put(staging / "voice_old" / "revision-3" / "old.tar.bz2", "stale");
  testing::Put(staging / "voice_x" / "revision-0" / "x.tar.bz2", "stale");
  EXPECT_THAT(service->CleanUnused({{" x "}, "", {}}), ::testing::IsEmpty());
  EXPECT_TRUE(fs::exists(user / "tts/x/x.onnx"));
  EXPECT_FALSE(fs::exists(staging / "voice_old"));
  EXPECT_FALSE(fs::exists(staging / "voice_x"));
  EXPECT_THAT(service->CleanUnused({}), ElementsAre("voice:x"));
  EXPECT_FALSE(fs::exists(user / "tts/x"));
}

// Another program holding an asset's job lock (downloading it): the clean-up keeps that asset's
// staging, and removes it once the lock is free.
TEST_F(ServiceTest, CleanUnusedKeepsTheStagingOfAJobAnotherProgramRuns) {
  testing::Put(staging / "stt_big" / "revision-1" / "m.tar.bz2", "half");
  testing::Put(staging / "voice_old" / "revision-3" / "old.tar.bz2", "stale");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto lock = LockAssetJob(dir / "assets", "stt:big", base::Context::Background());
    const char c = lock ? '1' : '0';
    (void)!::write(ready[1], &c, 1);
    for (;;) ::pause();
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  ASSERT_EQ(c, '1');
  Make();  // after the fork: the child has no thread of the service
  ASSERT_FALSE(service->Refresh(base::Context::Background()));
  (void)service->CleanUnused({});
  EXPECT_EQ(ombrel::testing::ReadFile(staging / "stt_big" / "revision-1" / "m.tar.bz2"), "half");
  EXPECT_FALSE(fs::exists(staging / "voice_old"));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  (void)service->CleanUnused({});
  EXPECT_FALSE(fs::exists(staging / "stt_big"));
}

TEST_F(ServiceTest, ADamagedStateFileIsSetAsideAndRebuiltFromTheScan) {
  testing::Put(state_file, "{\"assets\": {\"voice:x\": ");
  testing::Put(user / "tts/x/x.onnx", "installed earlier");
  Make();
  ASSERT_FALSE(service->Refresh(base::Context::Background()));
  EXPECT_TRUE(service->Snapshot().Inventory.Installed.contains("voice:x"));
  ASSERT_FALSE(service->Install("voice:x"));
  EXPECT_TRUE(StateStore(state_file).Load()) << "a fresh file replaced it";
  const auto aside = ombrel::testing::NamesStartingWith(dir / "assets", "state.json.damaged-");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(ombrel::testing::ReadFile(dir / "assets" / aside[0]), "{\"assets\": {\"voice:x\": ");
}

}  // namespace
}  // namespace ombrel::assets

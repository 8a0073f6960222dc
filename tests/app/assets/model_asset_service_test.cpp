// ModelAssetService against a loopback product API that serves the manifest and the archives:
// the request flow follows the sign-in, a sign-out pauses a running download, assets in use and
// hostile IDs are never removed, and the UI gets every snapshot.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

#include "engine/stt/processor_catalogue.h"
#include "engine/tts/voices/voice_catalogue.h"

#include <nlohmann/json.hpp>
#include <atomic>
#include <random>
#include <thread>

#include "app/assets/asset_settings.h"
#include "app/assets/model_asset_service.h"
#include "engine/assets/asset_fixtures.h"
#include "engine/assets/state_store.h"
#include "base/http/http_client.h"
#include "platform/shell/shell_context.h"
#include "testing/test_support.h"

namespace ombrel::app {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

class RecordingContext final : public platform::ShellContext {
 public:
  void EmitEvent(const std::string& name, const json& payload) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(emitDelayMs.load()));
    if (gone) ++usedAfterGone;
    std::lock_guard lk(mu);
    events.emplace_back(name, payload);
  }
  void OnEvent(const std::string&, std::function<void(const json&)>) override {}
  void ShowWindow() override {}
  void HideWindow() override {}
  void UnminimiseWindow() override {}
  bool IsWindowMinimised() override { return false; }
  void SetWindowSize(int, int) override {}
  void SetWindowMinSize(int, int) override {}
  void CentreWindow() override {}
  void Quit() override {}
  base::Result<std::string> ShowMessageDialog(const platform::MessageDialogOptions& o) override { return o.cancel_button; }
  base::Result<std::string> OpenFileDialog(const platform::FileDialogOptions&) override { return std::string(); }
  base::Result<std::string> SaveFileDialog(const platform::FileDialogOptions&) override { return std::string(); }
  std::string URL() override { return {}; }

  // The statuses of one asset in the "ombrel:asset-downloads" events, without repeats.
  std::vector<std::string> Statuses(const std::string& id) {
    std::lock_guard lk(mu);
    std::vector<std::string> out;
    for (const auto& [name, payload] : events) {
      if (name != "ombrel:asset-downloads" || !payload["state"]["assets"].contains(id)) continue;
      const std::string s = payload["state"]["assets"][id]["status"];
      if (out.empty() || out.back() != s) out.push_back(s);
    }
    return out;
  }
  bool Saw(const std::string& name) {
    std::lock_guard lk(mu);
    for (const auto& e : events) {
      if (e.first == name) return true;
    }
    return false;
  }

  std::mutex mu;
  std::vector<std::pair<std::string, json>> events;
  std::atomic<int> emitDelayMs{0};  // how long the bridge takes to queue an event
  std::atomic<bool> gone{false};    // set once the shell would have destroyed this context
  std::atomic<int> usedAfterGone{0};
};

class ModelAssetServiceTest : public ::testing::Test {
 protected:
  ombrel::testing::TempDir dir;
  assets::testing::FileServer api;
  RecordingContext ui;
  std::mutex authMu;
  std::string status = "authenticated";
  std::string token = "session-token";
  authStateListener listener;
  std::set<std::string> inUse = {"voice:piper-amy-medium"};
  std::unique_ptr<ModelAssetService> service;
  size_t archiveSize = 0;

  void SetUp() override {
    std::string model(1 << 20, '\0');
    std::mt19937 random(3);
    for (char& c : model) c = static_cast<char>(random());
    const std::string tar = assets::testing::MakeTar({{"x.onnx", model}, {"x.onnx.json", "{}"}});
    archiveSize = tar.size();
    api.Put("/files/x.tar.bz2", tar);
    const json manifest = {
        {"manifestVersion", 1},
        {"assets",
         {{{"id", "voice:x"}, {"kind", "voice"}, {"label", "X"}, {"revision", 1},
           {"files", {{{"key", "model"}, {"url", api.URL("/files/x.tar.bz2")}, {"sha256", assets::testing::HexSha256(tar)},
                       {"size", tar.size()}, {"targetPath", "x.tar.bz2"}}}},
           {"recipe", {{"type", "archive"}, {"installDir", "tts/x"}}}}}}};
    api.Put("/assets/manifest", manifest.dump());

    ModelAssetServiceOptions o;
    ModelAssetAccount account;
    account.withAuthority = [this](const std::function<void(bool)>& fn) {
      std::lock_guard lk(authMu);
      fn(status == "authenticated" && !token.empty());
    };
    account.accessToken = [this] {
      std::lock_guard lk(authMu);
      return token;
    };
    account.addListener = [this](authStateListener l) {
      listener = std::move(l);
      return Unsubscribe([] {});
    };
    o.account = std::move(account);
    o.configDir = dir / "config";
    o.bundledModelsDir = dir / "bundled";
    o.gatewayBaseURL = [this] { return api.URL(""); };
    o.http = std::make_shared<base::HttpClient>();
    o.preferences = [] { return assets::Preferences{false, false, ""}; };
    o.protectedAssets = [this] { return inUse; };
    service = std::make_unique<ModelAssetService>(std::move(o));
  }

  void SignOut() {
    {
      std::lock_guard lk(authMu);
      status = "unauthenticated";
      token.clear();
    }
    listener(AuthState{"authenticated", "u", "", ""}, AuthState{"unauthenticated", "", "", ""});
  }

  std::string StatusOf(const std::string& id) {
    return service->GetAssetDownloadState().State.Assets[id].Status;
  }
};

TEST_F(ModelAssetServiceTest, SignedInInstallReportsEveryStepAndInstallsTheVoice) {
  service->startup(&ui);
  ASSERT_FALSE(service->InstallAsset(" voice:x "));
  service->waitForRunners();
  // The snapshots reach the UI from the asset service's emitter thread, after the runner ends.
  EXPECT_TRUE(testing::Eventually([&] { return ui.Statuses("voice:x").size() >= 4; }));
  EXPECT_EQ(ui.Statuses("voice:x"), (std::vector<std::string>{"queued", "downloading", "installing", "downloaded"}));
  EXPECT_TRUE(testing::Eventually([&] { return ui.Saw("ombrel:assets-changed"); }));
  EXPECT_TRUE(fs::exists(dir / "config/models/tts/x/x.onnx"));
  auto state = assets::StateStore(dir / "config/assets/state.json").Load();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->Assets.at("voice:x").SHA256.size(), 64u);
  for (const std::string& request : api.Authorizations()) {
    if (request.starts_with("/assets/manifest")) {
      EXPECT_EQ(request, "/assets/manifest Bearer session-token") << "the manifest request carries the account";
    } else {
      EXPECT_EQ(request, "/files/x.tar.bz2 ") << "model files carry no authorisation";
    }
  }

  // In use: refused, and the files stay.
  inUse.insert("voice:x");
  EXPECT_EQ(service->UninstallAsset("voice:x").Message(), "asset voice:x is currently in use");
  EXPECT_TRUE(fs::exists(dir / "config/models/tts/x/x.onnx"));
  inUse.erase("voice:x");
  ASSERT_FALSE(service->UninstallAsset("voice:x"));
  EXPECT_FALSE(fs::exists(dir / "config/models/tts/x"));
}

// Another program installing (holding the install lock): the window's uninstall is answered
// within a short wait, with what to do, and the files stay until the lock is free.
TEST_F(ModelAssetServiceTest, AnUninstallWhileAnotherProgramInstallsIsAnsweredSoon) {
  service->startup(&ui);
  ASSERT_FALSE(service->InstallAsset("voice:x"));
  service->waitForRunners();
  ASSERT_TRUE(fs::exists(dir / "config/models/tts/x/x.onnx"));
  const std::string lock = (dir / "config/assets/locks/install.lock").string();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only system calls here: the parent has threads.
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    const char c = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? '1' : '0';
    (void)!::write(ready[1], &c, 1);
    ::sleep(30);
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  ASSERT_EQ(c, '1');
  const base::Error err = service->UninstallAsset("voice:x");
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(err.Message(), "another program is installing models; try again when it is done");
  EXPECT_TRUE(fs::exists(dir / "config/models/tts/x/x.onnx"));
  EXPECT_FALSE(service->UninstallAsset("voice:x"));
  EXPECT_FALSE(fs::exists(dir / "config/models/tts/x"));
}

// The shell destroys its context once the shutdown callbacks return, while the asset service's
// emitter thread lives on to the service's end: no emit may touch the context after that.
TEST_F(ModelAssetServiceTest, NoEventReachesTheShellAfterShutdownReturns) {
  ui.emitDelayMs = 50;
  service->startup(&ui);
  service->shutdown();  // its pause queues a snapshot
  ui.gone = true;
  service.reset();  // its emitter emits what is queued, then ends
  EXPECT_EQ(ui.usedAfterGone.load(), 0);
}

TEST_F(ModelAssetServiceTest, SignedOutInstallIsRefusedAndRefreshDoesNothing) {
  {
    std::lock_guard lk(authMu);
    status = "unauthenticated";
    token.clear();
  }
  EXPECT_EQ(service->InstallAsset("voice:x").Message(), "sign in to download assets");
  EXPECT_EQ(service->RetryAsset("voice:x").Message(), "sign in to download assets");
  EXPECT_FALSE(service->RefreshAssetManifest());
  EXPECT_FALSE(service->ResumeAssetDownloads());
  EXPECT_TRUE(api.Ranges().empty()) << "nothing fetched";
}

TEST_F(ModelAssetServiceTest, SigningOutDuringADownloadPausesIt) {
  service->startup(&ui);
  api.HoldAt(archiveSize / 2);
  ASSERT_FALSE(service->InstallAsset("voice:x"));
  api.WaitHeld();
  SignOut();
  service->waitForRunners();
  api.Release();
  EXPECT_EQ(StatusOf("voice:x"), "paused");
  EXPECT_FALSE(fs::exists(dir / "config/models/tts/x"));
  EXPECT_TRUE(service->GetAssetDownloadState().Paused);
}

TEST_F(ModelAssetServiceTest, HostileIDsAreRefusedBeforeAnyFileIsTouched) {
  for (const char* folder : {"tts/piper-amy-medium", "tts/other", "stt/processor-a"}) {
    assets::testing::Put(dir / "config/models" / folder / "model.onnx", "keep");
  }
  for (const std::string id : {"voice:", "voice:../tts", "stt:", "voice:piper-amy-medium/.", "voice:.", "stt:..", "tts"}) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(service->UninstallAsset(id));
  }
  EXPECT_EQ(service->UninstallAsset("voice:piper-amy-medium").Message(), "asset voice:piper-amy-medium is currently in use");
  for (const char* folder : {"tts/piper-amy-medium", "tts/other", "stt/processor-a"}) {
    EXPECT_TRUE(fs::exists(dir / "config/models" / folder / "model.onnx")) << folder;
  }
}

TEST(AssetSettings, EffectiveRecogniserAndProtectedAssets) {
  Settings s;
  s.Version = 3;
  s.Engine.STTModel = "zipformer-streaming";
  EXPECT_EQ(stt::EffectiveProcessorID(s.Engine.STTModel, s.Engine.PerformanceMode), "processor-a");
  s.Engine.STTModel = "something-else";
  EXPECT_EQ(stt::EffectiveProcessorID(s.Engine.STTModel, s.Engine.PerformanceMode), "processor-c");
  s.Engine.PerformanceMode = true;
  s.Engine.STTModel = "processor-d";
  EXPECT_EQ(stt::EffectiveProcessorID(s.Engine.STTModel, s.Engine.PerformanceMode), "processor-a");
  EXPECT_EQ(assetPreferencesFromSettings(&s), (assets::Preferences{false, false, "processor-a"}));
  s.Version = 0;
  EXPECT_EQ(assetPreferencesFromSettings(&s), (assets::Preferences{true, true, "processor-a"}));
  s.Voice.VoiceID = " amy ";
  EXPECT_EQ(protectedAssetIDs(&s, {" v1 ", ""}),
            (std::set<std::string>{"voice:v1", "voice:amy", "stt:processor-a", "voice:piper-amy-medium"}));
}

// Catalogue voices that share one model are protected through that model's asset, so removing
// it while a profile speaks with any of them is refused.
TEST(ModelAssetSettingsTest, ACatalogueVoiceIsProtectedThroughTheAssetThatProvidesIt) {
  const tts::Voice* shared = nullptr;
  for (const tts::Voice& v : tts::BuiltInVoices()) {
    if (!v.AssetID.empty() && v.AssetID != "voice:" + v.ID) shared = &v;
  }
  ASSERT_NE(shared, nullptr) << "the catalogue has no voice of a shared model";
  EXPECT_EQ(modelAssetIDForVoice(shared->ID), shared->AssetID);
  EXPECT_EQ(modelAssetIDForVoice("not-in-the-catalogue"), "voice:not-in-the-catalogue");
  const std::set<std::string> kept = protectedAssetIDs(nullptr, {shared->ID});
  EXPECT_TRUE(kept.contains(shared->AssetID));
  EXPECT_FALSE(kept.contains("voice:" + shared->ID));
}

}  // namespace
}  // namespace ombrel::app

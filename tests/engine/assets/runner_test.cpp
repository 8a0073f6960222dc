// The job runner's start and hand-over rules, over a downloader of the test's own that holds a
// transfer until its context ends or the test lets it finish.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <set>
#include <thread>

#include "engine/assets/asset_fixtures.h"
#include "engine/assets/service.h"

namespace ombrel::assets {
namespace {

namespace fs = std::filesystem;

// Writes each file at once, except that a download of a held asset waits for its context.
class HoldingDownloader final : public Downloader {
 public:
  base::Result<DownloadResult> Download(const base::Context& ctx, const FileDownload& file) override {
    {
      std::unique_lock lk(mu);
      started.push_back(file.AssetID);
      paths.push_back(std::filesystem::path(file.Path).filename().string());
      cv.notify_all();
    }
    if (failing.erase(file.Path) > 0) return std::unexpected(base::Error::New("connection reset"));
    if (file.AssetID == held) {
      while (!let_go && !ctx.WaitFor(std::chrono::milliseconds(5))) {
      }
      if (!let_go) return std::unexpected(ctx.Err());
    }
    testing::Put(file.Path, "bytes of " + file.AssetID);
    return DownloadResult{file.Path};
  }
  std::vector<std::string> paths;
  void WaitStarted(const std::string& id) {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return std::find(started.begin(), started.end(), id) != started.end(); });
  }

  std::string held;
  std::atomic<bool> let_go = false;  // the held download completes after all
  std::set<std::string> failing;  // paths whose next download fails
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> started;
};

ManifestAsset Voice(const std::string& name) {
  ManifestAsset a;
  a.ID = "voice:" + name;
  a.Kind = "voice";
  a.Revision = 1;
  a.Files = {{"model", "https://example.invalid/" + name, "", 0, name + ".onnx"}};
  a.Recipe = {"raw-files", "", "tts/" + name, "", {}};
  return a;
}

class RunnerTest : public ::testing::Test {
 protected:
  ombrel::testing::TempDir dir;
  std::shared_ptr<HoldingDownloader> downloader = std::make_shared<HoldingDownloader>();
  std::unique_ptr<Service> service;

  void SetUp() override { service = std::make_unique<Service>(Config()); }
  ServiceConfig Config() {
    ServiceConfig cfg;
    cfg.downloader = downloader;
    cfg.manifest = Manifest{1, "", 0, {Voice("x"), Voice("y")}};
    cfg.user_models_dir = dir / "models";
    cfg.staging_dir = dir / "assets" / "staging";
    return cfg;
  }
  std::string Status(const std::string& id) { return service->Snapshot().State.Assets[id].Status; }
  // A hand-over runs in a task of its own.
  void WaitForStatus(const std::string& id, const std::string& status) {
    for (int i = 0; i < 500 && Status(id) != status; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::vector<std::string> Started() {
    std::lock_guard lk(downloader->mu);
    return downloader->started;
  }
};

TEST_F(RunnerTest, AStartWithAnEndedContextReturnsItsReasonAndIsNotRemembered) {
  base::CancelableContext c = base::WithCancel(base::Context::Background());
  c.cancel();
  ASSERT_FALSE(service->Install("voice:x"));
  EXPECT_TRUE(base::Is(service->Start(c.ctx), base::ContextCanceled()));
  EXPECT_TRUE(downloader->started.empty());
  EXPECT_EQ(Status("voice:x"), "queued");
}

// The running loop's context ends while a second start waits: the running transfer stops and
// its entry stays "downloading"; a new task takes the next queued job under the second start.
TEST_F(RunnerTest, AStartWhileALoopRunsIsRememberedAndTakesOverWhenTheLoopsContextEnds) {
  downloader->held = "voice:x";
  ASSERT_FALSE(service->Install("voice:x"));
  ASSERT_FALSE(service->Install("voice:y"));
  base::CancelableContext first = base::WithCancel(base::Context::Background());
  base::Error first_result;
  std::thread loop([&] { first_result = service->Start(first.ctx); });
  downloader->WaitStarted("voice:x");

  base::CancelableContext second = base::WithCancel(base::Context::Background());
  for (int i = 0; i < 3; i++) EXPECT_FALSE(service->Start(second.ctx)) << "returns at once, remembered";
  first.cancel();
  loop.join();
  EXPECT_TRUE(base::Is(first_result, base::ContextCanceled())) << first_result.Message();
  downloader->WaitStarted("voice:y");
  for (int i = 0; i < 500 && Status("voice:y") != "downloaded"; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(Status("voice:y"), "downloaded");
  EXPECT_EQ(Status("voice:x"), "downloading") << "the interrupted entry waits for the next refresh";
  EXPECT_EQ(ombrel::testing::ReadFile(dir / "models/tts/y/y.onnx"), "bytes of voice:y");
  std::lock_guard lk(downloader->mu);
  EXPECT_EQ(downloader->started, (std::vector<std::string>{"voice:x", "voice:y"})) << "one hand-over, not three";
}

// Files that arrived whole but do not unpack: the entry's error says the install failed, not
// the transfer, and nothing is installed.
TEST_F(RunnerTest, AnArchiveThatDoesNotUnpackIsRecordedAsAFailedInstall) {
  ManifestAsset packed = Voice("p");
  packed.Files = {{"model", "https://example.invalid/p", "", 0, "p.tar.bz2"}};
  packed.Recipe.Type = std::string(kRecipeArchive);
  ServiceConfig cfg = Config();
  cfg.manifest = Manifest{1, "", 0, {packed}};
  service = std::make_unique<Service>(std::move(cfg));
  ASSERT_FALSE(service->Install("voice:p"));
  ASSERT_FALSE(service->Start(base::Context::Background()));
  const AssetState failed = service->Snapshot().State.Assets["voice:p"];
  EXPECT_EQ(failed.Status, "errored");
  EXPECT_TRUE(failed.Error.starts_with("install downloaded files: read archive: ")) << failed.Error;
  EXPECT_FALSE(fs::exists(dir / "models/tts/p"));
}

// The second of three files fails: the entry is "errored" with the download's text, the third
// file is never asked for, nothing is installed; a retry runs the whole job again and installs.
TEST_F(RunnerTest, TheSecondOfThreeFilesFailingIsRecordedAndARetryInstalls) {
  ManifestAsset three = Voice("z");
  three.Files = {{"a", "https://example.invalid/a", "", 0, "a.onnx"},
                 {"b", "https://example.invalid/b", "", 0, "b.onnx"},
                 {"c", "https://example.invalid/c", "", 0, "c.onnx"}};
  ServiceConfig cfg;
  cfg.downloader = downloader;
  cfg.manifest = Manifest{1, "", 0, {three}};
  cfg.user_models_dir = dir / "models";
  cfg.staging_dir = dir / "assets" / "staging";
  service = std::make_unique<Service>(std::move(cfg));
  downloader->failing.insert((dir / "assets/staging/voice_z/revision-1/b.onnx").string());
  ASSERT_FALSE(service->Install("voice:z"));
  ASSERT_FALSE(service->Start(base::Context::Background()));
  const AssetState failed = service->Snapshot().State.Assets["voice:z"];
  EXPECT_EQ(failed.Status, "errored");
  EXPECT_EQ(failed.Error, "connection reset");
  EXPECT_FALSE(fs::exists(dir / "models/tts/z"));
  {
    std::lock_guard lk(downloader->mu);
    EXPECT_EQ(downloader->paths, (std::vector<std::string>{"a.onnx", "b.onnx"}));
  }
  ASSERT_FALSE(service->Retry("voice:z"));
  EXPECT_EQ(service->Snapshot().State.Assets["voice:z"].Error, "") << "a retry clears the failure";
  ASSERT_FALSE(service->Start(base::Context::Background()));
  EXPECT_EQ(Status("voice:z"), "downloaded");
  EXPECT_EQ(ombrel::testing::ReadFile(dir / "models/tts/z/c.onnx"), "bytes of voice:z");
  std::lock_guard lk(downloader->mu);
  EXPECT_EQ(downloader->paths, (std::vector<std::string>{"a.onnx", "b.onnx", "a.onnx", "b.onnx", "c.onnx"}));
}

// Downloads refused at an observation: a start remembered while downloads were permitted, but
// observed before that refusal, is outdated and does not take the loop over, and neither does one
// that saw them refused; the next start that sees them permitted runs the queue.
TEST_F(RunnerTest, ARefusalDropsStartsThatSawPermissionBeforeIt) {
  std::mutex answers_mu;
  std::vector<bool> answers = {true, true, false, false, true};  // by observation, from 1
  size_t observed = 0;
  ServiceConfig cfg;
  cfg.downloader = downloader;
  cfg.manifest = Manifest{1, "", 0, {Voice("x"), Voice("y")}};
  cfg.user_models_dir = dir / "models";
  cfg.staging_dir = dir / "assets" / "staging";
  cfg.download_permission = [&] {
    std::lock_guard lk(answers_mu);
    const size_t n = observed++;
    return n < answers.size() ? bool(answers[n]) : true;
  };
  service = std::make_unique<Service>(std::move(cfg));
  downloader->held = "voice:x";
  ASSERT_FALSE(service->Install("voice:x"));
  ASSERT_FALSE(service->Install("voice:y"));
  std::thread loop([&] { EXPECT_FALSE(service->Start(base::Context::Background())); });  // observation 1
  downloader->WaitStarted("voice:x");
  base::CancelableContext permitted = base::WithCancel(base::Context::Background());
  base::CancelableContext refused = base::WithCancel(base::Context::Background());
  EXPECT_FALSE(service->Start(permitted.ctx));  // observation 2: remembered as permitted
  EXPECT_FALSE(service->Start(refused.ctx));    // observation 3: remembered as refused
  downloader->let_go = true;
  loop.join();  // the loop's next observation, 4, refuses
  EXPECT_EQ(Status("voice:x"), "downloaded");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(Status("voice:y"), "queued") << "an outdated start took the loop over";
  {
    std::lock_guard lk(downloader->mu);
    EXPECT_EQ(downloader->started, std::vector<std::string>{"voice:x"});
  }
  ASSERT_FALSE(service->Start(base::Context::Background()));  // observation 5: permitted
  EXPECT_EQ(Status("voice:y"), "downloaded");
  std::lock_guard lk(answers_mu);
  EXPECT_EQ(observed, 6u) << "one observation per start and per loop turn";
}

// Three starts with one context land after the loop saw downloads refused and before it ended:
// they are one pending start, and it keeps the highest observation at which one of them saw
// downloads permitted, whatever the calls after it saw, so it takes the loop over.
TEST_F(RunnerTest, OfThreeStartsWithOneContextTheHighestPermittedObservationIsKept) {
  std::mutex answers_mu;
  // By observation, from 1: the loop takes voice:x, then sees a refusal; then the three starts.
  const std::vector<bool> answers = {true, false, false, true, false};
  size_t observed = 0;
  ServiceConfig cfg = Config();
  cfg.download_permission = [&] {
    std::lock_guard lk(answers_mu);
    const size_t n = observed++;
    return n < answers.size() ? bool(answers[n]) : true;
  };
  base::CancelableContext late = base::WithCancel(base::Context::Background());
  int ends = 0;
  cfg.before_loop_end = [&] {
    if (ends++ > 0) return;
    for (int i = 0; i < 3; i++) {
      EXPECT_FALSE(service->Start(late.ctx)) << "remembered, the loop still runs";
    }
  };
  service = std::make_unique<Service>(std::move(cfg));
  ASSERT_FALSE(service->Install("voice:x"));
  ASSERT_FALSE(service->Install("voice:y"));
  EXPECT_FALSE(service->Start(base::Context::Background())) << "a refusal is no failure";
  EXPECT_EQ(Status("voice:x"), "downloaded");
  WaitForStatus("voice:y", "downloaded");
  EXPECT_EQ(Status("voice:y"), "downloaded") << "the start that saw permission after the refusal was dropped";
  EXPECT_EQ(Started(), (std::vector<std::string>{"voice:x", "voice:y"}));
}

// The queue ran empty, and an install adds a job before the loop has ended: the end is refused
// and the new job runs in the same loop, with no other start.
TEST_F(RunnerTest, AnInstallArrivingAsTheQueueRunsEmptyRunsInTheSameLoop) {
  ServiceConfig cfg = Config();
  int ends = 0;
  cfg.before_loop_end = [&] {
    if (ends++ == 0) {
      EXPECT_FALSE(service->Install("voice:y"));
    }
  };
  service = std::make_unique<Service>(std::move(cfg));
  ASSERT_FALSE(service->Install("voice:x"));
  ASSERT_FALSE(service->Start(base::Context::Background()));
  EXPECT_EQ(Status("voice:y"), "downloaded") << "the job that arrived was left for another start";
  EXPECT_EQ(ends, 2) << "the first end was refused, the second accepted";
  EXPECT_EQ(Started(), (std::vector<std::string>{"voice:x", "voice:y"}));
}

class SwitchableManifest : public ManifestClient {
 public:
  base::Result<Manifest> FetchAssetManifest(const base::Context&) override {
    std::lock_guard lk(mu);
    return manifest;
  }
  std::mutex mu;
  Manifest manifest;
};

// A refresh that changes the revision of the asset being downloaded supersedes the job: the old
// revision is never installed, the entry keeps "downloading", and the next refresh queues the new
// revision, which then installs.
TEST_F(RunnerTest, ARevisionChangedMidDownloadIsNeverInstalled) {
  auto client = std::make_shared<SwitchableManifest>();
  client->manifest = Manifest{1, "", 0, {Voice("x")}};
  ServiceConfig cfg;
  cfg.downloader = downloader;
  cfg.manifest_client = client;
  cfg.user_models_dir = dir / "models";
  cfg.staging_dir = dir / "assets" / "staging";
  service = std::make_unique<Service>(std::move(cfg));
  ASSERT_FALSE(service->Refresh(base::Context::Background()));
  ASSERT_FALSE(service->Install("voice:x"));
  downloader->held = "voice:x";
  base::Error ended;
  std::thread loop([&] { ended = service->Start(base::Context::Background()); });
  downloader->WaitStarted("voice:x");
  {
    std::lock_guard lk(client->mu);
    client->manifest.Assets[0].Revision = 2;
    client->manifest.Assets[0].Files[0].TargetPath = "x2.onnx";
  }
  ASSERT_FALSE(service->Refresh(base::Context::Background()));
  downloader->let_go = true;
  loop.join();
  EXPECT_FALSE(fs::exists(dir / "models/tts/x")) << "the old revision was installed";
  EXPECT_EQ(Status("voice:x"), "downloading");
  EXPECT_TRUE(base::Is(ended, base::ContextCanceled())) << "superseded, with nothing left to run";
  ASSERT_FALSE(service->Refresh(base::Context::Background()));
  ASSERT_FALSE(service->Start(base::Context::Background()));
  EXPECT_EQ(Status("voice:x"), "downloaded");
  EXPECT_EQ(service->Snapshot().State.Assets["voice:x"].Revision, 2);
  EXPECT_TRUE(fs::exists(dir / "models/tts/x/x2.onnx"));
}

}  // namespace
}  // namespace ombrel::assets

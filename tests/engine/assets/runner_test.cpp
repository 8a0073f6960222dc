// The job runner's start and hand-over rules, over a downloader of the test's own that holds a
// transfer until its context ends or the test lets it finish.
#include <gtest/gtest.h>

#include <condition_variable>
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
      cv.notify_all();
    }
    if (file.AssetID == held) {
      while (!ctx.WaitFor(std::chrono::milliseconds(5))) {
      }
      return std::unexpected(ctx.Err());
    }
    testing::Put(file.Path, "bytes of " + file.AssetID);
    return DownloadResult{file.Path};
  }
  void WaitStarted(const std::string& id) {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return std::find(started.begin(), started.end(), id) != started.end(); });
  }

  std::string held;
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

  void SetUp() override {
    ServiceConfig cfg;
    cfg.downloader = downloader;
    cfg.manifest = Manifest{1, "", 0, {Voice("x"), Voice("y")}};
    cfg.user_models_dir = dir / "models";
    cfg.staging_dir = dir / "assets" / "staging";
    service = std::make_unique<Service>(std::move(cfg));
  }
  std::string Status(const std::string& id) { return service->Snapshot().State.Assets[id].Status; }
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

}  // namespace
}  // namespace ombrel::assets

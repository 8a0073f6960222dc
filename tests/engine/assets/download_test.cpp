// The verified, resumable download against a loopback server that answers ranged requests.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <thread>

#include "base/time/fake_clock.h"
#include "engine/assets/asset_fixtures.h"
#include "engine/assets/downloader.h"
#include "engine/assets/file_transfer.h"

namespace ombrel::assets {
namespace {

namespace fs = std::filesystem;
using testing::FileServer;

std::string Bytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return s;
}

class DownloadTest : public ::testing::Test {
 protected:
  ombrel::testing::TempDir dir;
  FileServer server;
  std::vector<DownloadProgress> progress;
  std::mutex mu;
  std::unique_ptr<ResumableDownloader> downloader = NewResumableDownloader([this](const DownloadProgress& p) {
    std::lock_guard lk(mu);
    progress.push_back(p);
  });
  FileDownload File(const std::string& name, const std::string& bytes) {
    server.Put("/" + name, bytes);
    return {"voice:x", server.URL("/" + name), (dir / "stage" / name).string(), testing::HexSha256(bytes),
            static_cast<int64_t>(bytes.size()), ""};
  }
};

// While a transfer runs, progress comes at each tick of a 250 ms ticker, not with every block
// received, and once more at its end with the whole size. The ticker runs on a fake clock, so
// the cadence is the clock's, not the machine's.
TEST_F(DownloadTest, ProgressComesEvery250MsAndOnceAtTheEnd) {
  const std::string body = Bytes(200000);
  FileDownload f = File("m.bin", body);
  base::FakeClock clock;
  std::condition_variable reported;
  auto ticked = NewResumableDownloader(
      [&](const DownloadProgress& p) {
        std::lock_guard lk(mu);
        progress.push_back(p);
        reported.notify_all();
      },
      clock);
  auto reports_reach = [&](size_t n) {
    std::unique_lock lk(mu);
    return reported.wait_for(lk, std::chrono::seconds(20), [&] { return progress.size() >= n; });
  };
  server.HoldAt(100000);
  base::Result<DownloadResult> result = std::unexpected(base::Error::New("not run"));
  std::thread download([&] { result = ticked->Download(base::Context::Background(), f); });
  auto give_up = [&](const std::string& why) {
    server.Release();
    download.join();
    FAIL() << why;
  };
  server.WaitHeld();
  if (!clock.BlockUntilWaiters(1, std::chrono::seconds(20))) return give_up("the download has no ticker");
  for (size_t tick = 1; tick <= 3; tick++) {
    clock.Advance(std::chrono::milliseconds(249));  // not yet due
    clock.Advance(std::chrono::milliseconds(1));
    if (!reports_reach(tick)) return give_up("no report at tick " + std::to_string(tick));
  }
  clock.Advance(std::chrono::milliseconds(249));
  server.Release();
  download.join();
  ASSERT_TRUE(result) << result.error().Message();
  std::lock_guard lk(mu);
  ASSERT_EQ(progress.size(), 4u) << "one report per tick and one at the end, none per block received";
  for (size_t i = 0; i < 3; i++) {
    EXPECT_EQ(progress[i].BytesTotal, static_cast<int64_t>(body.size()));
    EXPECT_LT(progress[i].Progress, 1) << "report " << i << " came while the transfer was held halfway";
  }
  EXPECT_EQ(progress.back().BytesComplete, static_cast<int64_t>(body.size()));
  EXPECT_EQ(progress.back().Progress, 1);
}

TEST_F(DownloadTest, CancelledHalfwayResumesWithRangeAndVerifies) {
  const std::string body = Bytes(3 << 20);
  FileDownload f = File("model.tar.bz2", body);
  server.HoldAt(body.size() / 2);
  base::CancelableContext c = base::WithCancel(base::Context::Background());
  std::thread cancel([&] {
    server.WaitHeld();
    c.cancel();
  });
  auto first = downloader->Download(c.ctx, f);
  cancel.join();
  ASSERT_FALSE(first);
  EXPECT_TRUE(base::Is(first.error(), base::ContextCanceled())) << first.error().Message();
  const auto partial = fs::file_size(f.Path);
  ASSERT_GT(partial, 0u);
  ASSERT_LT(partial, body.size());
  server.Release();

  auto second = downloader->Download(base::Context::Background(), f);
  ASSERT_TRUE(second) << second.error().Message();
  EXPECT_TRUE(ombrel::testing::ReadFile(f.Path) == body);
  const std::vector<std::string> ranges = server.Ranges();
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[0], "");
  EXPECT_EQ(ranges[1], "bytes=" + std::to_string(partial) + "-");
  std::lock_guard lk(mu);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().Progress, 1);
  EXPECT_EQ(progress.back().BytesComplete, static_cast<int64_t>(body.size()));
  EXPECT_EQ(progress.back().BytesTotal, static_cast<int64_t>(body.size()));
}

TEST_F(DownloadTest, AWrongByteFailsVerificationAndLeavesNoFile) {
  std::string body = Bytes(10000);
  FileDownload f = File("m.onnx", body);
  body[5000] ^= 1;
  server.Put("/m.onnx", body);
  auto r = downloader->Download(base::Context::Background(), f);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "sha256 mismatch for m.onnx");
  EXPECT_FALSE(fs::exists(f.Path));
}

TEST_F(DownloadTest, ACompleteFileIsNotFetchedAgainAndAnUpperCaseDigestMatches) {
  const std::string body = Bytes(5000);
  FileDownload f = File("t.txt", body);
  testing::Put(f.Path, body);
  for (char& ch : f.SHA256) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  ASSERT_TRUE(downloader->Download(base::Context::Background(), f));
  EXPECT_TRUE(server.Ranges().empty());
}

TEST_F(DownloadTest, RefusesUnverifiedFilesAndUnsafeURLsBeforeFetching) {
  FileDownload unverified = File("u.bin", "abc");
  unverified.SHA256 = "";
  auto r = downloader->Download(base::Context::Background(), unverified);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "missing sha256 for u.bin");

  for (const std::string url : {"file:///etc/passwd", "http://example.com/u.bin", "ftp://127.0.0.1/u.bin"}) {
    SCOPED_TRACE(url);
    FileDownload f = File("u.bin", "abc");
    f.URL = url;
    auto refused = downloader->Download(base::Context::Background(), f);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().Message().starts_with(url.starts_with("http:") ? "refusing to download over plain http" : "unsupported download URL scheme")) << refused.error().Message();
  }
  EXPECT_TRUE(server.Ranges().empty());
  EXPECT_FALSE(fs::exists(dir / "stage" / "u.bin"));
}

// A server that misbehaves: one path keeps sending past any size, another answers every range
// with a part that starts at 0.
class HostileServer {
 public:
  explicit HostileServer(std::string body) : body_(std::move(body)) {
    svr_.Get("/endless", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
        const std::string block(64 * 1024, 'x');
        return sink.write(block.data(), block.size());
      });
    });
    svr_.Get("/wrong-range", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lk(mu_);
        ranges_.push_back(req.get_header_value("Range"));
      }
      if (req.has_header("Range")) {
        res.status = 206;
        res.set_header("Content-Range", "bytes 0-" + std::to_string(body_.size() - 1) + "/" + std::to_string(body_.size()));
      }
      res.body = body_;
      res.set_header("Content-Type", "application/octet-stream");
    });
    port_ = svr_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
    while (!svr_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~HostileServer() {
    svr_.stop();
    thread_.join();
  }
  std::string URL(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::vector<std::string> Ranges() {
    std::lock_guard lk(mu_);
    return ranges_;
  }

 private:
  std::string body_;
  httplib::Server svr_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> ranges_;
};

TEST_F(DownloadTest, AServerThatKeepsSendingStopsAtTheDeclaredSize) {
  HostileServer hostile("");
  FileDownload f{"voice:x", hostile.URL("/endless"), (dir / "stage" / "big.bin").string(), std::string(64, 'a'), 100000, ""};
  auto r = downloader->Download(base::Context::Background(), f);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().ends_with("download failed: the server sent more than 100000 bytes"))
      << r.error().Message();
  EXPECT_LE(fs::file_size(f.Path), 100000u);
}

TEST_F(DownloadTest, ARangeAnsweredFromTheWrongStartDropsThePartialAndStartsOver) {
  const std::string body = Bytes(20000);
  HostileServer hostile(body);
  FileDownload f{"voice:x", hostile.URL("/wrong-range"), (dir / "stage" / "m.bin").string(), testing::HexSha256(body),
                 static_cast<int64_t>(body.size()), ""};
  testing::Put(f.Path, body.substr(0, 5000));
  auto r = downloader->Download(base::Context::Background(), f);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_TRUE(ombrel::testing::ReadFile(f.Path) == body);
  const std::vector<std::string> ranges = hostile.Ranges();
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[0], "bytes=5000-");
  EXPECT_EQ(ranges[1], "") << "the second request starts from nothing";
}

// A redirect is followed to its target (absolute, from the root or beside the last segment), the
// partial's range going along; a loop, a chain too long, or a hop to plain http off loopback or
// to another scheme ends the download.
TEST_F(DownloadTest, RedirectsAreFollowedWithinTheirBoundAndTheAddressRule) {
  const std::string body = Bytes(20000);
  FileDownload f = File("files/m.bin", body);
  server.Redirect("/start", server.URL("/hop"));
  server.Redirect("/hop", "/files/next");
  server.Redirect("/files/next", "m.bin");
  f.URL = server.URL("/start");
  testing::Put(f.Path, body.substr(0, 5000));
  auto r = downloader->Download(base::Context::Background(), f);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_TRUE(ombrel::testing::ReadFile(f.Path) == body);
  EXPECT_EQ(server.Ranges(), std::vector<std::string>(4, "bytes=5000-"));

  server.Redirect("/loop-a", "/loop-b");
  server.Redirect("/loop-b", "/loop-a");
  for (int i = 0; i < kMaxDownloadRedirects + 1; i++) {
    server.Redirect("/chain" + std::to_string(i), "/chain" + std::to_string(i + 1));
  }
  server.Put("/chain" + std::to_string(kMaxDownloadRedirects + 1), body);
  server.Redirect("/plain", "http://downloads.example.com/m.bin");
  server.Redirect("/ftp", "ftp://127.0.0.1/m.bin");
  const struct {
    std::string path, error;
  } refused[] = {
      {"/loop-a", "download failed: redirect loop at \"" + server.URL("/loop-a") + "\""},
      {"/chain0", "download failed: stopped after 5 redirects"},
      {"/plain", "download failed: redirect: refusing to download over plain http from \"downloads.example.com\""},
      {"/ftp", "download failed: redirect: unsupported download URL scheme \"ftp\""},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.path);
    FileDownload g{"voice:x", server.URL(c.path), (dir / "stage" / "r.bin").string(), testing::HexSha256(body),
                   static_cast<int64_t>(body.size()), ""};
    auto got = downloader->Download(base::Context::Background(), g);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), c.error);
    EXPECT_FALSE(fs::exists(g.Path) && fs::file_size(g.Path) > 0) << "nothing of a redirect is kept";
  }
}

TEST_F(DownloadTest, ALinkPlantedInStagingIsNeverWrittenThrough) {
  const std::string body = Bytes(5000);
  FileDownload f = File("m.bin", body);
  testing::Put(dir / "victim.txt", "keep");
  fs::create_directories(fs::path(f.Path).parent_path());
  fs::create_symlink(dir / "victim.txt", f.Path);
  EXPECT_FALSE(downloader->Download(base::Context::Background(), f));
  EXPECT_EQ(ombrel::testing::ReadFile(dir / "victim.txt"), "keep");
}

// Below its root, a download enters no folder through a link, wherever on the way one was
// planted, and makes the folders that are missing.
TEST_F(DownloadTest, ALinkAnywhereBelowTheStagingRootIsNeverWrittenThrough) {
  const std::string body = Bytes(5000);
  const fs::path root = dir / "staging";
  fs::create_directories(dir / "victim");
  fs::create_directories(root / "voice_y");
  fs::create_symlink(dir / "victim", root / "voice_x");
  fs::create_symlink(dir / "victim", root / "voice_y" / "revision-1");
  for (const std::string via : {"voice_x/revision-1/m.bin", "voice_y/revision-1/m.bin", "voice_x/m.bin"}) {
    FileDownload f = File("m.bin", body);
    f.Root = root.string();
    f.Path = (root / via).string();
    auto r = downloader->Download(base::Context::Background(), f);
    ASSERT_FALSE(r) << via;
    EXPECT_NE(r.error().Message().find("a link on the way"), std::string::npos) << r.error().Message();
  }
  EXPECT_TRUE(fs::is_empty(dir / "victim")) << "a download wrote through a link";

  FileDownload fresh = File("m.bin", body);
  fresh.Root = root.string();
  fresh.Path = (root / "voice_z" / "revision-1" / "sub" / "m.bin").string();
  ASSERT_TRUE(downloader->Download(base::Context::Background(), fresh));
  EXPECT_EQ(ombrel::testing::ReadFile(fresh.Path), body);
}

TEST(VerifySHA256, DecodeErrorAndMismatch) {
  ombrel::testing::TempDir dir;
  testing::Put(dir / "f", "abc");
  EXPECT_TRUE(verifySHA256(dir / "f", "zz").Message().starts_with("decode sha256: "));
  EXPECT_EQ(verifySHA256(dir / "f", std::string(64, '0')).Message(), "sha256 mismatch for f");
  EXPECT_FALSE(verifySHA256(dir / "f", testing::HexSha256("abc")));
}

}  // namespace
}  // namespace ombrel::assets

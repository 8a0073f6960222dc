// The verified, resumable download against a loopback server that answers ranged requests.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "engine/assets/asset_fixtures.h"
#include "engine/assets/downloader.h"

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
            static_cast<int64_t>(bytes.size())};
  }
};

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

TEST(VerifySHA256, DecodeErrorAndMismatch) {
  ombrel::testing::TempDir dir;
  testing::Put(dir / "f", "abc");
  EXPECT_TRUE(verifySHA256(dir / "f", "zz").Message().starts_with("decode sha256: "));
  EXPECT_EQ(verifySHA256(dir / "f", std::string(64, '0')).Message(), "sha256 mismatch for f");
  EXPECT_FALSE(verifySHA256(dir / "f", testing::HexSha256("abc")));
}

}  // namespace
}  // namespace ombrel::assets

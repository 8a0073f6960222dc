#include "update/release/release_checker.h"

#include <httplib.h>

#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/crypto/sha256.h"
#include "testing/test_support.h"

namespace ombrel::update {
namespace {

namespace fs = std::filesystem;
using base::Context;

// The product API on loopback: the manifest, an installer, and redirect chains.
class FakeReleaseServer {
 public:
  FakeReleaseServer() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~FakeReleaseServer() {
    server_.stop();
    thread_.join();
  }
  std::string Url(std::string_view path = "") const {
    return fmt::format("http://127.0.0.1:{}{}", port_, path);
  }
  httplib::Server& server() { return server_; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

class ReleaseCheckerTest : public ::testing::Test {
 protected:
  ReleaseCheckerTest() {
    srv_.server().Get("/v1/download/latest", [this](const httplib::Request& req, httplib::Response& res) {
      seen_version_ = req.get_header_value("X-App-Version");
      res.set_content(manifest_, "application/json");
    });
    srv_.server().Get("/v1/download/file", [this](const httplib::Request& req, httplib::Response& res) {
      seen_version_ = req.get_header_value("X-App-Version");
      if (!req.has_param("source") || req.get_param_value("source") != "client") res.status = 400;
      else if (chunked_) {
        res.set_chunked_content_provider("application/octet-stream",
                                         [this](size_t, httplib::DataSink& sink) {
                                           sink.write(body_.data(), body_.size());
                                           sink.done();
                                           return true;
                                         });
      } else {
        res.set_content(body_, "application/octet-stream");
      }
    });
    srv_.server().Get(R"(/hop/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      const int n = std::stoi(req.matches[1]);
      res.status = 302;
      res.set_header("Location", n >= hops_ ? "/v1/download/latest" : fmt::format("/hop/{}", n + 1));
    });
  }

  std::string Manifest(int64_t size, const std::string& body) {
    return nlohmann::json{{"available", true},
                          {"manifestVersion", 1},
                          {"version", "1.5.0"},
                          {"platforms",
                           {{"windows-amd64",
                             {{"downloadRoute", "/v1/download/file?source=web"},
                              {"checksum", "sha256:" + base::Sha256Hex(body)},
                              {"size", size}}}}}}
        .dump();
  }
  R2UpdateChecker Checker(std::string version = "1.4.0") {
    return R2UpdateChecker(version, R2Config{srv_.Url(), ""}, "https://api.invalid");
  }
  std::vector<std::string> Entries() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(tmp_.path())) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

  FakeReleaseServer srv_;
  std::string manifest_;
  std::string body_ = std::string(100000, 'x');
  bool chunked_ = false;
  int hops_ = 0;
  std::string seen_version_;
  testing::TempDir tmp_;
};

TEST_F(ReleaseCheckerTest, LatestSendsTheVersionOnlyToTheApiAndDownloadsTheInstaller) {
  manifest_ = Manifest(int64_t(body_.size()), body_);
  auto info = Checker().Latest(Context::Background());
  ASSERT_TRUE(info) << info.error().Message();
  ASSERT_TRUE(*info);
  EXPECT_EQ(seen_version_, "1.4.0");
  EXPECT_EQ((*info)->DownloadURL, srv_.Url("/v1/download/file?source=client"));

  std::vector<int64_t> progress;
  const fs::path dest = tmp_ / "Ombrel-Setup.exe";
  ASSERT_FALSE(Checker().DownloadWithProgress(Context::Background(), &**info, dest,
                                              [&](const DownloadProgress& p) {
                                                progress.push_back(p.Downloaded);
                                                EXPECT_EQ(p.Total, int64_t(body_.size()));
                                              }));
  EXPECT_EQ(testing::ReadFile(dest), body_);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), int64_t(body_.size()));
  EXPECT_EQ(Entries(), std::vector<std::string>{"Ombrel-Setup.exe"});

  seen_version_ = "unset";
  ASSERT_TRUE(Checker("").Latest(Context::Background()));
  EXPECT_EQ(seen_version_, "");
  // Another origin than the configured API never gets the header.
  R2UpdateChecker other("1.4.0", R2Config{"https://api.invalid", ""}, "https://api.invalid");
  UpdateInfo direct = **info;
  seen_version_ = "unset";
  ASSERT_FALSE(other.DownloadWithProgress(Context::Background(), &direct, tmp_ / "b.exe", nullptr));
  EXPECT_EQ(seen_version_, "");
}

TEST_F(ReleaseCheckerTest, ABodyOneByteLongerFailsAfterThatByteAndLeavesNothingBehind) {
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "no declared length" : "declared length");
    chunked_ = chunked;
    const int64_t n = int64_t(body_.size()) - 1;
    UpdateInfo info{"1.5.0", "", srv_.Url("/v1/download/file?source=client"),
                    base::Sha256Hex(body_.substr(0, size_t(n))), n, ""};
    testing::WriteFile(tmp_ / "dest.exe", "old");
    const base::Error e = Checker().DownloadWithProgress(Context::Background(), &info, tmp_ / "dest.exe", nullptr);
    EXPECT_EQ(e.Message(), chunked ? fmt::format("size mismatch: expected {} bytes, got {}", n, n + 1)
                                   : fmt::format("installer Content-Length mismatch: expected {} "
                                                 "bytes, got {}", n, n + 1));
    EXPECT_EQ(testing::ReadFile(tmp_ / "dest.exe"), "old");
    EXPECT_EQ(Entries(), std::vector<std::string>{"dest.exe"});
  }
  UpdateInfo wrong{"1.5.0", "", srv_.Url("/v1/download/file?source=client"), std::string(64, '0'),
                   int64_t(body_.size()), ""};
  EXPECT_EQ(Checker().DownloadWithProgress(Context::Background(), &wrong, tmp_ / "dest.exe", nullptr).Message(),
            fmt::format("checksum mismatch: expected {}, got {}", std::string(64, '0'), base::Sha256Hex(body_)));
  EXPECT_EQ(testing::ReadFile(tmp_ / "dest.exe"), "old");
  EXPECT_EQ(Entries(), std::vector<std::string>{"dest.exe"});
}

TEST_F(ReleaseCheckerTest, RedirectsStopAtTenRequestsAndMustStayOnHttpsOrLoopback) {
  manifest_ = Manifest(10, std::string(10, 'x'));
  // A chain of 9 redirects (10 requests) is followed; one more is refused.
  hops_ = 8;
  R2UpdateChecker start("1.4.0", R2Config{srv_.Url("/start"), ""}, "");
  srv_.server().Get("/start/v1/download/latest", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "/hop/1");
  });
  EXPECT_TRUE(start.Latest(Context::Background()));
  hops_ = 9;
  auto refused = start.Latest(Context::Background());
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().Message().find("stopped after 10 redirects"), std::string::npos)
      << refused.error().Message();

  srv_.server().Get("/plain/v1/download/latest", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "http://releases.invalid/latest");
  });
  R2UpdateChecker plain("1.4.0", R2Config{srv_.Url("/plain"), ""}, "");
  auto insecure = plain.Latest(Context::Background());
  ASSERT_FALSE(insecure);
  EXPECT_EQ(insecure.error().Message(),
            fmt::format("fetch manifest from {}: release URL \"http://releases.invalid/latest\" "
                        "must use https",
                        srv_.Url("/plain/v1/download/latest")));
  R2UpdateChecker plain_api("1.4.0", R2Config{"http://api.invalid", ""}, "");
  EXPECT_NE(plain_api.Latest(Context::Background()).error().Message().find("must use https"),
            std::string::npos);
}

TEST(ReleaseConfig, TheDevelopmentServerIsHonouredOnlyInADevelopmentBuild) {
  const platform::EnvLookup env = [](std::string_view n) -> std::optional<std::string> {
    if (n == "OMBREL_UPDATE_DEV_URL") return std::string("http://127.0.0.1:9999");
    return std::nullopt;
  };
  EXPECT_EQ(releaseConfigFromEnvironment(env, false).PublicURL, "");
  EXPECT_EQ(releaseConfigFromEnvironment(env, false).LocalDevURL, "");
  EXPECT_EQ(releaseConfigFromEnvironment(env, true).LocalDevURL, "http://127.0.0.1:9999");
}

}  // namespace
}  // namespace ombrel::update

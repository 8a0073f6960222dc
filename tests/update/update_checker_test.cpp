#include "update/release/update_checker.h"

#include <gtest/gtest.h>

namespace ombrel::update {
namespace {

// A release source that offers one release (or none) and counts the questions.
class OneRelease final : public StandaloneReleaseSource {
 public:
  std::optional<UpdateInfo> release;
  int asked = 0;
  base::Result<std::optional<UpdateInfo>> Latest(const base::Context&) override {
    ++asked;
    return release;
  }
  base::Error DownloadWithProgress(const base::Context&, const UpdateInfo*, const std::filesystem::path&,
                                   const DownloadProgressFunc&) override {
    return base::Error::New("not used");
  }
  base::Error DownloadDetachedSignature(const base::Context&, const UpdateInfo&,
                                        const std::filesystem::path&) override {
    return base::Error::New("not used");
  }
};

std::string Checked(OneRelease& source, std::string_view installed, std::string_view fallback = "") {
  auto got = checkRelease(source, base::Context::Background(), installed, fallback);
  if (!got) return "error: " + got.error().Message();
  return *got ? "offered " + (*got)->Version : "none";
}

UpdateInfo Release(std::string version, std::string minimum = "") {
  UpdateInfo info;
  info.Version = std::move(version);
  info.MinVersion = std::move(minimum);
  return info;
}

TEST(UpdateChecker, OnlyANewerReleaseWithinTheMinimumIsOffered) {
  struct Case {
    std::string release, minimum, want;
  } cases[] = {
      {"0.46.25", "", "none"},
      {"0.46.24", "", "none"},
      {"v0.47.0", "", "offered v0.47.0"},
      {"0.47.0", "0.46.25", "offered 0.47.0"},
      {"0.47.0-beta.1", "", "offered 0.47.0-beta.1"},
      {"0.46.25-rc.1", "", "none"},
      {"forty-seven", "", "error: parse latest version \"forty-seven\": "},
  };
  for (const Case& c : cases) {
    OneRelease source;
    source.release = Release(c.release, c.minimum);
    EXPECT_TRUE(Checked(source, " 0.46.25 ").starts_with(c.want)) << c.release << ": " << Checked(source, "0.46.25");
  }
  OneRelease none;
  EXPECT_EQ(Checked(none, "0.46.25"), "none");
}

TEST(UpdateChecker, AReleaseWhoseMinimumIsAboveTheInstalledVersionNeedsAReinstall) {
  OneRelease source;
  source.release = Release("0.48.0", "v0.47.0");
  auto got = checkRelease(source, base::Context::Background(), "0.46.25", "");
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), ErrMinimumVersionRequired()));
  const auto* typed = base::As<MinimumVersionRequiredError>(got.error());
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->InstalledVersion, "0.46.25");
  EXPECT_EQ(typed->MinimumVersion, "0.47.0");
  EXPECT_EQ(got.error().Message(),
            "installed Ombrel version is below the release's minimum in-place update version: installed 0.46.25, "
            "required 0.47.0");
  // Still recognised once wrapped by a caller.
  EXPECT_TRUE(base::Is(base::Wrap(got.error(), "check for update"), ErrMinimumVersionRequired()));
}

TEST(UpdateChecker, TheCurrentVersionComesFromTheCallOrTheCheckerAndMustParse) {
  OneRelease source;
  source.release = Release("0.47.0");
  EXPECT_EQ(Checked(source, "  ", ""), "error: current version is empty");
  EXPECT_EQ(source.asked, 0);
  EXPECT_EQ(Checked(source, "", "0.46.25"), "offered 0.47.0");
  EXPECT_EQ(Checked(source, "", "0.47.0"), "none");
  EXPECT_TRUE(Checked(source, "dev", "").starts_with("error: parse current version \"dev\": ")) << Checked(source, "dev");
}

TEST(UpdateChecker, TheSignatureOfAnInstallerSitsBesideItsPath) {
  struct Case {
    std::string url, want;
  } cases[] = {
      {"https://cdn.example/v1/download/file/ombrel-installer?source=client",
       "https://cdn.example/v1/download/file/ombrel-installer.sig?source=client"},
      {"http://127.0.0.1:9/a/b#frag", "http://127.0.0.1:9/a/b.sig#frag"},
      {"https://cdn.example/", "error"},
      {"https://cdn.example?x=/y", "error"},
      {"", "error"},
  };
  for (const Case& c : cases) {
    auto got = detachedSignatureURL(c.url);
    EXPECT_EQ(got ? *got : "error", c.want) << c.url;
  }
}

}  // namespace
}  // namespace ombrel::update

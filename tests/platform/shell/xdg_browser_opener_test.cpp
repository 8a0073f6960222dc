// The xdg-open opener: the address reaches the program as one argument, never through a shell,
// and only web addresses are handed over.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "platform/shell/fake_shell.h"
#include "platform/shell/window_shell.h"
#include "testing/test_support.h"

namespace ombrel::platform {
namespace {

using ::testing::HasSubstr;

// A stand-in xdg-open first on PATH that writes its arguments, one per line, beside itself.
class XdgOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto script = tmp_.path() / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\n"
                             "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/args\"\n"
                             "[ \"$1\" != \"https://fail.example/\" ] || { echo 'no browser' >&2; exit 3; }\n";
    std::filesystem::permissions(script, std::filesystem::perms(0755));
    const char* path = ::getenv("PATH");
    saved_path_ = path ? path : "";
    ::setenv("PATH", (tmp_.path().string() + ":" + saved_path_).c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }
  std::string Args() {
    std::ifstream in(tmp_.path() / "args");
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  ombrel::testing::TempDir tmp_;
  std::string saved_path_;
};

TEST_F(XdgOpenTest, TheAddressIsOneArgumentAndFailuresAreReported) {
  auto opener = XdgBrowserOpener();
  const std::string url = "https://api.example.com/v1/auth/start?state=$(touch%20x);b=1&c=*";
  base::Error opened = opener->OpenURL(base::Context::Background(), url);
  ASSERT_FALSE(opened) << opened.Message();
  EXPECT_EQ(Args(), url + "\n");
  EXPECT_FALSE(std::filesystem::exists(tmp_.path() / "x"));

  base::Error err = opener->OpenURL(base::Context::Background(), "https://fail.example/");
  EXPECT_EQ(err.Message(), "open browser: xdg-open ended with exit code 3: no browser");
}

TEST_F(XdgOpenTest, OnlyWebAddressesAreOpened) {
  std::shared_ptr<BrowserOpener> xdg = XdgBrowserOpener();
  FakeBrowserOpener fake;
  for (BrowserOpener* opener : {xdg.get(), static_cast<BrowserOpener*>(&fake)}) {
    for (const char* bad : {"file:///etc/passwd", "--help", "/tmp/x.html", "javascript:alert(1)"}) {
      EXPECT_TRUE(opener->OpenURL(base::Context::Background(), bad)) << bad;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(tmp_.path() / "args")) << "xdg-open never ran";
  EXPECT_TRUE(fake.URLs().empty());
}

}  // namespace
}  // namespace ombrel::platform

// Reaching a folder below a root without following a link: missing folders are made, and a
// link, a file or ".." on the way is refused before anything is made past it.
#include "platform/files/open_below.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/test_support.h"

namespace ombrel::platform {
namespace {

namespace fs = std::filesystem;

TEST(OpenFolderBelow, MakesWhatIsMissingAndRefusesLinksFilesAndParents) {
  testing::TempDir dir;
  fs::create_directories(dir / "root" / "a");
  fs::create_directories(dir / "victim");
  fs::create_symlink(dir / "victim", dir / "root" / "a" / "link");
  testing::WriteFile(dir / "root" / "file", "x");

  auto made = OpenFolderBelow(dir / "root", "a/b/c");
  ASSERT_TRUE(made) << made.error().Message();
  EXPECT_TRUE(fs::is_directory(dir / "root" / "a" / "b" / "c"));
  EXPECT_TRUE(OpenFolderBelow(dir / "root", ""));

  const struct {
    const char* relative;
    const char* refusal;
  } refused[] = {
      {"a/link/b", "a link on the way"},
      {"a/link", "a link on the way"},
      {"file/b", "a link on the way"},
      {"a/../../victim", "it leaves its folder"},
  };
  for (const auto& r : refused) {
    auto opened = OpenFolderBelow(dir / "root", r.relative);
    ASSERT_FALSE(opened) << r.relative;
    EXPECT_NE(opened.error().Message().find(r.refusal), std::string::npos) << opened.error().Message();
  }
  EXPECT_TRUE(fs::is_empty(dir / "victim"));
}

}  // namespace
}  // namespace ombrel::platform

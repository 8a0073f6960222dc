// Removing a tree without following links: a link inside goes as a link, a link on the way
// refuses the removal, a missing entry is no error; the folders a link points at stay whole.
#include "platform/files/remove_tree.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/test_support.h"

namespace ombrel::platform {
namespace {

namespace fs = std::filesystem;

void Put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  testing::WriteFile(p, bytes);
}

TEST(RemoveTree, NeverFollowsALinkInsideAtTheTopOrOnTheWay) {
  testing::TempDir dir;
  const fs::path victim = dir / "victim";
  Put(victim / "sub" / "keep.txt", "keep");
  Put(dir / "root" / "tree" / "a" / "file", "x");
  fs::create_symlink(victim, dir / "root" / "tree" / "a" / "inner-link");
  fs::create_symlink(victim, dir / "root" / "top-link");
  fs::create_symlink(victim, dir / "root" / "way");

  ASSERT_FALSE(RemoveTreeBelow(dir / "root", "tree"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "root" / "tree")));
  ASSERT_FALSE(RemoveTreeBelow(dir / "root", "top-link"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "root" / "top-link"))) << "the link itself goes";
  const base::Error refused = RemoveTreeBelow(dir / "root", "way/sub");
  ASSERT_TRUE(refused);
  EXPECT_NE(refused.Message().find("a link on the way"), std::string::npos) << refused.Message();
  EXPECT_EQ(testing::ReadFile(victim / "sub" / "keep.txt"), "keep");

  EXPECT_FALSE(RemoveTreeBelow(dir / "root", "missing/deeper")) << "nothing there is nothing to do";
  EXPECT_TRUE(RemoveTreeBelow(dir / "root", "../victim"));
  EXPECT_TRUE(fs::exists(victim / "sub" / "keep.txt"));
}

TEST(RemoveTree, ListsRealSubfoldersOnlyInNameOrder) {
  testing::TempDir dir;
  Put(dir / "b" / "f", "");
  Put(dir / "a" / "f", "");
  Put(dir / "file", "");
  fs::create_symlink(dir / "a", dir / "link");
  EXPECT_EQ(*ListSubfoldersNoFollow(dir.path()), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(ListSubfoldersNoFollow(dir / "missing")->empty());
}

}  // namespace
}  // namespace ombrel::platform

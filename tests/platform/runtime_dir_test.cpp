// The per-user runtime folder without XDG_RUNTIME_DIR: "ombrel-<uid>" in the shared temporary
// folder unless someone else could have put something there first, then the user's own folder
// in the cache; the path the updater computes for the user is the one the user's program made.
#include "platform/folders/runtime_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "testing/test_support.h"

namespace ombrel::platform {
namespace {

namespace fs = std::filesystem;

TEST(PrivateRuntimeDir, ASharedFolderSomeoneElseCouldHaveWrittenIsNeverUsed) {
  testing::TempDir tmp;
  fs::create_directories(tmp / "tmp");
  fs::create_directories(tmp / "home");
  const std::map<std::string, std::string, std::less<>> vars = {{"TMPDIR", (tmp / "tmp").string()},
                                                                {"HOME", (tmp / "home").string()}};
  const EnvLookup env = [&](std::string_view n) -> std::optional<std::string> {
    auto it = vars.find(n);
    return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  const fs::path shared = tmp / "tmp" / ("ombrel-" + std::to_string(::geteuid()));
  const fs::path own = tmp / "home" / ".cache" / "ombrel" / "run";
  const struct {
    const char* what;
    std::function<void()> plant;  // what is at the shared name first
    fs::path want;
  } cases[] = {
      {"nothing there", [] {}, shared},
      {"this user's own folder", [&] { fs::create_directory(shared); ::chmod(shared.c_str(), 0755); }, shared},
      {"a folder open to writes by others", [&] { fs::create_directory(shared); ::chmod(shared.c_str(), 0777); }, own},
      {"a folder writable by the group", [&] { fs::create_directory(shared); ::chmod(shared.c_str(), 0770); }, own},
      {"a link to this user's folder", [&] { fs::create_directory(tmp / "mine"); fs::create_directory_symlink(tmp / "mine", shared); }, own},
      {"a file", [&] { testing::WriteFile(shared, ""); }, own},
      {"another user's folder",
       [&] {
         fs::create_directory(shared);
         ::chmod(shared.c_str(), 0700);
         ASSERT_EQ(::chown(shared.c_str(), ::geteuid() + 1, ::getegid()), 0);
       },
       own},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string_view(c.what) == "another user's folder" && ::geteuid() != 0) continue;  // needs chown
    fs::remove_all(shared);
    fs::remove_all(tmp / "mine");
    fs::remove_all(tmp / "home" / ".cache");
    c.plant();
    auto dir = PrivateRuntimeDir(env);
    ASSERT_TRUE(dir) << dir.error().Message();
    EXPECT_EQ(*dir, c.want);
    // The updater, looking for this user's folder, finds the same one.
    EXPECT_EQ(RuntimeDirPath(env, ::geteuid()), c.want);
    struct stat st {};
    ASSERT_EQ(::lstat(dir->c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
  }
  // The user's cache folder is taken first when it is named.
  const std::map<std::string, std::string, std::less<>> cache_vars = {
      {"TMPDIR", (tmp / "tmp").string()}, {"HOME", (tmp / "home").string()}, {"XDG_CACHE_HOME", (tmp / "cache").string()}};
  const EnvLookup cache_env = [&](std::string_view n) -> std::optional<std::string> {
    auto it = cache_vars.find(n);
    return it == cache_vars.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  fs::remove_all(shared);
  testing::WriteFile(shared, "");
  EXPECT_EQ(PrivateRuntimeDir(cache_env).value_or(fs::path()), tmp / "cache" / "ombrel" / "run");
}

}  // namespace
}  // namespace ombrel::platform

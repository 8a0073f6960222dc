// The application's shutdown socket: a file in the user's runtime folder, one for each session
// of the same installed application, a dead listener's file replaced and a live one kept.
#include "update/application/shutdown_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include "testing/test_support.h"

namespace ombrel::update {
namespace {

namespace fs = std::filesystem;

platform::EnvLookup RuntimeAt(const fs::path& dir) {
  return [dir](std::string_view n) -> std::optional<std::string> {
    return n == "XDG_RUNTIME_DIR" ? std::optional<std::string>(dir.string()) : std::nullopt;
  };
}

TEST(ShutdownSocketTest, EachSessionListensInItsOwnRuntimeFolder) {
  testing::TempDir tmp;
  const std::string app = "/opt/ombrel/bin/ombrel";
  const auto a = RuntimeAt(tmp / "a"), b = RuntimeAt(tmp / "b");
  fs::create_directories(tmp / "a");
  fs::create_directories(tmp / "b");
  auto first = ShutdownSocketFile::Listen(app, a);
  ASSERT_TRUE(first) << first.error().Message();
  // The same application in another session: a socket of its own, where one abstract name
  // for the path let only the first copy on the machine listen.
  auto second = ShutdownSocketFile::Listen(app, b);
  ASSERT_TRUE(second) << second.error().Message();
  EXPECT_EQ((*first)->path().parent_path(), tmp / "a" / "ombrel");
  EXPECT_NE((*first)->path(), (*second)->path());
  struct stat st {};
  ASSERT_EQ(::stat((tmp / "a" / "ombrel").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Each session's updater reaches its own copy.
  auto reached = connectApplicationShutdownSocket(app, b);
  ASSERT_TRUE(reached);
  EXPECT_TRUE(reached->valid());
  // A live listener keeps its file.
  auto again = ShutdownSocketFile::Listen(app, a);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message(), "bind shutdown socket: Address already in use");
  // Dropped, it removes its file: nothing answers, and that is no error.
  const fs::path path = (*first)->path();
  first->reset();
  EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
  auto none = connectApplicationShutdownSocket(app, a);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->valid());
}

TEST(ShutdownSocketTest, AFileADeadListenerLeftIsReplaced) {
  testing::TempDir tmp;
  const std::string app = "/opt/ombrel/bin/ombrel";
  const auto env = RuntimeAt(tmp.path());
  const fs::path path = applicationShutdownSocketPath(app, env);
  fs::create_directories(path.parent_path());
  {
    // Bound and closed without removing its file, as a killed copy leaves it.
    platform::UniqueFd dead(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(dead.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  ASSERT_TRUE(fs::is_socket(path));
  auto listener = ShutdownSocketFile::Listen(app, env);
  ASSERT_TRUE(listener) << listener.error().Message();
  auto reached = connectApplicationShutdownSocket(app, env);
  ASSERT_TRUE(reached);
  EXPECT_TRUE(reached->valid());
}

}  // namespace
}  // namespace ombrel::update

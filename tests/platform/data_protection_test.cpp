#include "platform/data_protection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testing/test_support.h"

namespace ombrel::platform {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

mode_t ModeOf(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

class DataProtectionTest : public ::testing::Test {
 protected:
  fs::path KeyDir() const { return tmp_ / "protect"; }
  fs::path KeyFile() const { return KeyDir() / std::string(kProtectionKeyFile); }

  testing::TempDir tmp_;
};

TEST_F(DataProtectionTest, RoundTripMakesAPrivateKeyOnceAndKeepsIt) {
  std::string blob;
  {
    DataProtector p(KeyDir());
    blob = p.Protect("session-token-123").value();
    EXPECT_TRUE(LooksProtected(blob));
    EXPECT_EQ(blob.find("session-token-123"), std::string::npos);
    EXPECT_NE(p.Protect("session-token-123").value(), blob) << "a fresh nonce every time";
    EXPECT_EQ(p.Unprotect(p.Protect("").value()).value(), "");
  }
  EXPECT_EQ(ModeOf(KeyDir()), 0700u);
  EXPECT_EQ(ModeOf(KeyFile()), 0600u);
  EXPECT_EQ(fs::file_size(KeyFile()), 32u);
  const std::string key = testing::ReadFile(KeyFile());

  // A later process (a new protector on the same folder) reads the same key back.
  DataProtector again(KeyDir());
  EXPECT_EQ(again.Unprotect(blob).value(), "session-token-123");
  EXPECT_EQ(testing::ReadFile(KeyFile()), key);
}

TEST_F(DataProtectionTest, WrongInputAndFailedAuthenticationAreDistinctErrors) {
  DataProtector p(KeyDir());
  std::string blob = p.Protect("secret").value();

  for (std::string_view input : {std::string_view("plain-token"), std::string_view(""),
                                 std::string_view(blob).substr(0, 20)}) {
    auto r = p.Unprotect(input);
    ASSERT_FALSE(r) << input;
    EXPECT_TRUE(base::Is(r.error(), NotProtectedData())) << r.error().Message();
  }

  std::string newer = blob;
  newer[4] = 2;
  auto r = p.Unprotect(newer);
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), NotProtectedData()));
  EXPECT_THAT(r.error().Message(), HasSubstr("version 2"));

  std::string altered = blob;
  altered.back() ^= 1;
  r = p.Unprotect(altered);
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), ProtectedDataAuthFailed()));

  DataProtector other_user(tmp_ / "other");
  r = other_user.Unprotect(blob);
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), ProtectedDataAuthFailed()));
}

TEST_F(DataProtectionTest, UnusableKeyFileIsAnErrorAndIsNeverReplaced) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> spoil;
    const char* message;
  };
  const Case cases[] = {
      {"short",
       [](const fs::path& f) {
         testing::WriteFile(f, "short");
         fs::permissions(f, fs::perms(0600));
       },
       "corrupt"},
      {"open to others",
       [](const fs::path& f) {
         testing::WriteFile(f, std::string(32, 'k'));
         fs::permissions(f, fs::perms(0644));
       },
       "mode 0644"},
      {"symbolic link",
       [](const fs::path& f) {
         testing::WriteFile(f.string() + ".target", std::string(32, 'k'));
         fs::create_symlink(f.string() + ".target", f);
       },
       "symbolic link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(KeyDir());
    fs::create_directories(KeyDir());
    c.spoil(KeyFile());
    const auto before = fs::symlink_status(KeyFile()).type();

    DataProtector p(KeyDir());
    auto r = p.Protect("x");
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().Message(), HasSubstr(c.message));
    EXPECT_THAT(r.error().Message(), HasSubstr("data protection key"));
    EXPECT_EQ(fs::symlink_status(KeyFile()).type(), before) << "left as it was";
  }
}

TEST_F(DataProtectionTest, KeyFolderComesFromTheDataHome) {
  auto env = [](std::string_view name) -> std::optional<std::string> {
    if (name == "HOME") return "/home/u";
    return std::nullopt;
  };
  EXPECT_EQ(DataProtectionKeyDir(env).value(), fs::path("/home/u/.local/share/ombrel/protect"));
  auto xdg = [](std::string_view name) -> std::optional<std::string> {
    if (name == "XDG_DATA_HOME") return "/data";
    return std::nullopt;
  };
  EXPECT_EQ(DataProtectionKeyDir(xdg).value(), fs::path("/data/ombrel/protect"));
  EXPECT_FALSE(DataProtectionKeyDir([](std::string_view) { return std::nullopt; }));
}

}  // namespace
}  // namespace ombrel::platform

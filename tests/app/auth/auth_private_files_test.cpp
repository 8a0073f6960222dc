#include "app/auth/session/private_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/crypto/aes_gcm.h"
#include "testing/test_support.h"

namespace ombrel::app {
namespace {

namespace fs = std::filesystem;

mode_t ModeOf(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(AuthPrivateFilesTest, WritesOwnerOnlyOverABroaderFileAndReportsAnInstalledWrite) {
  testing::TempDir tmp;
  const fs::path dir = tmp / "new" / "folder";
  ASSERT_FALSE(atomicWriteOwnerOnlyFile(dir / "a.json", "one"));
  EXPECT_EQ(ModeOf(dir), 0700u);
  EXPECT_EQ(ModeOf(dir / "a.json"), 0600u);

  testing::WriteFile(tmp / "b.json", "old");
  fs::permissions(tmp / "b.json", fs::perms(0644));
  ASSERT_FALSE(atomicWriteOwnerOnlyFile(tmp / "b.json", "new"));
  EXPECT_EQ(ModeOf(tmp / "b.json"), 0600u);
  EXPECT_EQ(testing::ReadFile(tmp / "b.json"), "new");

  base::Error err = atomicWriteOwnerOnlyFileWithPostReplace(
      tmp / "c.json", "content", [](const fs::path&, const fs::path&) {
        return base::Error::New("syncing the directory failed: boom");
      });
  ASSERT_TRUE(err);
  EXPECT_TRUE(writeWasInstalled(err));
  EXPECT_TRUE(writeWasInstalled(base::Wrap(err, "write demo store")));
  EXPECT_EQ(err.Message(), "syncing the directory failed: boom");
  EXPECT_EQ(testing::ReadFile(tmp / "c.json"), "content");
  EXPECT_FALSE(writeWasInstalled(base::Error::New("other")));
}

TEST(AuthPrivateFilesTest, SealedFilesOpenOnlyWithTheirKeyAndUnchanged) {
  const std::string key(32, 'k');
  const std::string sealed = sealPrivateFileGCM(key, "private").value();
  EXPECT_EQ(sealed.size(), 12 + 7 + 16u);
  EXPECT_NE(sealPrivateFileGCM(key, "private").value(), sealed) << "a new nonce every time";
  EXPECT_EQ(openPrivateFileGCM(key, sealed).value(), "private");

  EXPECT_TRUE(
      base::Is(openPrivateFileGCM(std::string(32, 'j'), sealed).error(), base::AesGcmAuthFailed()));
  for (size_t i : {size_t(0), size_t(12), sealed.size() - 1}) {
    std::string changed = sealed;
    changed[i] ^= 1;
    EXPECT_TRUE(base::Is(openPrivateFileGCM(key, changed).error(), base::AesGcmAuthFailed())) << i;
  }
  EXPECT_EQ(openPrivateFileGCM(key, "short").error().Message(), "ciphertext too short");
  EXPECT_TRUE(
      base::Is(openPrivateFileGCM(key, std::string(20, 'x')).error(), base::AesGcmAuthFailed()));
}

}  // namespace
}  // namespace ombrel::app

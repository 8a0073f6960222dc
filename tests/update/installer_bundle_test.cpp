#include "update/installer/installer_bundle.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/test_support.h"
#include "update/release/artifact_identity.h"
#include "update/release/artifact_signature.h"
#include "update/signing_fixtures.h"

namespace ombrel::update {
namespace {

using platform::UniqueFd;
using testing_support::SigningFixtures;

const SigningFixtures& F() { return SigningFixtures::Get(); }

UniqueFd Memory(const std::string& bytes) {
  UniqueFd fd(static_cast<int>(::syscall(SYS_memfd_create, "t", MFD_CLOEXEC)));
  EXPECT_EQ(::write(fd.get(), bytes.data(), bytes.size()), ssize_t(bytes.size()));
  ::lseek(fd.get(), 0, SEEK_SET);
  return fd;
}

std::string ReadAll(int fd) {
  std::string out;
  char buf[4096];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n <= 0) return out;
    out.append(buf, size_t(n));
    at += n;
  }
}

// An own installer signed with role, its bytes and its signature.
std::pair<std::string, std::string> Signed(const testing::TempDir& tmp, const std::string& role) {
  const std::string file = (tmp / "ombrel-installer").string();
  testing::WriteFile(file, "#!/bin/sh\nexit 0\n");
  auto id = releaseArtifactIdentityFor(role, "0.47.0");
  EXPECT_TRUE(id);
  EXPECT_FALSE(signReleaseArtifact(file, *id, (F() / "maker.pem").string(), (F() / "maker.key").string()));
  return {testing::ReadFile(file), testing::ReadFile(file + ".sig")};
}

std::string Bundle(const std::string& image, const std::string& sig) {
  UniqueFd i = Memory(image), s = Memory(sig);
  auto b = makeInstallerBundle(i.get(), s.get());
  EXPECT_TRUE(b) << b.error().Message();
  return b ? ReadAll(b->get()) : "";
}

std::string Refusal(const std::string& bundle, ReleaseSignaturePolicy policy = F().Policy()) {
  UniqueFd in = Memory(bundle);
  auto v = readVerifiedInstallerBundle(in.get(), policy);
  return v ? "accepted" : v.error().Message();
}

TEST(InstallerBundle, ASignedInstallerComesOutWholeThroughAPipeAndSealed) {
  ASSERT_EQ(F().error, "");
  testing::TempDir tmp;
  const auto [image, sig] = Signed(tmp, "Ombrel Installer");
  const std::string bundle = Bundle(image, sig);
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  UniqueFd r(p[0]), w(p[1]);
  ASSERT_EQ(::write(w.get(), bundle.data(), bundle.size()), ssize_t(bundle.size()));
  w.Reset();
  auto v = readVerifiedInstallerBundle(r.get(), F().Policy());
  ASSERT_TRUE(v) << v.error().Message();
  EXPECT_EQ(v->version, "0.47.0");
  EXPECT_EQ(ReadAll(v->image.get()), image);
  EXPECT_EQ(ReadAll(v->signature.get()), sig);
  EXPECT_NE(::write(v->image.get(), "x", 1), 1);
  EXPECT_NE(::fcntl(v->image.get(), F_GET_SEALS) & F_SEAL_WRITE, 0);
}

TEST(InstallerBundle, AnythingButASignedInstallerIsRefused) {
  ASSERT_EQ(F().error, "");
  testing::TempDir tmp;
  const auto [image, sig] = Signed(tmp, "Ombrel Installer");
  const auto [app, app_sig] = Signed(tmp, "Ombrel Application");
  const std::string shell = testing::ReadFile("/bin/sh");
  ReleaseSignaturePolicy unchecked = F().Policy();
  unchecked.requireSignedReleaseArtifacts = "false";
  unchecked.release_build = false;
  const struct {
    const char* name;
    std::string bundle;
    std::string starts;
    ReleaseSignaturePolicy policy = F().Policy();
  } cases[] = {
      {"another program, no signature", Bundle(shell, ""), "reject untrusted installer: "},
      {"another program, the installer's signature", Bundle(shell, sig), "reject untrusted installer: "},
      {"a changed byte", Bundle(image + "\n", sig), "reject untrusted installer: "},
      {"signed, but not as the installer", Bundle(app, app_sig), "reject invalid Ombrel Installer identity: "},
      {"a build that turned release checks off", Bundle(shell, ""), "reject untrusted installer: ", unchecked},
      {"empty", "", "standard input is not an installer bundle"},
      {"no header", shell, "standard input is not an installer bundle"},
      {"no size", "ombrel-installer-bundle 1 \n", "standard input is not an installer bundle"},
      {"size with a sign", "ombrel-installer-bundle 1 +4\nSIGS", "standard input is not an installer bundle"},
      {"signature over the limit", "ombrel-installer-bundle 1 1048577\n", "standard input is not an installer bundle"},
      {"header without its end", "ombrel-installer-bundle 1 " + std::string(100, '1'), "standard input is not an installer bundle"},
      {"truncated signature", "ombrel-installer-bundle 1 400\nSIG", "installer signature is truncated"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(Refusal(c.bundle, c.policy).starts_with(c.starts)) << c.name << ": " << Refusal(c.bundle, c.policy);
  }
}

}  // namespace
}  // namespace ombrel::update

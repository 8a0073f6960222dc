#include "update/release/artifact_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <gtest/gtest.h>

#include "platform/registry/registry.h"
#include "testing/test_support.h"
#include "update/release/pe_image.h"
#include "update/signing_fixtures.h"

namespace ombrel::update {
namespace {

using testing_support::SigningFixtures;

const SigningFixtures& F() { return SigningFixtures::Get(); }

ReleaseSignaturePolicy Policy() { return F().Policy(); }

std::string Msg(const base::Error& e) { return e ? e.Message() : "ok"; }
template <typename T>
std::string Msg(const base::Result<T>& r) { return r ? *r : r.error().Message(); }
template <typename T>
std::string ErrorOf(const base::Result<T>& r) { return r ? "ok" : r.error().Message(); }

struct Resource {
  std::string company = "Halvorn Ltd", product = "Ombrel", description = "Ombrel Installer",
              original = "ombrel-windows-amd64-installer.exe", version = "v0.46.25";
};

// An NSIS package with the given version resource, its uninstall flag as asked, signed by the
// maker's leaf with the given program name (none: left unsigned).
std::string Package(const std::string& name, const Resource& r, bool uninstaller, const std::string& role) {
  const SigningFixtures& f = F();
  const std::string nsi = fmt::format(
      "Unicode true\nOutFile \"{0}-raw.exe\"\nRequestExecutionLevel user\nVIProductVersion \"0.46.25.0\"\n"
      "VIAddVersionKey /LANG=1033 \"CompanyName\" \"{1}\"\nVIAddVersionKey /LANG=1033 \"ProductName\" \"{2}\"\n"
      "VIAddVersionKey /LANG=1033 \"FileDescription\" \"{3}\"\n"
      "VIAddVersionKey /LANG=1033 \"OriginalFilename\" \"{4}\"\n"
      "VIAddVersionKey /LANG=1033 \"ProductVersion\" \"{5}\"\n"
      "VIAddVersionKey /LANG=1033 \"FileVersion\" \"0.46.25\"\nSection\nSectionEnd\n",
      name, r.company, r.product, r.description, r.original, r.version);
  testing::WriteFile(f / (name + ".nsi"), nsi);
  EXPECT_TRUE(f.Run(fmt::format("makensis -V1 {}.nsi", name))) << testing::ReadFile(f / "tools.log");
  const std::string raw = (f / (name + "-raw.exe")).string();
  if (uninstaller) {
    std::string bytes = testing::ReadFile(raw);
    const int fd = open(raw.c_str(), O_RDONLY);
    const uint64_t at = *peOverlayOffset(*readPeHeaders(fd));
    close(fd);
    bytes[at] = char(bytes[at] | 1);
    testing::WriteFile(raw, bytes);
  }
  if (role.empty()) return raw;
  EXPECT_TRUE(f.Sign(name + "-raw.exe", name + ".exe", role, "", "maker"));
  return (f / (name + ".exe")).string();
}

// A small program of ours, signed beside it with the given role and version-resource strings.
std::string OwnArtifact(const std::string& name, const std::string& body, const SignedArtifactIdentity& id,
                        const std::string& signer = "maker") {
  const std::string path = (F() / name).string();
  testing::WriteFile(path, "#!/bin/sh\n" + body + "\n");
  chmod(path.c_str(), 0755);
  EXPECT_FALSE(signReleaseArtifact(path, id, (F() / (signer + ".pem")).string(), (F() / (signer + ".key")).string()));
  return path;
}

SignedArtifactIdentity Id(std::string_view role, std::string_view version = "0.46.25") {
  return *releaseArtifactIdentityFor(role, version);
}

class ArtifactIdentityTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(F().error, ""); }
};

TEST_F(ArtifactIdentityTest, InstallerPackagesAreKnownByRoleFlagAndResourceTogether) {
  enum Reader { kInstaller, kUninstaller };
  struct Case {
    std::string name;
    Resource resource;
    bool uninstaller;
    std::string role;
    Reader reader;
    std::string want;
  };
  Resource blank_product;
  blank_product.product = " Ombrel ";
  Resource lower_product;
  lower_product.product = "ombrel";
  Resource other_company;
  other_company.company = "Other Ltd";
  Resource uninstaller_texts;
  uninstaller_texts.description = "Ombrel Uninstaller";
  Resource other_file;
  other_file.original = "ombrel-installer.exe";
  Resource bad_version;
  bad_version.version = "forty-six";
  const Case cases[] = {
      {"good", {}, false, "Ombrel Installer", kInstaller, "0.46.25"},
      {"flagged", {}, true, "Ombrel Installer", kInstaller,
       "validate Ombrel installer role: NSIS artifact role is uninstaller, expected installer"},
      {"uninst", {}, true, "Ombrel Uninstaller", kUninstaller, "0.46.25"},
      {"uninst-texts", uninstaller_texts, true, "Ombrel Uninstaller", kUninstaller,
       "release file has an unexpected artifact role"},
      {"uninst-as-inst", {}, true, "Ombrel Uninstaller", kInstaller,
       "validate signed Ombrel installer role: signed Ombrel artifact role is \"Ombrel Uninstaller\", expected "
       "\"Ombrel Installer\""},
      {"lower-role", {}, false, "ombrel installer", kInstaller,
       "validate signed Ombrel installer role: signed Ombrel artifact role is \"ombrel installer\", expected "
       "\"Ombrel Installer\""},
      {"blank-product", blank_product, false, "Ombrel Installer", kInstaller, "0.46.25"},
      {"lower-product", lower_product, false, "Ombrel Installer", kInstaller,
       "release file has an unexpected product identity"},
      {"company", other_company, false, "Ombrel Installer", kInstaller,
       "release file has an unexpected company identity"},
      {"file", other_file, false, "Ombrel Installer", kInstaller, "release file has an unexpected original filename"},
      {"version", bad_version, false, "Ombrel Installer", kInstaller, "validate Ombrel product version: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Package(c.name, c.resource, c.uninstaller, c.role);
    ASSERT_EQ(Msg(verifyReleaseArtifactSignature(path, Policy())), "ok");
    const auto got = c.reader == kInstaller ? signedOmbrelInstallerVersion(path, Policy())
                                            : signedOmbrelUninstallerVersion(path, Policy());
    if (c.want.ends_with(": ")) {
      EXPECT_TRUE(Msg(got).starts_with(c.want)) << Msg(got);
    } else {
      EXPECT_EQ(Msg(got), c.want);
    }
  }
}

TEST_F(ArtifactIdentityTest, UnsignedOrResourcelessPackagesAreRefused) {
  const std::string unsigned_path = Package("unsigned", {}, false, "");
  EXPECT_TRUE(Msg(signedOmbrelInstallerVersion(unsigned_path, Policy()))
                  .starts_with("validate signed Ombrel installer role: read Authenticode signed description: "));
  // The fixture's package has no version resource at all.
  ASSERT_TRUE(F().Sign("installer.exe", "bare.exe", "Ombrel Installer", "", "maker"));
  EXPECT_EQ(Msg(signedOmbrelInstallerVersion((F() / "bare.exe").string(), Policy())),
            "read Ombrel version resource: not present in this PE image");
}

TEST_F(ArtifactIdentityTest, OurArtefactsCarryTheirIdentityInTheSignature) {
  const std::string updater = OwnArtifact("updater", "echo 'Ombrel Updater 0.46.25'", Id(kUpdaterRole));
  EXPECT_EQ(Msg(verifyReleaseArtifactSignature(updater, Policy())), "ok");
  EXPECT_EQ(Msg(updaterFileVersion(updater, Policy())), "0.46.25");
  EXPECT_EQ(Msg(signedOmbrelFileVersion(updater, Policy())),
            "validate signed Ombrel application role: signed Ombrel artifact role is \"Ombrel Updater\", expected "
            "\"Ombrel Application\"");
  SignedArtifactIdentity renamed = Id(kUpdaterRole);
  renamed.original_filename = "ombrel-updater";
  EXPECT_EQ(Msg(updaterFileVersion(OwnArtifact("renamed", "", renamed), Policy())),
            "updater file has an unexpected original filename");
  // Another identity's signer: the gate refuses it, and so do the readers.
  const std::string other = OwnArtifact("other", "", Id(kUpdaterRole), "other");
  EXPECT_NE(Msg(verifyReleaseArtifactSignature(other, Policy())), "ok");
  EXPECT_NE(Msg(updaterFileVersion(other, Policy())), "0.46.25");
}

TEST_F(ArtifactIdentityTest, InstalledReleaseAndInstalledVersion) {
  const std::string app = OwnArtifact("app", "", Id(kApplicationRole, "v0.46.25"));
  EXPECT_EQ(Msg(validateInstalledRelease(app, "0.46.25", Policy())), "ok");
  EXPECT_EQ(Msg(validateInstalledRelease(OwnArtifact("app2", "", Id(kApplicationRole, "0.46.24")), "0.46.25", Policy())),
            "installed Ombrel version \"0.46.24\" does not match expected version \"0.46.25\"");

  testing::TempDir dir;
  platform::FileRegistry registry(dir.path());
  EXPECT_EQ(Msg(installedOmbrelVersion(app, registry, Policy())), "0.46.25");
  const std::string unsigned_app = (F() / "unsigned-app").string();
  testing::WriteFile(unsigned_app, "#!/bin/sh\n");
  EXPECT_TRUE(Msg(installedOmbrelVersion(unsigned_app, registry, Policy())).starts_with("read installed Ombrel version: "));
  ASSERT_FALSE(registry.WriteString(platform::RegistryHive::kLocalMachine, kUninstallKey, "DisplayVersion", " v0.46.20 "));
  EXPECT_EQ(Msg(installedOmbrelVersion(unsigned_app, registry, Policy())), "0.46.20");
  ASSERT_FALSE(registry.WriteString(platform::RegistryHive::kLocalMachine, kUninstallKey, "DisplayVersion", "x"));
  EXPECT_TRUE(Msg(installedOmbrelVersion(unsigned_app, registry, Policy()))
                  .starts_with("validate installed Ombrel display version: "));
}

// A VS_VERSIONINFO block: key, value and children, with the lengths and padding the format has.
std::string Block(const std::string& key, const std::string& value, bool text, const std::vector<std::string>& children) {
  auto pad = [](std::string& s) { s.resize((s.size() + 3) & ~size_t(3), '\0'); };
  std::string b(6, '\0');
  for (char c : key) b += c, b += '\0';
  b += std::string(2, '\0');
  pad(b);
  b += value;
  pad(b);
  for (const std::string& c : children) b += c, pad(b);
  const size_t value_length = text ? value.size() / 2 : value.size();
  b[0] = char(b.size() & 0xff), b[1] = char(b.size() >> 8);
  b[2] = char(value_length & 0xff), b[3] = char(value_length >> 8);
  b[4] = text ? 1 : 0;
  return b;
}

std::string Utf16(const std::string& s) {
  std::string out;
  for (char c : s) out += c, out += '\0';
  return out + std::string(2, '\0');
}

std::string Fixed(uint32_t signature, size_t size = 52) {
  std::string f(size, '\0');
  for (int i = 0; i < 4 && size_t(i) < size; ++i) f[size_t(i)] = char(signature >> (8 * i));
  return f;
}

TEST(VersionInfo, FieldsAreLookedUpInTheFixedOrderOfTables) {
  const std::string german = Block("040704e4", "", true, {Block("ProductName", Utf16("Ombrel DE"), true, {}),
                                                          Block("CompanyName", Utf16("Halvorn Ltd"), true, {})});
  const std::string neutral = Block("000004b0", "", true, {Block("ProductName", Utf16("Ombrel"), true, {})});
  const std::string translation = Block("VarFileInfo", "", true, {Block("Translation", std::string("\x07\x04\xe4\x04", 4), false, {})});
  const auto r = parseVersionInfo(Block("VS_VERSION_INFO", Fixed(0xFEEF04BD), false,
                                        {Block("StringFileInfo", "", true, {german, neutral}), translation}));
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(Msg(versionResourceField(*r, "ProductName")), "Ombrel");        // 0000/04B0 before the list
  EXPECT_EQ(Msg(versionResourceField(*r, "CompanyName")), "Halvorn Ltd");   // found through the translation
  EXPECT_EQ(Msg(versionResourceField(*r, "FileDescription")), "not present in this PE image");

  EXPECT_EQ(ErrorOf(parseVersionInfo(Block("VS_VERSION_INFO", Fixed(0xFEEF04BD, 48), false, {}))),
            "buffer smaller than VS_FIXEDFILEINFO");
  EXPECT_EQ(ErrorOf(parseVersionInfo(Block("VS_VERSION_INFO", Fixed(0xFEEF04BC), false, {}))),
            "bad VS_FIXEDFILEINFO signature");
  std::string overlong = Block("VS_VERSION_INFO", Fixed(0xFEEF04BD), false, {});
  overlong[0] = char(0xff);
  EXPECT_FALSE(parseVersionInfo(overlong));
}

TEST(UpdaterRuntimeIdentity, ReportMustNameTheFileVersionExactly) {
  const struct {
    std::string report, want;
  } cases[] = {
      {"Ombrel Updater 0.46.25\n", "ok"},
      {"  Ombrel Updater 0.46.25  \r\n", "ok"},
      {"Ombrel Updater  0.46.25\n", "standalone updater returned an invalid product identity"},
      {"Ombrel Updater 0.46.25 beta\n", "standalone updater returned an invalid product identity"},
      {"Ombrel Updater0.46.25\n", "standalone updater returned an invalid product identity"},
      {"Ombrel Updater \n", "standalone updater returned an invalid product identity"},
      {"Ombrel Updater v0.46.25\n",
       "standalone updater runtime version \"v0.46.25\" does not match file version \"0.46.25\""},
      {"Ombrel Updater 0.46.24\n",
       "standalone updater runtime version \"0.46.24\" does not match file version \"0.46.25\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Msg(matchUpdaterRuntimeIdentity("0.46.25", c.report)), c.want) << c.report;
  EXPECT_TRUE(Msg(matchUpdaterRuntimeIdentity("0.46.25", "Ombrel Updater 0..1")).starts_with(
      "validate standalone updater version identity: "));
}

TEST_F(ArtifactIdentityTest, VersionProbeRunsTheUpdaterWithinItsLimit) {
  const UpdaterIdentityProbe probe(Policy(), std::chrono::milliseconds(300));
  EXPECT_EQ(Msg(probe.validateUpdaterExecutableIdentity(
                OwnArtifact("probe-ok", "[ \"$*\" = --version ] && echo 'Ombrel Updater 0.46.25'", Id(kUpdaterRole)))),
            "ok");
  EXPECT_EQ(Msg(probe.validateUpdaterExecutableIdentity(
                OwnArtifact("probe-v", "echo 'Ombrel Updater v0.46.25'", Id(kUpdaterRole)))),
            "standalone updater runtime version \"v0.46.25\" does not match file version \"0.46.25\"");
  EXPECT_EQ(Msg(probe.validateUpdaterExecutableIdentity(OwnArtifact("probe-fail", "exit 3", Id(kUpdaterRole)))),
            "query standalone updater identity: exit code 3");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Msg(probe.validateUpdaterExecutableIdentity(OwnArtifact("probe-hang", "exec sleep 60", Id(kUpdaterRole)))),
            "query standalone updater identity: no answer within 300 ms");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));  // killed, not waited for
  EXPECT_EQ(UpdaterIdentityProbe::kDefaultLimit, std::chrono::seconds(5));
}

// The build's own updater, signed by the build's key: it passes with the build's settings, and
// its answer to "--version" is its signed version.
TEST(BuiltArtefacts, TheBuiltUpdaterProvesItsIdentity) {
  const std::string updater = OMBREL_UPDATER_PROGRAM;
  EXPECT_EQ(Msg(verifyReleaseArtifactSignature(updater)), "ok");
  auto version = updaterFileVersion(updater);
  ASSERT_TRUE(version) << version.error().Message();
  EXPECT_EQ(Msg(UpdaterIdentityProbe().validateUpdaterExecutableIdentity(updater)), "ok");
  EXPECT_EQ(Msg(signedOmbrelInstallerVersion(updater)),
            "validate signed Ombrel installer role: signed Ombrel artifact role is \"Ombrel Updater\", expected "
            "\"Ombrel Installer\"");
}

}  // namespace
}  // namespace ombrel::update

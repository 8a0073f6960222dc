#include "update/release/registration_checks.h"

#include <functional>

#include <gtest/gtest.h>

#include "testing/test_support.h"
#include "update/durable/path_rules.h"
#include "update/transaction/platform_snapshot.h"
#include "update/release/policy_artifact_checks.h"
#include "update/signing_fixtures.h"

namespace ombrel::update {
namespace {

namespace fs = std::filesystem;
using platform::RegistryHive;
using testing_support::SigningFixtures;

constexpr std::string_view kUninstall =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Halvorn LtdOmbrel";
constexpr std::string_view kCommand = "SOFTWARE\\Classes\\ombrel\\shell\\open\\command";

// Stands in for release verification: the signed version of every file is `signed_version`.
struct SignedFiles final : InstalledArtifactChecks {
  std::string signed_version = "1.4.0";
  std::string runtime_version = "1.4.0";
  base::Error validateInstalledRelease(std::string_view, std::string_view version) override {
    if (signed_version != version) {
      return base::Error::Format("signed version {} is not {}", signed_version, version);
    }
    return {};
  }
  base::Error verifyReleaseArtifactSignature(std::string_view) override { return {}; }
  base::Error validateUpdaterExecutableIdentity(std::string_view) override {
    if (runtime_version != signed_version) return base::Error::New("reports another version");
    return {};
  }
  base::Result<std::string> updaterFileVersion(std::string_view) override { return signed_version; }
};

struct Installed {
  testing::TempDir tmp;
  InstallLocations at{tmp / "prefix", tmp / "state", tmp / "config"};
  platform::FileRegistry registry{tmp / "registry"};
  InstalledTransaction journal{canonicalApplicationPath(at), canonicalUpdaterPath(at), "v1.4.0"};
  SignedFiles files;

  Installed() {
    for (const std::string& p : {journal.app_path, journal.updater_path}) Put(p, "elf");
    std::vector<platformShortcutTarget> shortcuts = *platformShortcutPaths(at);
    for (const auto& t : shortcuts) Put(t.path, "[Desktop Entry]\n");
    Set(kRegistrationKey, "AppPath", journal.app_path);
    Set(kRegistrationKey, "UpdaterPath", journal.updater_path);
    Set(kUninstall, "InstallLocation", PathDir(journal.app_path));
    Set(kUninstall, "DisplayVersion", "1.4.0");
    Set(kCommand, "", "\"" + journal.app_path + "\" \"%1\"");
  }
  static void Put(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    testing::WriteFile(p, bytes);
  }
  void Set(std::string_view key, std::string_view name, const std::string& value) {
    ASSERT_FALSE(registry.WriteString(RegistryHive::kLocalMachine, key, name, value));
  }
  std::string All() {
    if (base::Error e = validateInstalledTransactionRelease(journal.app_path, "1.4.0", at, files)) {
      return e.Message();
    }
    if (base::Error e = validateInstalledTransactionUpdater(journal, at, files)) return e.Message();
    if (base::Error e = validateInstalledTransactionPlatformState(journal, at, registry)) {
      return e.Message();
    }
    return "";
  }
};

TEST(RegistrationChecks, ManagedInstallation) {
  struct Case {
    const char* what;
    std::function<void(Installed&)> change;
    std::string error;  // empty: passes
  };
  std::vector<Case> cases = {
      {"as installed", [](Installed&) {}, ""},
      {"path spelled with a doubled separator",
       [](Installed& m) { m.Set(kUninstall, "InstallLocation", PathDir(m.journal.app_path) + "/"); }, ""},
      {"display version with a v and blanks",
       [](Installed& m) { m.Set(kUninstall, "DisplayVersion", "  v1.4.0 "); }, ""},
      {"unquoted protocol command in another case",
       [](Installed& m) {
         std::string upper = m.journal.app_path + " \"%1\"";
         for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         m.Set(kCommand, "", upper);
       },
       ""},
      {"no updater in the transaction",
       [](Installed& m) {
         m.journal.updater_path = "";
         m.Set(kRegistrationKey, "UpdaterPath", "/elsewhere");
       },
       ""},
      {"application signed as another version", [](Installed& m) { m.files.signed_version = "1.3.9"; },
       "signed version 1.3.9 is not 1.4.0"},
      {"updater reports another version", [](Installed& m) { m.files.runtime_version = "1.3.0"; },
       "verify updater runtime identity: reports another version"},
      {"registered application elsewhere",
       [](Installed& m) { m.Set(kRegistrationKey, "AppPath", "/opt/other/ombrel"); },
       "installed-state registry application path is invalid"},
      {"registered updater elsewhere",
       [](Installed& m) { m.Set(kRegistrationKey, "UpdaterPath", "/opt/other/ombrel-updater"); },
       "installed-state registry updater path is invalid"},
      {"registration key missing",
       [](Installed& m) {
         ASSERT_FALSE(m.registry.DeleteValue(RegistryHive::kLocalMachine, kRegistrationKey, "AppPath"));
         ASSERT_FALSE(m.registry.DeleteValue(RegistryHive::kLocalMachine, kRegistrationKey, "UpdaterPath"));
       },
       "open installed-state registry key: registry key or value not found"},
      {"uninstall location elsewhere",
       [](Installed& m) { m.Set(kUninstall, "InstallLocation", "/opt"); },
       "uninstall registry installation path is invalid"},
      {"uninstall version of another release",
       [](Installed& m) { m.Set(kUninstall, "DisplayVersion", "1.3.0"); },
       "uninstall registry version is invalid"},
      {"uninstall version a DWORD",
       [](Installed& m) {
         ASSERT_FALSE(m.registry.WriteDword(RegistryHive::kLocalMachine, kUninstall, "DisplayVersion", 1));
       },
       "uninstall registry version is invalid"},
      {"protocol command with an extra argument",
       [](Installed& m) { m.Set(kCommand, "", m.journal.app_path + " \"%1\" --x"); },
       "Ombrel protocol command is invalid"},
      {"protocol command with two blanks",
       [](Installed& m) { m.Set(kCommand, "", m.journal.app_path + "  \"%1\""); },
       "Ombrel protocol command is invalid"},
      {"protocol command missing",
       [](Installed& m) { ASSERT_FALSE(m.registry.DeleteValue(RegistryHive::kLocalMachine, kCommand, "")); },
       "Ombrel protocol command is invalid"},
      {"empty desktop entry",
       [](Installed& m) { Installed::Put((*platformShortcutPaths(m.at))[2].path, ""); },
       "installed shortcut desktop is missing or invalid"},
      {"updater menu entry missing",
       [](Installed& m) { fs::remove((*platformShortcutPaths(m.at))[1].path); },
       "installed shortcut updater_menu is missing or invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Installed m;
    c.change(m);
    EXPECT_EQ(m.All(), c.error);
  }
}

TEST(RegistrationChecks, UnmanagedInstallationNeedsOnlyRegularFiles) {
  Installed m;
  m.journal.app_path = (m.tmp / "portable" / "ombrel").string();
  m.journal.updater_path = (m.tmp / "portable" / "ombrel-updater").string();
  m.Set(kRegistrationKey, "AppPath", "/nonsense");
  fs::remove((*platformShortcutPaths(m.at))[0].path);
  m.files.signed_version = "0.1.0";
  EXPECT_EQ(validateInstalledTransactionRelease(m.journal.app_path, "1.4.0", m.at, m.files).Message(),
            "installed file " + m.journal.app_path + " is missing: No such file or directory");
  Installed::Put(m.journal.app_path, "x");
  Installed::Put(m.journal.updater_path, "x");
  EXPECT_EQ(m.All(), "");
  fs::remove(m.journal.updater_path);
  fs::create_directory(m.journal.updater_path);
  EXPECT_EQ(m.All(), "installed file " + m.journal.updater_path + " is not a regular file");
}

// The real release policy over files signed by the test maker: the installation passes with
// the maker's application and updater of the transaction's version, and nothing else.
TEST(RegistrationChecks, TheReleasePolicyPassesOnlyTheMakersFilesOfTheTransactionsVersion) {
  const SigningFixtures& f = SigningFixtures::Get();
  ASSERT_EQ(f.error, "");
  ReleaseSignaturePolicy policy;
  policy.expectedReleaseSignerIdentityEKUs = "1.3.6.1.4.1.311.97.990.1";
  policy.trust_store = (f / "ca.pem").string();
  PolicyInstalledArtifactChecks checks(policy, std::chrono::milliseconds(2000));
  Installed m;
  auto place = [&](const std::string& path, const std::string& body, std::string_view role,
                   std::string_view version) {
    fs::remove(path + ".sig");
    testing::WriteFile(path, "#!/bin/sh\n" + body + "\n");
    fs::permissions(path, fs::perms::owner_all);
    ASSERT_FALSE(signReleaseArtifact(path, *releaseArtifactIdentityFor(role, version),
                                     (f / "maker.pem").string(), (f / "maker.key").string()));
  };
  const std::string answer = "echo 'Ombrel Updater 1.4.0'";
  place(m.journal.app_path, "", kApplicationRole, "1.4.0");
  place(m.journal.updater_path, answer, kUpdaterRole, "1.4.0");
  EXPECT_FALSE(validateInstalledTransactionRelease(m.journal.app_path, "1.4.0", m.at, checks));
  EXPECT_FALSE(validateInstalledTransactionUpdater(m.journal, m.at, checks));

  // The application signed for another version than the transaction installs.
  EXPECT_EQ(validateInstalledTransactionRelease(m.journal.app_path, "1.4.1", m.at, checks).Message(),
            "installed Ombrel version \"1.4.0\" does not match expected version \"1.4.1\"");
  // An updater of another version, and one whose answer differs from its signed version.
  place(m.journal.updater_path, "echo 'Ombrel Updater 1.3.9'", kUpdaterRole, "1.3.9");
  EXPECT_EQ(validateInstalledTransactionUpdater(m.journal, m.at, checks).Message(),
            "updater version \"1.3.9\" does not match transaction version \"1.4.0\"");
  place(m.journal.updater_path, "echo 'Ombrel Updater 1.3.9'", kUpdaterRole, "1.4.0");
  EXPECT_EQ(validateInstalledTransactionUpdater(m.journal, m.at, checks).Message(),
            "verify updater runtime identity: standalone updater runtime version \"1.3.9\" does not match "
            "file version \"1.4.0\"");
  // One flipped byte of the signed application.
  std::string bytes = testing::ReadFile(m.journal.app_path);
  bytes[3] = char(bytes[3] ^ 1);
  testing::WriteFile(m.journal.app_path, bytes);
  EXPECT_TRUE(validateInstalledTransactionRelease(m.journal.app_path, "1.4.0", m.at, checks)
                  .Message()
                  .starts_with("verify release artefact signature: file is not signed by a trusted publisher: "));
}

}  // namespace
}  // namespace ombrel::update

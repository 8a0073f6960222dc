#include "update/transaction/platform_snapshot.h"

#include <gtest/gtest.h>

#include "testing/test_support.h"
#include "update/durable/machine_registry.h"

namespace ombrel::update {
namespace {

namespace fs = std::filesystem;
using platform::RawRegistryValue;
using platform::RegistryHive;
using platform::RegistryNode;

constexpr std::string_view kUninstall =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Halvorn LtdOmbrel";
constexpr std::string_view kProtocol = "SOFTWARE\\Classes\\ombrel";

struct Machine {
  testing::TempDir tmp;
  InstallLocations at{tmp / "prefix", tmp / "state", tmp / "config"};
  fs::path hive = platformHiveFile(at);
  platform::FileRegistry registry{machineRegistryRoot(at)};
  std::vector<platformShortcutTarget> shortcuts = *platformShortcutPaths(at);

  std::string app() const { return canonicalApplicationPath(at); }
  base::Result<std::string> Capture() { return captureTransactionPlatformState(app(), at); }
  PlatformJournal Journal(std::string state) { return {app(), 2, std::move(state)}; }
  void Tree(std::string_view key, const RegistryNode& node) {
    ASSERT_FALSE(platform::ReplaceRegistryTree(hive, key, &node));
  }
};

void Put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  testing::WriteFile(p, bytes);
}

RegistryNode Values(size_t n, size_t bytes_each = 1) {
  RegistryNode node;
  for (size_t i = 0; i < n; ++i) {
    char name[32];
    snprintf(name, sizeof name, "v%05zu", i);
    node.values.push_back({name, 3, std::string(bytes_each, 'x')});
  }
  return node;
}

TEST(PlatformSnapshot, RollbackPutsBackKeysAndShortcutsExactly) {
  Machine m;
  ASSERT_FALSE(m.registry.WriteString(RegistryHive::kLocalMachine, kRegistrationKey, "AppPath", m.app()));
  ASSERT_FALSE(m.registry.WriteDword(RegistryHive::kLocalMachine, kUninstall, "NoModify", 1));
  RegistryNode protocol;
  protocol.values = {{"", platform::kRegistryTypeString, "URL:Ombrel"}, {"Empty", 3, ""},
                     {"URL Protocol", 7, std::string("a\0b\0\0", 5)}};
  protocol.sub_keys = {{"shell", {{}, {{"open", {{{"", 2, "\"%1\""}}, {{"command", {}}}}}}}}};
  m.Tree(kProtocol, protocol);
  ASSERT_FALSE(m.registry.WriteString(RegistryHive::kLocalMachine, "SOFTWARE\\Other", "Keep", "me"));
  Put(m.shortcuts[0].path, "[Desktop Entry]\nName=Ombrel\n");
  Put(m.shortcuts[2].path, "desktop");

  base::Result<std::string> captured = m.Capture();
  ASSERT_TRUE(captured) << captured.error().Message();
  PlatformJournal journal = m.Journal(*captured);
  ASSERT_FALSE(validateTransactionPlatformJournal(journal, m.at));
  EXPECT_FALSE(validatePreviousTransactionPlatformState(journal, m.at));

  // The installer rewrites, adds and removes keys and shortcuts.
  ASSERT_FALSE(m.registry.WriteString(RegistryHive::kLocalMachine, kRegistrationKey, "AppPath", "/new"));
  ASSERT_FALSE(m.registry.WriteString(RegistryHive::kLocalMachine,
                                      std::string(kRegistrationKey) + "\\Extra", "X", "y"));
  ASSERT_FALSE(platform::ReplaceRegistryTree(m.hive, kProtocol, nullptr));
  ASSERT_FALSE(m.registry.WriteDword(RegistryHive::kLocalMachine, kUninstall, "NoModify", 0));
  Put(m.shortcuts[0].path, "changed");
  Put(m.shortcuts[1].path, "new updater entry");
  fs::remove(m.shortcuts[2].path);
  base::Error differs = validatePreviousTransactionPlatformState(journal, m.at);
  ASSERT_TRUE(differs);
  EXPECT_EQ(differs.Message(),
            "installer-owned registry or shortcut state does not match the previous installation");

  ASSERT_FALSE(restoreTransactionPlatformState(journal, m.at));
  EXPECT_FALSE(validatePreviousTransactionPlatformState(journal, m.at));
  EXPECT_EQ(*m.registry.ReadString(RegistryHive::kLocalMachine, kRegistrationKey, "AppPath"), m.app());
  EXPECT_EQ(*m.registry.ReadDword(RegistryHive::kLocalMachine, kUninstall, "NoModify"), 1u);
  EXPECT_EQ(*m.registry.ReadString(RegistryHive::kLocalMachine, "SOFTWARE\\Other", "Keep"), "me");
  EXPECT_EQ(**platform::ReadRegistryTree(m.hive, kProtocol), protocol);
  EXPECT_EQ(testing::ReadFile(m.shortcuts[0].path), "[Desktop Entry]\nName=Ombrel\n");
  EXPECT_FALSE(fs::exists(m.shortcuts[1].path));
  EXPECT_EQ(testing::ReadFile(m.shortcuts[2].path), "desktop");
  // A second restore (a recovery after a failed rollback) changes nothing.
  ASSERT_FALSE(restoreTransactionPlatformState(journal, m.at));
  EXPECT_FALSE(validatePreviousTransactionPlatformState(journal, m.at));
}

TEST(PlatformSnapshot, CaptureLimits) {
  struct Case {
    const char* what;
    std::function<void(Machine&)> setup;
    std::string error;  // empty: captured
  };
  RegistryNode deep, too_deep;
  RegistryNode* n = &deep;
  for (int i = 0; i < 16; ++i) n = &(n->sub_keys.emplace_back(platform::RegistrySubKey{"k", {}}).node);
  too_deep = deep;
  n = &too_deep;
  while (!n->sub_keys.empty()) n = &n->sub_keys[0].node;
  n->sub_keys.push_back({"k", {}});
  std::vector<Case> cases = {
      {"a value of 4 MiB", [](Machine& m) { m.Tree(kRegistrationKey, Values(1, 4194304)); }, ""},
      {"a value one byte larger",
       [](Machine& m) { m.Tree(kRegistrationKey, Values(1, 4194305)); },
       "snapshot registry target installed_state: registry value exceeds snapshot size limit"},
      {"512 items over two trees",
       [](Machine& m) {
         m.Tree(kUninstall, Values(300));
         m.Tree(kProtocol, Values(212));
       },
       ""},
      {"the 513th item",
       [](Machine& m) {
         m.Tree(kUninstall, Values(300));
         m.Tree(kProtocol, Values(213));
       },
       "snapshot registry target protocol: platform snapshot exceeds aggregate size limits"},
      {"more than 8 MiB in all",
       [](Machine& m) {
         m.Tree(kUninstall, Values(2, 4000000));
         m.Tree(kProtocol, Values(1, 400000));
       },
       "snapshot registry target protocol: platform snapshot exceeds aggregate size limits"},
      {"depth 16", [&](Machine& m) { m.Tree(kProtocol, deep); }, ""},
      {"depth 17", [&](Machine& m) { m.Tree(kProtocol, too_deep); },
       "snapshot registry target protocol: registry snapshot exceeds maximum depth"},
      {"an empty shortcut", [](Machine& m) { Put(m.shortcuts[1].path, ""); },
       "shortcut updater_menu is not a bounded regular file"},
      {"a shortcut above 2 MiB",
       [](Machine& m) { Put(m.shortcuts[0].path, std::string(2097153, 'a')); },
       "shortcut app_menu is not a bounded regular file"},
      {"a folder in place of a shortcut",
       [](Machine& m) { fs::create_directories(m.shortcuts[2].path); },
       "shortcut desktop is not a bounded regular file"},
      {"a link in place of a shortcut",
       [](Machine& m) {
         testing::WriteFile(m.tmp / "real", "x");
         fs::create_directories(m.shortcuts[0].path.parent_path());
         fs::create_symlink(m.tmp / "real", m.shortcuts[0].path);
       },
       "shortcut app_menu is not a bounded regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Machine m;
    c.setup(m);
    base::Result<std::string> got = m.Capture();
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_FALSE(validateTransactionPlatformJournal(m.Journal(*got), m.at));
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), c.error);
    }
  }
}

TEST(PlatformSnapshot, UnmanagedAndOlderJournalsAreLeftAlone) {
  Machine m;
  ASSERT_FALSE(m.registry.WriteString(RegistryHive::kLocalMachine, kRegistrationKey, "AppPath", "x"));
  base::Result<std::string> other = captureTransactionPlatformState("/opt/elsewhere/ombrel", m.at);
  ASSERT_TRUE(other);
  EXPECT_EQ(*other, R"({"managed":false,"version":1})");
  PlatformJournal unmanaged{"/opt/elsewhere/ombrel", 2, *other};
  EXPECT_FALSE(validateTransactionPlatformJournal(unmanaged, m.at));
  EXPECT_FALSE(restoreTransactionPlatformState(unmanaged, m.at));
  EXPECT_EQ(*m.registry.ReadString(RegistryHive::kLocalMachine, kRegistrationKey, "AppPath"), "x");

  EXPECT_FALSE(*decodeWindowsPlatformState({m.app(), 1, ""}, m.at));
  base::Error missing = validateTransactionPlatformJournal({m.app(), 2, ""}, m.at);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing.Message(), "version 2 managed transaction has no platform state");
}

TEST(PlatformSnapshot, ValidationRefusesTamperedRecords) {
  Machine m;
  m.Tree(kProtocol, Values(2));
  Put(m.shortcuts[0].path, "entry");
  windowsTransactionPlatformState good = *ParsePlatformState(*m.Capture());
  struct Case {
    const char* what;
    std::function<void(windowsTransactionPlatformState&)> change;
    std::string error;
  };
  std::vector<Case> cases = {
      {"two registry entries", [](auto& s) { s.registry.pop_back(); },
       "platform registry snapshot set is incomplete"},
      {"swapped registry entries", [](auto& s) { std::swap(s.registry[0], s.registry[1]); },
       "platform registry snapshot order is invalid"},
      {"exists without a root", [](auto& s) { s.registry[0].exists = true; },
       "platform registry snapshot uninstall has inconsistent existence data"},
      {"unsorted value names", [](auto& s) { std::swap(s.registry[2].root->values[0], s.registry[2].root->values[1]); },
       "validate registry snapshot protocol: registry snapshot value names are invalid"},
      {"a value name with a zero", [](auto& s) { s.registry[2].root->values[1].name = std::string("v\0", 2); },
       "validate registry snapshot protocol: registry snapshot value names are invalid"},
      {"a subkey name with a separator",
       [](auto& s) { s.registry[2].root->sub_keys.push_back({"a\\b", {}}); },
       "validate registry snapshot protocol: registry snapshot subkey names are invalid"},
      {"a stored value above 4 MiB",
       [](auto& s) { s.registry[2].root->values[0].data = std::string(4194305, 'x'); },
       "validate registry snapshot protocol: registry snapshot exceeds size limits"},
      {"four shortcut entries", [](auto& s) { s.shortcuts.push_back(s.shortcuts[0]); },
       "platform shortcut snapshot set is incomplete"},
      {"renamed shortcut", [](auto& s) { s.shortcuts[1].name = "desktop"; },
       "platform shortcut snapshot order is invalid"},
      {"bytes changed", [](auto& s) { s.shortcuts[0].data = "entrY"; },
       "platform shortcut snapshot app_menu checksum is invalid"},
      {"short checksum", [](auto& s) { s.shortcuts[0].sha256.pop_back(); },
       "platform shortcut snapshot app_menu is invalid"},
      {"absent with data", [](auto& s) { s.shortcuts[2].data = "x"; },
       "absent platform shortcut snapshot desktop contains data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    windowsTransactionPlatformState s = good;
    c.change(s);
    base::Error err = validateTransactionPlatformJournal(m.Journal(EncodePlatformState(s)), m.at);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), c.error);
  }
  // Upper-case checksums are accepted; the version and the unmanaged shape are checked.
  windowsTransactionPlatformState upper = good;
  for (char& ch : upper.shortcuts[0].sha256) ch = static_cast<char>(std::toupper(ch));
  EXPECT_FALSE(validateTransactionPlatformJournal(m.Journal(EncodePlatformState(upper)), m.at));
  EXPECT_EQ(validateTransactionPlatformJournal(m.Journal(R"({"version":2,"managed":true})"), m.at).Message(),
            "unsupported Windows platform state version 2");
  windowsTransactionPlatformState unmanaged = good;
  unmanaged.managed = false;
  EXPECT_EQ(validateTransactionPlatformJournal(m.Journal(EncodePlatformState(unmanaged)), m.at).Message(),
            "unmanaged Windows platform state contains snapshots");
  EXPECT_TRUE(validateTransactionPlatformJournal(m.Journal("{not json"), m.at));
}

TEST(PlatformSnapshot, DurabilityRewritesInstalledShortcutsAndNeedsThem) {
  Machine m;
  for (const PlatformRegistryTarget& t : platformRegistryTargets()) {
    ASSERT_FALSE(m.registry.WriteString(RegistryHive::kLocalMachine, t.key, "V", "1"));
  }
  Put(m.shortcuts[0].path, "a");
  Put(m.shortcuts[1].path, "b");
  PlatformJournal journal = m.Journal("");
  base::Error missing = makeInstalledTransactionPlatformStateDurable(journal, m.at);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing.Message(), "installed shortcut desktop is missing");
  Put(m.shortcuts[2].path, "c");
  fs::permissions(m.shortcuts[2].path, fs::perms::owner_read);
  ASSERT_FALSE(makeInstalledTransactionPlatformStateDurable(journal, m.at));
  EXPECT_EQ(testing::ReadFile(m.shortcuts[2].path), "c");
  EXPECT_EQ(fs::status(m.shortcuts[2].path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
  for (const auto& e : fs::directory_iterator(m.shortcuts[0].path.parent_path())) {
    EXPECT_EQ(e.path().filename().string().rfind(".ombrel-shortcut-", 0), std::string::npos);
  }
}

}  // namespace
}  // namespace ombrel::update

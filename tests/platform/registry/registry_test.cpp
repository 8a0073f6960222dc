#include "platform/registry/registry.h"

#include <gtest/gtest.h>

#include "testing/test_support.h"

namespace ombrel::platform {
namespace {

using testing::TempDir;

constexpr RegistryHive kHKLM = RegistryHive::kLocalMachine;
constexpr RegistryHive kHKCU = RegistryHive::kCurrentUser;

TEST(FileRegistry, KeyPathsAndValueNamesCompareWithoutCase) {
  TempDir dir;
  testing::WriteFile(dir / "HKLM.json", R"({
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{ABC}_is1": {
      "InstallLocation": {"type": "string", "data": "C:\\Program Files\\X\\"},
      "Version": {"type": "dword", "data": 7}
    }})");
  FileRegistry reg(dir.path());
  auto s = reg.ReadString(kHKLM, "software\\\\microsoft\\windows\\CurrentVersion\\uninstall\\{abc}_IS1\\",
                          "installlocation");
  ASSERT_TRUE(s.has_value()) << s.error().Message();
  EXPECT_EQ(*s, "C:\\Program Files\\X\\");
  EXPECT_EQ(reg.ReadDword(kHKLM, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{ABC}_is1",
                          "VERSION").value(),
            7u);
}

TEST(FileRegistry, MissingHiveKeyOrValueIsNotFoundAndKindsDoNotMix) {
  TempDir dir;
  FileRegistry reg(dir.path());
  EXPECT_TRUE(base::Is(reg.ReadString(kHKLM, "A\\B", "x").error(), RegistryNotFound()));
  ASSERT_FALSE(reg.WriteDword(kHKLM, "A\\B", "n", 3));
  EXPECT_TRUE(base::Is(reg.ReadString(kHKLM, "A\\B", "other").error(), RegistryNotFound()));
  EXPECT_TRUE(base::Is(reg.ReadString(kHKLM, "A\\C", "n").error(), RegistryNotFound()));
  EXPECT_TRUE(base::Is(reg.ReadString(kHKLM, "A\\B", "n").error(), RegistryWrongType()));
  // Hives are separate files.
  EXPECT_TRUE(base::Is(reg.ReadDword(kHKCU, "A\\B", "n").error(), RegistryNotFound()));
}

TEST(FileRegistry, WritesKeepTheStoredSpellingAndSurviveAReopen) {
  TempDir dir;
  {
    FileRegistry reg(dir.path());
    ASSERT_FALSE(reg.WriteString(kHKCU, "Software\\Ombrel", "Path", "one"));
    ASSERT_FALSE(reg.WriteString(kHKCU, "SOFTWARE\\OMBREL", "PATH", "two"));
    ASSERT_FALSE(reg.WriteDword(kHKCU, "software\\ombrel", "Count", 4294967295u));
  }
  FileRegistry again(dir.path());
  EXPECT_EQ(again.ReadString(kHKCU, "software\\ombrel", "path").value(), "two");
  EXPECT_EQ(again.ReadDword(kHKCU, "Software\\Ombrel", "count").value(), 4294967295u);
  std::string text = testing::ReadFile(dir / "HKCU.json");
  EXPECT_NE(text.find("\"Software\\\\Ombrel\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"Path\""), std::string::npos) << text;
  EXPECT_EQ(text.find("OMBREL"), std::string::npos) << text;

  ASSERT_FALSE(again.DeleteValue(kHKCU, "SOFTWARE\\ombrel", "PATH"));
  EXPECT_TRUE(base::Is(again.ReadString(kHKCU, "software\\ombrel", "path").error(),
                       RegistryNotFound()));
  EXPECT_TRUE(base::Is(again.DeleteValue(kHKCU, "software\\ombrel", "path"), RegistryNotFound()));
}

TEST(FileRegistry, CorruptHiveIsAnErrorNotAnEmptyHive) {
  TempDir dir;
  testing::WriteFile(dir / "HKLM.json", "[1, 2");
  FileRegistry reg(dir.path());
  auto r = reg.ReadString(kHKLM, "A", "b");
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(base::Is(r.error(), RegistryNotFound()));
  // and a write does not replace what it could not read
  EXPECT_TRUE(reg.WriteString(kHKLM, "A", "b", "c"));
  EXPECT_EQ(testing::ReadFile(dir / "HKLM.json"), "[1, 2");
}

TEST(FileRegistry, ValueRecordsOfAnyShapeAreTheWrongTypeNotACrash) {
  TempDir dir;
  testing::WriteFile(dir / "HKLM.json", R"({"A":{
    "object_type": {"type": {"type": "string"}, "data": "x"},
    "number_type": {"type": 7, "data": 3},
    "not_a_record": [1, 2],
    "text": "plain"}})");
  FileRegistry reg(dir.path());
  for (const char* name : {"object_type", "number_type"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(base::Is(reg.ReadString(kHKLM, "A", name).error(), RegistryWrongType()));
    EXPECT_TRUE(base::Is(reg.ReadDword(kHKLM, "A", name).error(), RegistryWrongType()));
  }
  for (const char* name : {"not_a_record", "text"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(reg.ReadString(kHKLM, "A", name).has_value());
    EXPECT_FALSE(reg.ReadDword(kHKLM, "A", name).has_value());
  }
}

}  // namespace
}  // namespace ombrel::platform

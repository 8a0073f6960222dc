#include "update/durable/path_rules.h"

#include <gtest/gtest.h>

#include "update/roles/trust/worker_checks.h"

namespace ombrel::update {
namespace {

// The Windows syntax, in which the installer's contract gives its examples.
TEST(UpdaterPathRulesTest, WindowsPaths) {
  const PathRules& win = WindowsPathRules();
  struct Same {
    std::string a, b;
    bool same;
  };
  const Same same[] = {
      {"C:\\Program Files\\Ombrel\\Ombrel.exe", "c:/program files/ombrel/OMBREL.EXE", true},
      {"C:\\a\\.\\b\\..\\c", "C:\\a\\c", true},
      {"C:\\a\\\\c\\", "C:\\A\\C", true},
      {"C:\\a", "D:\\a", false},
      {"\\\\server\\share\\x", "\\\\SERVER\\share\\X", true},
  };
  for (const Same& c : same) EXPECT_EQ(samePath(c.a, c.b, win), c.same) << c.a << " vs " << c.b;

  const std::pair<std::string, std::string> app[] = {
      {"C:\\Program Files\\Ombrel\\ombrel.exe", "ok"},
      {"C:\\Program Files\\Ombrel\\OMBREL.EXE", "ok"},
      {"C:\\ombrel.exe", "application directory cannot be a filesystem root"},
      {"\\\\server\\share\\ombrel.exe", "application directory cannot be a filesystem root"},
      {"Ombrel\\ombrel.exe", "application path must be absolute"},
      {"\\Ombrel\\ombrel.exe", "application path must be absolute"},
      {"  ", "application path is required"},
      {"C:\\Ombrel\\ombrel.exe.bak", "application executable must be named ombrel.exe"},
  };
  for (const auto& [path, message] : app) {
    const base::Error e = validateAppPath(path, win);
    EXPECT_EQ(e ? e.Message() : "ok", message) << path;
  }
  EXPECT_FALSE(validateCanonicalAppPath("C:\\Program Files\\Ombrel\\ombrel.exe", win));
  for (const std::string bad : {"C:\\Program Files\\x\\..\\Ombrel\\ombrel.exe",
                                "C:/Program Files/Ombrel/ombrel.exe", "C:\\Ombrel\\\\ombrel.exe"}) {
    EXPECT_EQ(validateCanonicalAppPath(bad, win).Message(), "application path must be canonical") << bad;
  }

  struct Owned {
    std::string path, root;
    bool owned;
  };
  const std::string prefix(kDownloadDirPrefix);
  const Owned owned[] = {
      {"C:\\TEMP\\ombrel-updater-download-1\\setup.exe", "C:\\Temp", true},
      {"C:\\Temp\\Ombrel-updater-download-1\\setup.exe", "C:\\Temp", false},
      {"C:\\Temp\\ombrel-updater-download-1\\sub\\setup.exe", "C:\\Temp", false},
      {"C:\\Temp\\setup.exe", "C:\\Temp", false},
      {"C:\\Temp\\ombrel-updater-download-1", "C:\\Temp", false},
      {"C:\\Other\\ombrel-updater-download-1\\setup.exe", "C:\\Temp", false},
      {"C:\\Temp\\ombrel-updater-download-1\\..\\..\\x\\setup.exe", "C:\\Temp", false},
      {"Temp\\ombrel-updater-download-1\\setup.exe", "Temp", false},
  };
  for (const Owned& c : owned) {
    EXPECT_EQ(isDirectOwnedWorkFile(c.path, c.root, prefix, win), c.owned) << c.path;
  }
}

// Paths of this machine compare exactly as written: case matters.
TEST(UpdaterPathRulesTest, HostPathsCompareCaseSensitively) {
  EXPECT_TRUE(samePath("/opt/o/bin/../bin//ombrel", "/opt/o/bin/ombrel"));
  EXPECT_TRUE(samePath("/../opt", "/opt"));
  EXPECT_FALSE(samePath("/opt/O/bin/ombrel", "/opt/o/bin/ombrel"));
  EXPECT_FALSE(samePath("C:\\a", "c:\\a"));
  EXPECT_EQ(CleanPath("a/../../b/"), "../b");
  EXPECT_EQ(CleanPath(""), ".");
  EXPECT_EQ(validateAbsolutePath("x", "C:\\a").Message(), "x must be absolute");
  EXPECT_EQ(validateAbsolutePath("x", " /a").Message(), "x must be absolute");
  EXPECT_EQ(validateCanonicalAppPath("/opt/o/bin/ombrel/").Message(), "application path must be canonical");
  EXPECT_TRUE(isDirectOwnedWorkFile("/tmp/ombrel-updater-download-1/setup", "/tmp", kDownloadDirPrefix));
  EXPECT_FALSE(isDirectOwnedWorkFile("/TMP/ombrel-updater-download-1/setup", "/tmp", kDownloadDirPrefix));
  EXPECT_TRUE(isDirectOwnedWorkFile("/ombrel-updater-download-1/setup", "/", kDownloadDirPrefix));
}

}  // namespace
}  // namespace ombrel::update

#include "update/release/release_version.h"

#include <gtest/gtest.h>

#include "update/roles/command_line.h"

namespace ombrel::update {
namespace {

TEST(ReleaseVersion, TheLenientParserAcceptsAndRefusesAsReleasesAreWritten) {
  struct Case {
    const char* text;
    const char* want;  // the parsed version, or the error
  };
  const Case cases[] = {
      {"  v1.2.3 ", "1.2.3"},        {"", "version is empty"},
      {"1.2.3.4", "invalid semantic version \"1.2.3.4\""},
      {"01.2.3", "1.2.3"},           {"1.0.0-01", "version segment starts with 0"},
      {"vv1.2.3", "1.2.3"},          {"1", "1.0.0"},
      {"1.2-rc.1+b.5", "1.2.0-rc.1+b.5"},
      {"18446744073709551616.0.0", "invalid semantic version \"18446744073709551616.0.0\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = parseVersion(c.text);
    EXPECT_EQ(v ? v->ToString() : v.error().Message(), c.want);
    // The command line's rule is the same parser.
    EXPECT_EQ(validateReleaseVersion(c.text).ok(), v.has_value());
  }
}

TEST(ReleaseVersion, ProductVersionsAndStagingRuns) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"1.2.3", "1.2.3"},
      {"1.2.3-beta.1", "1.2.3"},
      {"v1.2", "1.2.0"},
      {"0.0.0-staging.70000", "0.1.4464"},
      {"0.0.0-staging.x", "0.0.0"},
      {"0.0.0-rc.1", "0.0.0"},
      {"0.0.0-staging.007", "version segment starts with 0"},
      {"1.2.3+5", "Windows product metadata does not support SemVer build metadata"},
      {"65536.0.0", "version \"65536.0.0\" exceeds the Windows version component limit of 65535"},
      {"0.0.0-staging.4294967295", "0.65535.65535"},
      {"0.0.0-staging.4294967296",
       "staging run 4294967296 exceeds the maximum Windows-encodable value of 4294967295"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = windowsProductVersion(c.text);
    EXPECT_EQ(v ? *v : v.error().Message(), c.want);
  }
}

TEST(ReleaseVersion, InstallerSizes) {
  EXPECT_EQ(validateSupportedInstallerSize(0).Message(), "installer size must be positive");
  EXPECT_FALSE(validateSupportedInstallerSize(1));
  EXPECT_FALSE(validateSupportedInstallerSize(4294967295));
  EXPECT_EQ(validateSupportedInstallerSize(4294967296).Message(),
            "installer size 4294967296 exceeds supported maximum of 4294967295 bytes");
}

}  // namespace
}  // namespace ombrel::update

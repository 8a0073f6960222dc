// The older local file of setup-sharing withdrawals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>

#include "app/setupdiagnostics/consent_file.h"
#include "testing/test_support.h"

namespace ombrel::app {
namespace {

namespace fs = std::filesystem;
using ::testing::UnorderedElementsAre;
using ::testing::IsEmpty;

std::string Key(char c, size_t n = 64) { return std::string(n, c); }

std::string Withdrawn(const std::vector<std::string>& keys, std::string_view value = "true") {
  std::string out = R"({"withdrawn":{)";
  for (size_t i = 0; i < keys.size(); ++i) {
    out += (i ? "," : "") + ("\"" + keys[i] + "\":") + std::string(value);
  }
  return out + "}";
}

std::string HexKey(size_t i) {
  std::string k = fmt::format("{:064x}", i);
  return k;
}

class ConsentFileTest : public ::testing::Test {
 protected:
  fs::path Write(const std::string& content) {
    fs::path p = tmp_.path() / "setup-diagnostics-consent.json";
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
    return p;
  }
  ::ombrel::testing::TempDir tmp_;
};

TEST_F(ConsentFileTest, AMissingFileWithdrawsNothing) {
  auto r = readSetupDiagnosticsConsent(tmp_.path() / "setup-diagnostics-consent.json");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_THAT(r->withdrawn, IsEmpty());
  EXPECT_FALSE(r->blockAll);
}

TEST_F(ConsentFileTest, ValidWithdrawalsAreReturnedWithTheBlock) {
  const std::string upper = Key('A'), lower = HexKey(0xbeef);
  auto r = readSetupDiagnosticsConsent(
      Write(R"({"withdrawn":{")" + upper + R"(":true,")" + lower + R"(":true},"block_all":true})"));
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_THAT(r->withdrawn, UnorderedElementsAre(upper, lower));
  EXPECT_TRUE(r->blockAll);

  auto empty = readSetupDiagnosticsConsent(Write(R"({"withdrawn":{}})"));
  ASSERT_TRUE(empty);
  EXPECT_THAT(empty->withdrawn, IsEmpty());
  EXPECT_FALSE(empty->blockAll);
}

TEST_F(ConsentFileTest, AnUnusableFileFailsAsUnavailable) {
  std::vector<std::string> full;
  for (size_t i = 0; i < 257; ++i) full.push_back(HexKey(i));
  std::vector<std::string> at_limit(full.begin(), full.begin() + 256);
  const std::string one = Withdrawn({Key('a')}) + "}";
  struct Case {
    const char* name;
    std::string content;
    bool ok;
  } cases[] = {
      {"256 entries", Withdrawn(at_limit) + "}", true},
      {"257 entries", Withdrawn(full) + "}", false},
      {"63 digits", Withdrawn({Key('a', 63)}) + "}", false},
      {"65 digits", Withdrawn({Key('a', 65)}) + "}", false},
      {"not hexadecimal", Withdrawn({Key('g')}) + "}", false},
      {"false", Withdrawn({Key('a')}, "false") + "}", false},
      {"text true", Withdrawn({Key('a')}, "\"true\"") + "}", false},
      {"null value", Withdrawn({Key('a')}, "null") + "}", false},
      {"no withdrawn", R"({"block_all":true})", false},
      {"null withdrawn", R"({"withdrawn":null})", false},
      {"withdrawn a list", R"({"withdrawn":[]})", false},
      {"block_all text", R"({"withdrawn":{},"block_all":"yes"})", false},
      {"not JSON", "{", false},
      {"not an object", "[]", false},
      {"trailing bytes", one + "x", false},
      {"exactly the limit", one + std::string(kSetupDiagnosticsConsentMaxBytes - one.size(), ' '),
       true},
      {"one byte more", one + std::string(kSetupDiagnosticsConsentMaxBytes + 1 - one.size(), ' '),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = readSetupDiagnosticsConsent(Write(c.content));
    if (c.ok) {
      EXPECT_TRUE(r) << r.error().Message();
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "local setup sharing choice unavailable");
  }
}

TEST_F(ConsentFileTest, AFolderInItsPlaceIsUnavailable) {
  fs::path p = tmp_.path() / "setup-diagnostics-consent.json";
  fs::create_directory(p);
  auto r = readSetupDiagnosticsConsent(p);
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), ErrLocalSetupSharingChoiceUnavailable()));
}

}  // namespace
}  // namespace ombrel::app

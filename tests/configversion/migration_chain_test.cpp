#include "configversion/migration_chain.h"

#include <gtest/gtest.h>

#include "configversion/chains.h"
#include "configversion/errors.h"

namespace ombrel::configversion {
namespace {

TEST(ReadVersionTest, Versions) {
  const struct {
    std::string data;
    int64_t want;
  } cases[] = {
      {"[]", 0},
      {" \n\t[ not even JSON", 0},
      {R"({"version":10})", 10},
      {R"({"Version":3})", 3},
      {R"({"VERSION":3,"version":4})", 4},
      {R"({"version":3,"version":null})", 3},
      {R"({"version":null})", 0},
      {R"({"other":{"version":9}})", 0},
      {"{}", 0},
      {"null", 0},
      {R"({"version":-2})", -2},
      {" {\"version\" : 7 } \n", 7},
  };
  for (const auto& c : cases) {
    auto v = readVersion(c.data);
    ASSERT_TRUE(v) << c.data << ": " << v.error().Message();
    EXPECT_EQ(*v, c.want) << c.data;
  }
}

TEST(ReadVersionTest, UnreadableVersionsAreInvalidConfigurationJSON) {
  const struct {
    std::string data;
    std::string detail;
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {" \n ", "unexpected end of JSON input"},
      {"garbage", "invalid character 'g' looking for beginning of value"},
      {R"({"version":1} x)", "invalid character 'x' after top-level value"},
      {R"({"version":1}{})", "invalid character '{' after top-level value"},
      {R"("text")", "json: cannot unmarshal string into an object"},
      {"12", "json: cannot unmarshal number into an object"},
      {"true", "json: cannot unmarshal bool into an object"},
      {R"({"version":"3"})", "json: cannot unmarshal string into an integer version"},
      {R"({"version":3.5})", "json: cannot unmarshal number 3.5 into an integer version"},
      {R"({"version":3e0})", "json: cannot unmarshal number 3e0 into an integer version"},
      {R"({"version":99999999999999999999})",
       "json: cannot unmarshal number 99999999999999999999 into an integer version"},
      {R"({"version":3,"version":"x"})", "json: cannot unmarshal string into an integer version"},
      {"{\"version\":1,\"n\":\"\xff\"}", "invalid UTF-8 byte 0xff in string literal"},
      {"\xEF\xBB\xBF{}", "invalid character byte 0xef looking for beginning of value"},
  };
  for (const auto& c : cases) {
    auto v = readVersion(c.data);
    ASSERT_FALSE(v) << c.data;
    EXPECT_TRUE(base::Is(v.error(), ErrInvalidConfigJSON())) << c.data;
    EXPECT_EQ(v.error().Message(), "invalid configuration JSON: read version: " + c.detail);
  }
}

TEST(MigrationChainTest, NewerDocumentsAreRefused) {
  auto needs = ProfilesChain().NeedsMigration(R"({"version":11})");
  ASSERT_FALSE(needs);
  EXPECT_TRUE(base::Is(needs.error(), ErrConfigVersionNewer()));
  EXPECT_EQ(needs.error().Message(),
            "configuration version is newer than supported: profiles: file version 11 is newer "
            "than supported version 10");
  auto migrated = ProfilesChain().Migrate(R"({"version":11})");
  ASSERT_FALSE(migrated);
  EXPECT_EQ(migrated.error().Message(), needs.error().Message());

  EXPECT_FALSE(*ProfilesChain().NeedsMigration(R"({"version":10})"));
  EXPECT_TRUE(*ProfilesChain().NeedsMigration(R"({"version":9})"));
  EXPECT_TRUE(base::Is(ProfilesChain().NeedsMigration("").error(), ErrInvalidConfigJSON()));
}

MigrationChain Recording(std::vector<int64_t>& ran) {
  MigrationChain c{.Name = "test", .Current = 3, .Steps = {}};
  for (int64_t v = 0; v < 3; ++v) {
    c.Steps[v] = [v, &ran](std::string_view data) -> base::Result<std::string> {
      ran.push_back(v);
      if (data.find("fail") != std::string_view::npos) return base::Failf("step refused");
      return fmt::format("{{\"version\":{},\"was\":{}}}", v + 1, data);
    };
  }
  return c;
}

TEST(MigrationChainTest, StepsRunInOrderFromTheFileVersion) {
  std::vector<int64_t> ran;
  const MigrationChain chain = Recording(ran);
  const std::string data = R"({"version":1})";
  auto out = chain.Migrate(data);
  ASSERT_TRUE(out) << out.error().Message();
  EXPECT_TRUE(out->migrated);
  EXPECT_EQ(ran, (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(out->bytes, R"({"version":3,"was":{"version":2,"was":{"version":1}}})");
  EXPECT_EQ(data, R"({"version":1})");

  ran.clear();
  out = chain.Migrate(R"({"version":3, "x":1})");
  ASSERT_TRUE(out);
  EXPECT_FALSE(out->migrated);
  EXPECT_EQ(out->bytes, R"({"version":3, "x":1})") << "a current document comes back as it was";
  EXPECT_TRUE(ran.empty());

  out = MigrateBytes(chain, R"({"version":2})");
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->migrated);
}

TEST(MigrationChainTest, MissingAndFailingSteps) {
  std::vector<int64_t> ran;
  MigrationChain chain = Recording(ran);
  auto out = chain.Migrate(R"({"version":-1})");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Message(), "test: no migration from version -1 to 0");

  chain.Steps.erase(1);
  out = chain.Migrate(R"({"version":0})");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Message(), "test: no migration from version 1 to 2");

  const base::Error cause = base::Error::New("cause");
  chain.Steps[1] = [&](std::string_view) -> base::Result<std::string> { return base::Fail(cause); };
  out = chain.Migrate(R"({"version":1})");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Message(), "test: migrating v1 → v2: cause");
  EXPECT_TRUE(base::Is(out.error(), cause));
}

}  // namespace
}  // namespace ombrel::configversion

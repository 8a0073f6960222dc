// ombrel-dev settings and personalities over a configuration folder.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/ombrel_dev.h"
#include "testing/test_support.h"

namespace ombrel::app {
namespace {

using nlohmann::json;

TEST(SettingsCommandTest, SetPrintsTheNormalisedValueAndARefusedGatewayChangesNothing) {
  testing::TempDir dir;
  auto run = [&](std::vector<std::string> args) {
    args.push_back("--config");
    args.push_back(dir.path().string());
    return testing::RunOmbrelDev(args);
  };
  const struct {
    std::string key, value;
    json want;
  } cases[] = {
      {"engine.waitTimeMs", "100", 250},
      {"workingOverlay.opacity", "-5", 10},
      {"workingOverlay.opacity", "0", 100},
      {"engine.sttModel", "zipformer-streaming", "processor-a"},
      {"display.theme", "light", "light"},
  };
  for (const auto& c : cases) {
    auto r = run({"settings", "set", c.key, c.value});
    ASSERT_EQ(r.exit_code, 0) << c.key << ": " << r.err;
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(json::parse(r.lines[0]), (json{{"key", c.key}, {"value", c.want}})) << c.key;
  }
  const std::string before = testing::ReadFile(dir / "settings.json");
  auto refused = run({"settings", "set", "engine.gatewayUrl", "http://gateway.example.com"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("must use https"), std::string::npos) << refused.err;
  EXPECT_EQ(testing::ReadFile(dir / "settings.json"), before);

  auto got = run({"settings", "get", "display"});
  ASSERT_EQ(got.exit_code, 0) << got.err;
  EXPECT_EQ(json::parse(got.lines[0])["value"]["theme"], "light");
  EXPECT_EQ(run({"settings", "get", "no.such.key"}).exit_code, 1);
  EXPECT_EQ(run({"settings", "frobnicate"}).exit_code, 2);

  // Listing only looks: an unowned personality is shown unowned and the file is not written.
  const std::string file = R"({"version": 1, "items": [{"id":"p1","name":"Mine"}]})";
  testing::WriteFile(dir / "personalities.json", file);
  auto list = run({"personalities", "list"});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  ASSERT_EQ(list.lines.size(), 10u);
  EXPECT_EQ(json::parse(list.lines[0])["id"], "default");
  EXPECT_EQ(json::parse(list.lines[9]), json::parse(R"({"id":"p1","name":"Mine",)"
                                                    R"("prompt":"","tone":"","builtIn":false})"));
  EXPECT_EQ(testing::ReadFile(dir / "personalities.json"), file);
}

}  // namespace
}  // namespace ombrel::app

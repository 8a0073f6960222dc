// ombrel-dev settings and personalities over a configuration folder.
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include <set>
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
  // A value of 65,000 nested lists (130,000 bytes, within what one argument may hold) is
  // refused, and the value the bounded reader takes is set.
  const std::string deep = std::string(65000, '[') + std::string(65000, ']');
  auto too_deep = run({"settings", "set", "display.theme", deep});
  EXPECT_EQ(too_deep.exit_code, 1);
  EXPECT_NE(too_deep.err.find("display.theme: JSON nesting deeper than 512 levels"), std::string::npos)
      << too_deep.err.substr(0, 200);
  EXPECT_EQ(testing::ReadFile(dir / "settings.json"), before);
  const std::string at_bound = std::string(512, '[') + std::string(512, ']');
  EXPECT_EQ(run({"settings", "set", "display.theme", at_bound}).exit_code, 1);  // not a text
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

// A file the service refuses to read is reported, not answered with the defaults in its place.
TEST(SettingsCommandTest, GetOfASettingsFileThatCannotBeReadFails) {
  const struct {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;
    const char* reason;
  } cases[] = {
      {"a FIFO", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "not a regular file"},
      {"17 MiB", [](const std::filesystem::path& p) { testing::WriteFile(p, std::string(17u << 20, ' ')); },
       "too large"},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    c.make(dir / "settings.json");
    auto got = testing::RunOmbrelDev({"settings", "get", "--config", dir.path().string()});
    EXPECT_EQ(got.exit_code, 1) << c.what;
    EXPECT_TRUE(got.lines.empty()) << c.what;
    EXPECT_NE(got.err.find("failed to load settings"), std::string::npos) << c.what << ": " << got.err;
    EXPECT_NE(got.err.find(c.reason), std::string::npos) << c.what << ": " << got.err;
  }
}

// Programs pointed at one folder at once, each changing its own member: every change is kept.
TEST(SettingsCommandTest, ConcurrentSetsKeepEveryChange) {
  testing::TempDir dir;
  const std::vector<std::pair<std::string, std::string>> sets = {
      {"display.font", "mono"},           {"input.pttKey", "F13"},
      {"voice.systemWakeWord", "hey you"}, {"audio.micDeviceId", "mic-7"},
      {"audio.outputDeviceId", "out-7"},  {"display.compactMode", "true"},
      {"engine.quickReact", "true"},      {"engine.performanceMode", "true"},
  };
  std::vector<testing::DevRun> runs(sets.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < sets.size(); ++i) {
    threads.emplace_back([&, i] {
      runs[i] = testing::RunOmbrelDev({"settings", "set", sets[i].first, sets[i].second, "--config",
                                       dir.path().string()});
    });
  }
  for (std::thread& t : threads) t.join();
  auto got = testing::RunOmbrelDev({"settings", "get", "--config", dir.path().string()});
  ASSERT_EQ(got.exit_code, 0) << got.err;
  const json record = json::parse(got.lines.at(0))["value"];
  for (size_t i = 0; i < sets.size(); ++i) {
    ASSERT_EQ(runs[i].exit_code, 0) << runs[i].err;
    const json printed = json::parse(runs[i].lines.at(0))["value"];
    EXPECT_EQ(record[json::json_pointer("/" + sets[i].first.substr(0, sets[i].first.find('.')) + "/" +
                                        sets[i].first.substr(sets[i].first.find('.') + 1))],
              printed)
        << sets[i].first << " was lost";
  }
}

// Reading a file with one mistyped member changes nothing on disk; a save then sets it aside.
TEST(SettingsCommandTest, GetChangesNoFileAndOnlyASaveSetsADamagedOneAside) {
  testing::TempDir dir;
  const std::string damaged = R"({"version":1,"engine":{"waitTimeMs":"soon"}})";
  testing::WriteFile(dir / "settings.json", damaged);
  auto listing = [&] {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.insert(e.path().filename().string());
    return names;
  };
  const auto before = listing();
  auto got = testing::RunOmbrelDev({"settings", "get", "engine.waitTimeMs", "--config", dir.path().string()});
  EXPECT_EQ(got.exit_code, 0) << got.err;
  EXPECT_EQ(testing::ReadFile(dir / "settings.json"), damaged);
  EXPECT_EQ(listing(), before);

  auto set = testing::RunOmbrelDev({"settings", "set", "display.font", "mono", "--config", dir.path().string()});
  ASSERT_EQ(set.exit_code, 0) << set.err;
  size_t aside = 0;
  for (const std::string& n : listing()) aside += n.starts_with("settings.corrupt-");
  EXPECT_EQ(aside, 1u);
}

// The developer commands that only read leave the folder as it was: a damaged settings file
// stays as it is (no copy set aside, no defaults written over it), and nothing else appears, no
// folder and no lock file.
TEST(SettingsCommandTest, CommandsThatOnlyReadCreateNothing) {
  const std::string damaged = R"({"version":1,"engine":{"waitTimeMs":"soon"}})";
  const std::vector<std::vector<std::string>> commands = {
      {"dry-run", "open the map", "--profile", "p"},
      {"engine", "status"},
      {"discover"},
  };
  for (const auto& command : commands) {
    SCOPED_TRACE(command[0]);
    testing::TempDir dir;
    testing::WriteFile(dir / "settings.json", damaged);
    std::vector<std::string> args = command;
    args.push_back("--config");
    args.push_back(dir.path().string());
    auto r = testing::RunOmbrelDev(args);
    EXPECT_NE(r.exit_code, 2) << r.err;
    EXPECT_EQ(testing::ReadFile(dir / "settings.json"), damaged);
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
      const std::string name = std::filesystem::relative(e.path(), dir.path()).string();
      EXPECT_EQ(name, "settings.json") << "created by " << command[0];
    }
  }
}

}  // namespace
}  // namespace ombrel::app

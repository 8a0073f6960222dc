// The binding service: files in scope, the ordered merge, composite pruning, the cache and
// candidates, parsing one file.
#include <filesystem>

#include "binding_service_fixture.h"

namespace ombrel::bindings::testing {
namespace {

using ombrel::testing::WriteFile;

TEST_F(BindingServiceTest, LaterPathWinsAtEqualOrderAndIsTheFirstCandidate) {
  const std::string a = WriteDefinition("a.yaml", "- id: x\n  default_key: {key: A}\n");
  const std::string b = WriteDefinition("b.yaml", "- id: x\n  default_key: {key: B}\n");
  profiles->Put({.ID = "p", .BindingFiles = {File(b), File(a)}});
  EXPECT_EQ(service->GetActiveBindings("p")->at("x").Key, "B");
  BindingCandidates c = service->GetActiveBindingCandidates("p");
  ASSERT_EQ(c.at("x").size(), 2u);
  EXPECT_EQ(c.at("x")[0].Key, "B");
  EXPECT_EQ(c.at("x")[1].Key, "A");
  // A higher order wins whatever the path.
  profiles->Put({.ID = "q", .BindingFiles = {File(b), File(a, 1)}});
  EXPECT_EQ(service->GetActiveBindings("q")->at("x").Key, "A");
}

// A file listed twice at one order merges in list order, the later entry winning.
TEST_F(BindingServiceTest, AFileListedTwiceMergesInListOrder) {
  const std::string f = WriteDefinition("f.yaml", "- id: x\n  default_key: {key: A}\n");
  ASSERT_FALSE(service->snapshotStore().Save(f, "", {{"x", {.Type = "keyboard", .Key = "S"}}}));
  BindingFileData plain = File(f), snapshot = File(f);
  snapshot.ParserType = "llm";
  profiles->Put({.ID = "p", .BindingFiles = {snapshot, plain}});
  profiles->Put({.ID = "q", .BindingFiles = {plain, snapshot}});
  EXPECT_EQ(service->GetActiveBindings("p")->at("x").Key, "A");
  EXPECT_EQ(service->GetActiveBindings("q")->at("x").Key, "S");
  EXPECT_EQ(service->GetActiveBindingCandidates("q").at("x")[1].Key, "A");
}

TEST_F(BindingServiceTest, GameDefaultsLoseTiesToFiles) {
  PublishGame("ship", "- id: x\n  default_key: {key: D}\n- id: y\n  default_key: {key: Y}\n");
  const std::string f = WriteDefinition("f.yaml", "- id: x\n  default_key: {key: F}\n");
  profiles->Put({.ID = "p", .GameID = " ship ", .IncludeGameDefaults = true,
                 .GameDefaultsOrder = 5, .BindingFiles = {File(f, 5)}});
  auto merged = service->GetActiveBindings("p");
  EXPECT_EQ(merged->at("x").Key, "F");
  EXPECT_EQ(merged->at("y").Key, "Y");
  profiles->Put({.ID = "p6", .GameID = "ship", .IncludeGameDefaults = true,
                 .GameDefaultsOrder = 6, .BindingFiles = {File(f, 5)}});
  EXPECT_EQ(service->GetActiveBindings("p6")->at("x").Key, "D");
  profiles->Put({.ID = "none", .GameID = "ship", .BindingFiles = {File(f, 5)}});
  EXPECT_FALSE(service->GetActiveBindings("none")->contains("y"));
}

TEST_F(BindingServiceTest, BindingSetsAndDisabledFiles) {
  const std::string shared = WriteDefinition("shared.yaml", "- id: s\n  default_key: {key: S}\n");
  const std::string combat = WriteDefinition("combat.yaml", "- id: c\n  default_key: {key: C}\n");
  BindingFileData off = File(WriteDefinition("off.yaml", "- id: o\n  default_key: {key: O}\n"), 0, "combat");
  off.Enabled = false;
  ProfileData p{.ID = "p", .BindingFiles = {File(shared), File(combat, 0, "combat"), off}};
  profiles->Put(p);
  EXPECT_EQ(service->GetActiveBindings("p")->size(), 1u);
  p.ActiveBindingSetID = " combat ";
  profiles->Put(p);
  auto active = service->GetActiveBindings("p");  // another set: another cache entry
  EXPECT_TRUE(active->contains("s") && active->contains("c") && !active->contains("o"));
  p.ActiveBindingSetID = "stealth";
  profiles->Put(p);
  EXPECT_EQ(service->GetActiveBindings("p")->size(), 1u);
}

TEST_F(BindingServiceTest, CompositesNeedTwoBoundPlainChildren) {
  // Snapshots carry what a definition file would refuse (bad delays, unbound inputs).
  const std::string path = (dir / "ai.cfg").string();
  WriteFile(path, "opaque");
  auto composite = [](std::vector<std::string> children, std::optional<int64_t> delay = {}) {
    return BindingDef{.Composite = CompositeDefinition{.Actions = std::move(children),
                                                       .InterActionDelayMs = delay}};
  };
  BindingMap snap{
      {"key", {.Type = "keyboard", .Key = "K"}},
      {"pad", {.Type = "vjoy", .DeviceID = 1, .Axis = "x"}},
      {"dead_mouse", {.Type = "mouse"}},
      {"ok", composite({"key", "pad"}, 10000)},
      {"missing", composite({"key", "nowhere"})},
      {"slow", composite({"key", "pad"}, 10001)},
      {"same", composite({"key", "key"})},
      {"self", composite({"self", "key"})},
      {"nested", composite({"ok", "key"})},
      {"mouse_child", composite({"key", "dead_mouse"})},
  };
  ASSERT_FALSE(service->snapshotStore().Save(path, "", snap));
  BindingFileData f = File(path);
  f.ParserType = "LLM";
  profiles->Put({.ID = "p", .BindingFiles = {f}});
  auto merged = service->GetActiveBindings("p");
  std::vector<std::string> ids;
  for (const auto& [id, def] : *merged) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::string>{"dead_mouse", "key", "ok", "pad"}));
  BindingCandidates c = service->GetActiveBindingCandidates("p");
  ASSERT_EQ(c.at("ok").size(), 1u);
  EXPECT_TRUE(c.at("ok")[0].Composite);
}

TEST_F(BindingServiceTest, ACacheHitReadsNothing) {
  const std::string f = WriteDefinition("f.yaml", "- id: x\n  default_key: {key: A}\n");
  profiles->Put({.ID = "p", .BindingFiles = {File(f)}});
  profiles->Put({.ID = "p2", .BindingFiles = {File(f)}});
  auto first = service->GetActiveBindings("p");
  auto other = service->GetActiveBindings("p2");
  std::filesystem::remove(f);  // a read now would find nothing
  auto second = service->GetActiveBindings("p");
  EXPECT_EQ(second, first);
  EXPECT_EQ(second->at("x").Key, "A");
  service->InvalidateCache("p");  // a prefix of "p2": that entry stays
  EXPECT_TRUE(service->GetActiveBindings("p")->empty());
  EXPECT_EQ(service->GetActiveBindings("p2"), other);
  EXPECT_TRUE(service->GetActiveBindings("unknown")->empty());
}

TEST_F(BindingServiceTest, PendingAIParseBypassesTheCacheUntilTheProfileNamesTheFile) {
  const std::string f = WriteDefinition("f.yaml", "- id: x\n  default_key: {key: A}\n");
  profiles->Put({.ID = "p", .BindingFiles = {File(f)}});
  auto cached = service->GetActiveBindings("p");
  const std::string later = (dir / "later.cfg").string();
  service->addPendingLLMFile(" p ", later);
  EXPECT_NE(service->GetActiveBindings("p"), cached);  // built afresh, not stored
  EXPECT_NE(service->GetActiveBindings("p"), cached);
  profiles->Put({.ID = "p", .BindingFiles = {File(f), File(later)}});
  auto now = service->GetActiveBindings("p");
  EXPECT_EQ(service->GetActiveBindings("p"), now);  // cached again
}

TEST_F(BindingServiceTest, AnLLMFileWithoutSnapshotUsesItsFormatsParser) {
  BindingFileData f = File(WriteDefinition("f.yaml", "- id: x\n  default_key: {key: A}\n"));
  f.ParserType = "llm";
  f.Format = "";
  profiles->Put({.ID = "p", .BindingFiles = {f}});
  EXPECT_EQ(service->GetActiveBindings("p")->at("x").Key, "A");
}

TEST_F(BindingServiceTest, ParseFile) {
  const std::string f = WriteDefinition("f.yaml",
                                        "- id: ship.gear\n  default_key: {key: G}\n"
                                        "- id: fire\n  category: combat\n  default_key: {key: F}\n"
                                        "  translations: {fr: Feu}\n");
  ParseResult ok = service->ParseFile(f, "", "any");
  EXPECT_EQ(ok.Error, "");
  EXPECT_EQ(ok.Format, "yaml");
  EXPECT_EQ(ok.ParserType, "built-in");
  EXPECT_EQ(ok.ActionCount, 2);
  EXPECT_EQ(*ok.Categories, (CategoryCounts{{"combat", 1}, {"uncategorized", 1}}));
  EXPECT_EQ(ok.Warnings, (std::vector<std::string>{
                             R"(action "fire" ignored unknown translation locale "fr")"}));

  ParseResult upper = service->ParseFile(WriteDefinition("Custom.XML", "<Root/>"), "unknown", "elite-dangerous");
  EXPECT_EQ(upper.Format, "unknown");
  EXPECT_EQ(upper.ParserType, "llm");
  EXPECT_EQ(upper.Error, "unsupported format \u2014 use AI parsing or try a different file");
  EXPECT_FALSE(upper.Categories);

  ParseResult broken = service->ParseFile((dir / "none.yaml").string(), "yaml", "any");
  EXPECT_EQ(broken.ParserType, "built-in");
  EXPECT_EQ(broken.Error, "stat file: No such file or directory");
}

}  // namespace
}  // namespace ombrel::bindings::testing

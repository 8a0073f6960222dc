// The bindings hash: which inputs change it and which do not.
#include "base/crypto/sha256.h"
#include "binding_service_fixture.h"

namespace ombrel::bindings::testing {
namespace {

using ombrel::testing::WriteFile;

TEST_F(BindingServiceTest, HashOfProfilesWithoutInputs) {
  EXPECT_EQ(service->ComputeBindingsHash("unknown"), "");
  profiles->Put({.ID = "p"});
  EXPECT_EQ(service->ComputeBindingsHash("p"), base::Sha256Hex("{}"));
}

TEST_F(BindingServiceTest, HashFollowsEveryInput) {
  PublishGame("ship", "- id: gear\n  default_key: {key: G}\n");
  const std::string a = WriteDefinition("a.yaml", "- id: x\n  default_key: {key: A}\n");
  const std::string b = WriteDefinition("b.yaml", "- id: y\n  default_key: {key: B}\n");
  ProfileData base{.ID = "p", .GameID = "ship", .IncludeGameDefaults = true,
                   .BindingFiles = {File(a), File(b)}};
  profiles->Put(base);
  const std::string h = service->ComputeBindingsHash("p");
  ASSERT_EQ(h.size(), 64u);

  ProfileData same = base;
  same.ID = "q";
  std::swap(same.BindingFiles[0], same.BindingFiles[1]);  // equal orders: sorted by path anyway
  profiles->Put(same);
  EXPECT_EQ(service->ComputeBindingsHash("q"), h);

  auto changed = [&](auto edit) {
    ProfileData p = base;
    p.ID = "r";
    edit(p);
    profiles->Put(p);
    return service->ComputeBindingsHash("r");
  };
  EXPECT_NE(changed([](ProfileData& p) { p.BindingFiles[0].InputType = "keyboard"; }), h);
  EXPECT_NE(changed([](ProfileData& p) { p.BindingFiles[1].Enabled = false; }), h);
  EXPECT_NE(changed([](ProfileData& p) { p.BindingFiles[1].Order = 1; }), h);
  EXPECT_NE(changed([](ProfileData& p) { p.BindingFiles[1].BindingSetID = "set"; }), h);
  EXPECT_NE(changed([](ProfileData& p) { p.IncludeGameDefaults = false; }), h);

  // One byte more in a file, even a comment that leaves the bindings as they were.
  WriteFile(a, "schema_version: 1\nactions:\n- id: x\n  default_key: {key: A}\n#\n");
  EXPECT_NE(service->ComputeBindingsHash("p"), h);
}

TEST_F(BindingServiceTest, CompositeDelaysInTheHash) {
  auto hash_of = [&](const std::string& game, const std::string& delay, bool defaults_included) {
    PublishGame(game, "- id: a\n  default_key: {key: A}\n- id: b\n  default_key: {key: B}\n"
                      "- id: both\n  type: composite\n  actions: [a, b]\n" + delay);
    profiles->Put({.ID = "p", .GameID = game, .IncludeGameDefaults = defaults_included});
    return service->ComputeBindingsHash("p");
  };
  // The merged map writes the default delay out; the defaults' own hash keeps what is stored.
  EXPECT_NE(hash_of("g", "", true), hash_of("g", "  inter_action_delay_ms: 300\n", true));

  const std::string f = WriteDefinition("c.yaml", "- id: a\n  default_key: {key: A}\n"
                                                  "- id: b\n  default_key: {key: B}\n"
                                                  "- id: both\n  type: composite\n  actions: [a, b]\n");
  profiles->Put({.ID = "implicit", .BindingFiles = {File(f)}});
  const std::string implicit = service->ComputeBindingsHash("implicit");
  WriteDefinition("c.yaml", "- id: a\n  default_key: {key: A}\n- id: b\n  default_key: {key: B}\n"
                            "- id: both\n  type: composite\n  actions: [a, b]\n"
                            "  inter_action_delay_ms: 300\n");
  // Only the file's bytes differ; the merged part is the same.
  const std::string explicit_delay = service->ComputeBindingsHash("implicit");
  EXPECT_NE(implicit, explicit_delay);
}

TEST_F(BindingServiceTest, CommittedSnapshotBytesFeedTheHash) {
  const std::string f = WriteDefinition("f.yaml", "- id: x\n  default_key: {key: A}\n");
  BindingFileData file = File(f);
  file.ParserType = "llm";
  profiles->Put({.ID = "p", .BindingFiles = {file}});
  const std::string before = service->ComputeBindingsHash("p");
  ASSERT_FALSE(service->snapshotStore().Save(f, "", {{"x", {.Type = "keyboard", .Key = "A"}}}));
  EXPECT_NE(service->ComputeBindingsHash("p"), before);
}

}  // namespace
}  // namespace ombrel::bindings::testing

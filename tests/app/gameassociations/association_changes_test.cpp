#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "association_test_support.h"

namespace ombrel::app {
namespace {

using associations_test::AssociationFixture;
using associations_test::Configured;
using associations_test::Found;

using Candidates = std::map<std::string, gameDiscoveryCandidate>;

TEST(AssociationChangesTest, DiscoveredPathsBecomeOneDetectedEntryEach) {
  AssociationFixture f;
  GameAssociationService s(f.deps());
  ASSERT_FALSE(s.startup(f.events));
  const auto a = s.captureAuthority();
  ASSERT_FALSE(s.applyDiscoveries({{"1", Found("elite", "C:/Games/Elite/Elite.exe")},
                                   {"2", Found("elite", "c:\\games\\elite\\ELITE.EXE")},
                                   {"3", Found("", "C:/x.exe")},
                                   {"4", Found("other", " ")}},
                                  a));
  auto st = s.GetAssociations("elite");
  ASSERT_EQ(st->Executables.size(), 1u);
  const GameExecutableAssociation& e = st->Executables[0];
  EXPECT_EQ(e.ID, stableAssociationID("detected", "file_path", "C:\\Games\\Elite\\Elite.exe"));
  EXPECT_EQ(e.ID.size(), 9u + 16u);
  EXPECT_EQ(e.Path, "C:\\Games\\Elite\\Elite.exe");
  EXPECT_EQ(e.Name, "Elite.exe");
  EXPECT_EQ(e.Source, "detected");
  EXPECT_TRUE(s.GetAssociations("other")->Executables.empty());

  // Disabled by the user, found again: it stays disabled and is not added twice.
  GameAssociationState edit = *st;
  edit.Executables[0].Enabled = false;
  ASSERT_TRUE(s.SaveAssociations(edit));
  ASSERT_FALSE(s.applyDiscoveries({{"1", Found("elite", "C:/Games/Elite/Elite.exe")}}, a));
  st = s.GetAssociations("elite");
  ASSERT_EQ(st->Executables.size(), 1u);
  EXPECT_FALSE(st->Executables[0].Enabled);

  // Nothing to apply: nothing written.
  const int writes = f.writes;
  ASSERT_FALSE(s.applyDiscoveries({{"1", Found("", "")}}, a));
  EXPECT_EQ(f.writes, writes);
}

TEST(AssociationChangesTest, AHandlerFailingOnTheSecondKeyRollsBothBackWithoutEvents) {
  AssociationFixture f;
  GameAssociationService s(f.deps());
  ASSERT_FALSE(s.startup(f.events));
  std::vector<std::string> calls;
  s.setChangeHandler([&](const std::string& key) -> base::Error {
    calls.push_back(key);
    if (key == "b" && calls.size() == 2) return base::Error::New("profile refresh failed");
    return {};
  });
  base::Error err = s.applyDiscoveries({{"1", Found("a", "C:/A/a.exe")}, {"2", Found("b", "C:/B/b.exe")}},
                                       s.captureAuthority());
  EXPECT_EQ(err.Message(), "profile refresh failed");
  EXPECT_EQ(calls, (std::vector<std::string>{"a", "b", "a", "b"}));
  EXPECT_TRUE(s.GetAssociations("a")->Executables.empty());
  EXPECT_TRUE(s.GetAssociations("b")->Executables.empty());
  EXPECT_TRUE(f.events->events().empty());
  GameAssociationService reread(f.deps());
  EXPECT_TRUE(reread.GetAssociations("a")->Executables.empty());
}

TEST(AssociationChangesTest, ACompensationLeavesANewerWriteAlone) {
  AssociationFixture f;
  GameAssociationService s(f.deps());
  ASSERT_FALSE(s.startup(f.events));
  bool nested = false;
  s.setChangeHandler([&](const std::string&) -> base::Error {
    if (nested) return {};
    nested = true;
    // Discovery writes the game while the save's handler runs.
    EXPECT_FALSE(s.applyDiscoveries({{"1", Found("g", "C:/G/g.exe")}}, s.captureAuthority()));
    return base::Error::New("refresh failed");
  });
  auto saved = s.SaveAssociations(
      {.GameKey = "g", .Revision = revisionForGameAssociation("g", {}), .Executables = {Configured("a", "a.exe")}});
  EXPECT_EQ(saved.error().Message(), "refresh failed");
  EXPECT_EQ(s.GetAssociations("g")->Executables.size(), 2u);
}

TEST(AssociationChangesTest, AGameAtItsLimitDoesNotStopDiscoveryForAnother) {
  AssociationFixture f;
  GameAssociationService s(f.deps());
  ASSERT_FALSE(s.startup(f.events));
  const auto a = s.captureAuthority();
  Candidates full;
  for (int i = 0; i < 256; ++i) {
    full[std::to_string(i)] = Found("full", "C:/Full/bin" + std::to_string(i) + "/game.exe");
  }
  ASSERT_FALSE(s.applyDiscoveries(full, a));
  ASSERT_EQ(s.GetAssociations("full")->Executables.size(), 256u);

  base::Error err = s.applyDiscoveries({{"x", Found("full", "C:/Full/more/game.exe")},
                                        {"y", Found("other", "C:/Other/other.exe")}},
                                       a);
  EXPECT_FALSE(err) << err.Message();
  EXPECT_EQ(s.GetAssociations("full")->Executables.size(), 256u);
  EXPECT_EQ(s.GetAssociations("other")->Executables.size(), 1u);
}

class FakeGate final : public DiscoveryAdmissionGate {
 public:
  std::function<void()> lock() override {
    ++locks;
    return [this] { ++releases; };
  }
  bool admittedLocked(const std::string& id) override { return id != "withdrawn"; }
  int locks = 0, releases = 0;
};

TEST(AssociationChangesTest, AdmissionDropsUnadmittedGamesAndStaleEvidence) {
  AssociationFixture f;
  auto gate = std::make_shared<FakeGate>();
  GameAssociationDeps d = f.deps();
  d.admission = gate;
  GameAssociationService s(d);
  ASSERT_FALSE(s.startup(f.events));
  const auto a = s.captureAuthority();
  const GameExecutableAssociation linked{.ID = "configured:primary", .Name = "g.exe", .Path = "C:\\G\\g.exe",
                                         .MatchType = "file_path", .Source = "configured", .Enabled = true};
  ASSERT_TRUE(s.SaveAssociations({.GameKey = "g", .Revision = revisionForGameAssociation("g", {}), .Executables = {linked}}));

  auto viaEntry = [&](GameExecutableAssociation entry, std::string exe) {
    gameDiscoveryCandidate c = Found("g", std::move(exe));
    c.origin = {.gameID = "g", .association = std::move(entry)};
    return c;
  };
  GameExecutableAssociation edited = linked;
  edited.Path = "C:\\G\\old.exe";
  gameDiscoveryCandidate overflow = Found("g", "C:/G/overflow.exe");
  overflow.evidenceOverflow = true;
  ASSERT_FALSE(s.applyDiscoveries({{"1", Found("withdrawn", "C:/W/w.exe")},
                                   {"2", viaEntry(linked, "C:/G/current.exe")},
                                   {"3", viaEntry(edited, "C:/G/stale.exe")},
                                   {"4", overflow},
                                   {"5", Found("catalogue", "C:/C/c.exe")}},
                                  a));
  EXPECT_EQ(gate->locks, 1);
  EXPECT_EQ(gate->releases, 1);
  EXPECT_TRUE(s.GetAssociations("withdrawn")->Executables.empty());
  std::vector<std::string> names;
  const auto g_state = s.GetAssociations("g");
  for (const auto& e : g_state->Executables) names.push_back(e.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"g.exe", "current.exe"}));
  EXPECT_EQ(s.GetAssociations("catalogue")->Executables.size(), 1u);

  // The owner's own file-path entries are offered back to discovery.
  GameConfig g;
  g.ID = "g";
  g.Status = "active";
  auto installs = s.discoveryInstallations({g}, a);
  ASSERT_EQ(installs.size(), 2u);  // the linked entry and the detected one
  EXPECT_EQ(installs[0].installation.SourceKind, "local_association");
  EXPECT_EQ(installs[0].installation.InstallPath, "C:\\G");
  EXPECT_EQ(installs[0].origin.association, linked);
}

TEST(AssociationChangesTest, AStaleScanIsRefused) {
  AssociationFixture f;
  GameAssociationService s(f.deps());
  ASSERT_FALSE(s.startup(f.events));
  const auto before = s.captureAuthority();
  f.account->SignIn("u", "u@example.com");
  EXPECT_TRUE(base::Is(s.applyDiscoveries({{"1", Found("g", "C:/g.exe")}}, before),
                       errGameAssociationAuthorityChanged()));
  EXPECT_TRUE(s.GetAssociations("g")->Executables.empty());
}

}  // namespace
}  // namespace ombrel::app

#include <gtest/gtest.h>

#include "app/gameassociations/association_records.h"
#include "association_test_support.h"

namespace ombrel::app {
namespace {

using associations_test::Configured;

TEST(AssociationRecordsTest, StableIDsAreShapedAndIgnoreCaseAndSeparators) {
  const std::string a = stableAssociationID("detected", "file_path", "C:\\Games\\Elite\\Game.exe");
  EXPECT_EQ(a.size(), std::string("detected:").size() + 16);
  EXPECT_TRUE(a.starts_with("detected:"));
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef", 9), std::string::npos);
  EXPECT_EQ(a, stableAssociationID("detected", "file_path", " c:/games//elite/./GAME.EXE "));
  EXPECT_NE(a, stableAssociationID("detected", "process_name", "C:\\Games\\Elite\\Game.exe"));
  EXPECT_EQ(detectedAssociation("C:/Games/x/../Elite/Game.exe").Path, "C:\\Games\\Elite\\Game.exe");
  EXPECT_EQ(detectedAssociation("C:/Games/x/../Elite/Game.exe").ID, a);
  EXPECT_EQ(detectedAssociation("C:/Games/Elite/Game.exe").Name, "Game.exe");
}

TEST(AssociationRecordsTest, RecordRules) {
  auto state = [](size_t entries, size_t lineage) {
    storedGameAssociationState s{.GameKey = "elite"};
    for (size_t i = 0; i < entries; ++i) s.Executables.push_back(Configured("e" + std::to_string(i), "a.exe"));
    for (size_t i = 0; i < lineage; ++i) s.ConversionSourceKeys.push_back("custom:" + std::to_string(i));
    return s;
  };
  EXPECT_FALSE(validateStoredGameAssociation(state(256, 256)));
  EXPECT_EQ(validateStoredGameAssociation(state(257, 0)).Message(), "game associations exceed 256 entries");
  EXPECT_EQ(validateStoredGameAssociation(state(0, 257)).Message(),
            "game association conversion lineage exceeds 256 entries");

  struct Case {
    std::function<void(storedGameAssociationState&)> change;
    std::string error;
  } cases[] = {
      {[](auto& s) { s.GameKey = "  "; }, "game key is required"},
      {[](auto& s) { s.ConversionSourceKeys = {" x"}; }, "game association conversion source key is invalid"},
      {[](auto& s) { s.ConversionSourceKeys = {"elite"}; }, "game association conversion source cannot equal its target"},
      {[](auto& s) { s.ConversionSourceKeys = {"x", "x"}; }, "duplicate game association conversion source key \"x\""},
      {[](auto& s) { s.Executables[0].ID = " "; }, "executable association id is required"},
      {[](auto& s) { s.Executables[1].ID = "e0"; }, "duplicate executable association id \"e0\""},
      {[](auto& s) { s.Executables[0].MatchType = "Process_Name"; }, "invalid executable match type \"Process_Name\""},
      {[](auto& s) { s.Executables[0].Source = "user"; }, "invalid executable source \"user\""},
      {[](auto& s) { s.Executables[0].Name = s.Executables[0].Path = " "; }, "executable association \"e0\" has no matching value"},
  };
  for (const Case& c : cases) {
    storedGameAssociationState s = state(2, 0);
    c.change(s);
    EXPECT_EQ(validateStoredGameAssociation(s).Message(), c.error);
  }
  // IDs compare exactly: trailing white space makes a different ID.
  storedGameAssociationState s = state(2, 0);
  s.Executables[1].ID = "e0 ";
  EXPECT_FALSE(validateStoredGameAssociation(s));
}

TEST(AssociationRecordsTest, SaveRulesProtectDetectedEntries) {
  const GameExecutableAssociation found = detectedAssociation("C:\\G\\a.exe");
  const storedGameAssociationState previous{.GameKey = "g", .Executables = {found}};
  auto with = [&](std::function<void(GameExecutableAssociation&)> change) {
    storedGameAssociationState c = previous;
    change(c.Executables[0]);
    return validateGameAssociationSave(previous, c).Message();
  };
  EXPECT_EQ(with([](auto& e) { e.Enabled = false; }), "");
  EXPECT_EQ(with([](auto& e) { e.Path = "C:\\G\\b.exe"; }),
            "detected executable \"" + found.ID + "\" has immutable matching fields");
  EXPECT_EQ(with([](auto& e) { e.ID = "x"; }), "detected executable \"" + found.ID + "\" cannot be removed");
  storedGameAssociationState added = previous;
  added.Executables.push_back(detectedAssociation("C:\\G\\b.exe"));
  EXPECT_EQ(validateGameAssociationSave(previous, added).Message(),
            "detected executable \"" + added.Executables[1].ID + "\" must come from game discovery");
}

TEST(AssociationRecordsTest, SeedingMergingAndMigrationIDs) {
  auto seeded = configuredAssociationsForApps({" Game.exe ", "", "GAME.EXE", "launcher.exe"}, "catalogue");
  ASSERT_EQ(seeded.size(), 2u);
  EXPECT_EQ(seeded[0].Name, "Game.exe");
  EXPECT_TRUE(seeded[0].ID.starts_with("configured:catalogue:"));
  EXPECT_EQ(seeded[0].ID, stableAssociationID("configured:catalogue", "process_name", "game.exe"));

  EXPECT_EQ(mergeConversionSourceKeys({" custom:a ", "custom:b"}, {"custom:a", ""}),
            (std::vector<std::string>{"custom:a", "custom:b"}));

  auto profile = [](std::string id, std::vector<LinkedExecutable> links) {
    Profile p;
    p.ID = std::move(id);
    p.Game = "My Game";
    p.GameID = "custom";
    p.LinkedExecutables = std::move(links);
    return p;
  };
  auto out = assignAssociationMigrationIDs({
      profile("p2", {{"A.exe", "", ""}, {"b.exe", "", "process_name"}}),
      profile("p1", {{"b.exe", "", "process_name"}, {"a.exe", "", "process_name"}}),
      profile("p3", {{"a.exe", "", ""}, {"b.exe", "", ""}, {"c.exe", "", ""}}),
      profile("p4", {}),
  });
  EXPECT_EQ(out[0].GameAssociationID, "custom:p1");
  EXPECT_EQ(out[1].GameAssociationID, "custom:p1");
  EXPECT_EQ(out[2].GameAssociationID, "custom:p3");
  EXPECT_EQ(out[3].GameAssociationID, "custom:p4");
}

TEST(AssociationRecordsTest, StateJsonRoundTripsAndRevisionCoversEntries) {
  GameAssociationState s{.GameKey = "elite", .Revision = "r", .Executables = {Configured("a", "a.exe")}};
  auto back = DecodeGameAssociationState(EncodeGameAssociationState(s));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Executables, s.Executables);
  EXPECT_EQ(EncodeGameAssociationState({.GameKey = "g"}), R"({"gameKey":"g","revision":"","executables":[]})");
  const std::string empty = revisionForGameAssociation("g", {});
  EXPECT_EQ(empty.size(), 64u);
  EXPECT_NE(empty, revisionForGameAssociation("g", {Configured("a", "a.exe")}));
  EXPECT_NE(empty, revisionForGameAssociation("h", {}));
}

}  // namespace
}  // namespace ombrel::app

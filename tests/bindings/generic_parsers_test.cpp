// Hand-written INI and JSON binding files.
#include <gtest/gtest.h>

#include "bindings/parsers/ini_parser.h"
#include "bindings/parsers/json_parser.h"
#include "game_fixtures.h"

namespace ombrel::bindings {
namespace {

using ombrel::testing::TempDir;
using ombrel::testing::WriteFile;

using testing::Json;

TEST(IniParser, SectionsAndValues) {
  auto got = iniParser().Parse(testing::GameFixture("keys.ini"));
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(Json(got->at("fire")), R"({"type":"keyboard","key":"SPACE","category":"combat"})");
  EXPECT_EQ(got->at("boost").Key, "ENTER");
  EXPECT_EQ(got->at("jump").Key, "X");
  EXPECT_EQ(got->at("menu").Key, "F12");
  EXPECT_EQ(Json(got->at("lean")), R"({"type":"vjoy","button":5,"device_id":1,"category":"combat"})");
  EXPECT_EQ(got->at("a").Key, "B=C");
  EXPECT_EQ(got->at(";note").Key, "X");
  EXPECT_FALSE(got->contains("#note"));
  EXPECT_FALSE(got->contains("bad1") || got->contains("bad2") || got->contains("empty"));
  EXPECT_EQ(got->size(), 7u);
}

TEST(IniParser, EntriesNeedACategory) {
  TempDir dir;
  WriteFile(dir / "a.ini", "fire=space\n[combat]\n");
  auto before = iniParser().Parse((dir / "a.ini").string());
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().Message(), R"(action "fire" appears before any [category] section header)");
  WriteFile(dir / "b.ini", "[combat]\nx=y\n[  ]\nfire=space\n");
  EXPECT_EQ(iniParser().Parse((dir / "b.ini").string()).error().Message(),
            R"(action "fire" appears before any [category] section header)");
  EXPECT_EQ(iniParser().Parse((dir / "none.ini").string()).error().Message(),
            "open file: No such file or directory");
}

TEST(IniParser, Values) {
  EXPECT_EQ(parseINIValue("vjoy:1").error().Message(), "invalid vjoy format");
  EXPECT_EQ(parseINIValue("vjoy:a:5").error().Message(), "invalid vjoy device id");
  EXPECT_EQ(parseINIValue("vjoy:1: 5").error().Message(), "invalid vjoy button");
  EXPECT_EQ(parseINIValue("").error().Message(), "unknown format");
  EXPECT_EQ(parseINIValue("ctrl+a")->Key, "CTRL+A");
  EXPECT_TRUE(parseINIValue("ctrl+a")->Modifiers.empty());
  EXPECT_EQ(parseINIValue("escape")->Key, "ESC");
  EXPECT_EQ(parseINIValue("VJOY:1:2")->Type, "keyboard");  // only the lower-case prefix
}

TEST(JsonParser, CategoriesOfActions) {
  auto got = jsonParser().Parse(testing::GameFixture("keys.json"));
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(Json(got->at("fire")),
            R"({"type":"keyboard","key":"SPACE","category":"combat","successiveCalls":"conditional"})");
  EXPECT_EQ(Json(got->at("boost")),
            R"({"type":"keyboard","key":"TAB","modifiers":["LSHIFT"],"category":"combat",)"
            R"("successiveCalls":"allow"})");
  EXPECT_EQ(got->at("dodge").SuccessiveCalls, "conditional");
  EXPECT_EQ(got->at("click").Type, "mouse");
  EXPECT_EQ(got->at("click").Key, "LEFT");
  EXPECT_EQ(got->at("nothing").Key, "");
  EXPECT_EQ(got->at("loose").Category, "uncategorized");
  EXPECT_FALSE(got->contains("five") || got->contains("list"));
}

TEST(JsonParser, RefusedFiles) {
  TempDir dir;
  WriteFile(dir / "array.json", "[]");
  EXPECT_TRUE(jsonParser().Parse((dir / "array.json").string()).error().Message().starts_with(
      "invalid JSON: "));
  WriteFile(dir / "broken.json", "{\"a\": ");
  EXPECT_TRUE(jsonParser().Parse((dir / "broken.json").string()).error().Message().starts_with(
      "invalid JSON: "));
  WriteFile(dir / "big.json", "{}" + std::string(1048575, ' '));
  EXPECT_EQ(jsonParser().Parse((dir / "big.json").string()).error().Message(),
            "file too large (1048577 bytes > 1048576 max)");
  std::string many = "{\"c\":{";
  for (int i = 0; i < 1001; ++i) many += (i ? ",\"a" : "\"a") + std::to_string(i) + "\":\"k\"";
  many += "}}";
  WriteFile(dir / "many.json", many);
  EXPECT_EQ(jsonParser().Parse((dir / "many.json").string()).error().Message(),
            "too many actions (1001 > 1000 max)");
  EXPECT_EQ(jsonParser().Parse((dir / "none.json").string()).error().Message(),
            "stat file: No such file or directory");
}

}  // namespace
}  // namespace ombrel::bindings

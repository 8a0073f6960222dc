#include "configversion/raw_json.h"

#include <gtest/gtest.h>

#include "base/text/trim.h"

namespace ombrel::configversion {
namespace {

TEST(RawJsonTest, Predicates) {
  const struct {
    std::string raw;
    bool null, empty, empty_array;
  } cases[] = {
      {"", true, true, true},
      {" \t\n", true, true, true},
      {"null", true, true, true},
      {" null", true, true, true},
      {"\"\"", false, true, true},
      {"\" \"", false, false, true},
      {"0", false, false, true},
      {"false", false, false, true},
      {"[]", false, false, true},
      {" [ ]", false, false, true},
      {"[null]", false, false, false},
      {"{}", false, false, true},
      {"\"[1]\"", false, false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isJSONNull(c.raw), c.null) << c.raw;
    EXPECT_EQ(isJSONEmpty(c.raw), c.empty) << c.raw;
    EXPECT_EQ(isJSONEmptyArray(c.raw), c.empty_array) << c.raw;
  }
  EXPECT_EQ(base::TrimLeadingJSONSpace(" \r\n\t x "), "x ");
  EXPECT_TRUE(isJSONTrue("true"));
  EXPECT_FALSE(isJSONTrue("\"true\""));
  EXPECT_TRUE(isJSONFalse("false"));
  EXPECT_TRUE(isJSONZero("0"));
  EXPECT_FALSE(isJSONZero("0.0"));
}

TEST(RawJsonTest, Defaults) {
  ObjectMap m{{"s", "null"}, {"t", "\"keep\""}, {"e", "\"\""}, {"n", "0"}, {"k", "5"},
              {"z", "null"}, {"a", "null"}, {"b", "[1]"}, {"x", "3"}};
  setStringDefault(m, "s", "d");
  setStringDefault(m, "t", "d");
  setStringDefault(m, "e", "d");
  setStringDefault(m, "new", "<&>");
  setIntDefault(m, "n", 200);
  setIntDefault(m, "k", 200);
  setIntDefault(m, "z", 200);
  setIntDefault(m, "newint", 7);
  setArrayDefault(m, "a");
  setArrayDefault(m, "b");
  setArrayDefault(m, "newarr");
  EXPECT_EQ(*EncodeObject(m),
            R"({"a":[],"b":[1],"e":"d","k":5,"n":200,"new":"\u003c\u0026\u003e","newarr":[],"newint":7,)"
            R"("s":"d","t":"keep","x":3,"z":200})");
  EXPECT_TRUE(hasField(m, "x"));
  EXPECT_FALSE(hasField(m, "X"));
}

TEST(RawJsonTest, StringFieldsAndMarshal) {
  ObjectMap m{{"s", "\"a\\u0062\""}, {"n", "null"}, {"i", "1"}};
  EXPECT_EQ(getStringField(m, "s"), std::make_pair(std::string("ab"), true));
  EXPECT_EQ(getStringField(m, "n"), std::make_pair(std::string(), true));
  EXPECT_EQ(getStringField(m, "i"), std::make_pair(std::string(), false));
  EXPECT_EQ(getStringField(m, "absent"), std::make_pair(std::string(), false));
  EXPECT_EQ(mustMarshal("a\"<\xE2\x80\xA9"), R"("a\"\u003c\u2029")");
  EXPECT_EQ(mustMarshal(true), "true");
  EXPECT_EQ(mustMarshal(std::vector<std::string>{}), "[]");
  EXPECT_EQ(mustMarshal(std::vector<std::string>{"x", "&"}), R"(["x","\u0026"])");
}

TEST(RawJsonTest, DecodingAndRecordMatching) {
  auto m = DecodeObject(R"( {"b":1,"a":2,"b":3} )");
  ASSERT_TRUE(m);
  EXPECT_EQ(*EncodeObject(*m), R"({"a":2,"b":3})");
  EXPECT_EQ(DecodeObject("null").error().Message(), "json: cannot unmarshal null into an object");
  EXPECT_TRUE(DecodeMembers("null")->empty());
  EXPECT_TRUE(DecodeArray("null")->empty());
  EXPECT_EQ(*DecodeString("null"), "");
  EXPECT_FALSE(*DecodeBool("null"));
  EXPECT_TRUE(*DecodeBool(" true "));
  EXPECT_EQ(DecodeBool("1").error().Message(), "json: cannot unmarshal number into a boolean");
  EXPECT_EQ(*EncodeArray({"1", " { \"z\" : 1 , \"a\" : 2 } "}), R"([1,{"z":1,"a":2}])");

  EXPECT_TRUE(NameMatches("Version", "version"));
  EXPECT_TRUE(NameMatches("VERSION", "version"));
  EXPECT_TRUE(NameMatches("ver\xC5\xBFion", "version")) << "long s folds to s";
  EXPECT_FALSE(NameMatches("versions", "version"));
  MemberList members = *DecodeMembers(R"({"Source":"a","x":1,"source":null,"SOURCE":"b"})");
  EXPECT_EQ(FieldValues(members, "source"), (std::vector<std::string_view>{"\"a\"", "null", "\"b\""}));
}

}  // namespace
}  // namespace ombrel::configversion

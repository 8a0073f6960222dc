#include "base/formats/json_raw.h"

#include <gtest/gtest.h>

namespace ombrel::base {
namespace {

TEST(JsonRawTest, Syntax) {
  for (std::string valid : {"0", "-0", "-12.5e+3", "1E400", "true", "null", " \"a\\u00e9\\n\" ",
                            "[]", "[1, [2, {}], \"x\"]", "{\"a\":{\"b\":[null]} , \"a\":1}",
                            "\"\xE2\x80\xA8\"", "{\"\":0}"}) {
    EXPECT_FALSE(CheckJsonSyntax(valid)) << valid << ": " << CheckJsonSyntax(valid).Message();
  }
  const struct {
    std::string text;
    std::string error;
  } invalid[] = {
      {"", "unexpected end of JSON input"},
      {"[1,", "unexpected end of JSON input"},
      {"01", "invalid character '1' after top-level value"},
      {"1.", "unexpected end of JSON input"},
      {"-x", "invalid character 'x' in numeric literal"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"{\"a\" 1}", "invalid character '1' after object key"},
      {"{\"a\":1,}", "invalid character '}' looking for beginning of object key string"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {"[1 2]", "invalid character '2' after array element"},
      {"{\"a\":1 \"b\"}", "invalid character '\"' after object key:value pair"},
      {"tru", "unexpected end of JSON input"},
      {"nul!", "invalid character '!' in literal null (expecting 'l')"},
      {"\"a\nb\"", "invalid character byte 0x0a in string literal"},
      {"\"\\x\"", "invalid character 'x' in string escape code"},
      {"\"\\u12g4\"", "invalid character 'g' in \\u hexadecimal character escape"},
      {"\"\xC3\"", "invalid UTF-8 byte 0xc3 in string literal"},
      {"'a'", "invalid character '\\'' looking for beginning of value"},
      {std::string(513, '['), "JSON nesting deeper than 512 levels"},
  };
  for (const auto& c : invalid) {
    EXPECT_EQ(CheckJsonSyntax(c.text).Message(), c.error) << c.text.substr(0, 20);
  }
  EXPECT_FALSE(CheckJsonSyntax(std::string(512, '[') + std::string(512, ']')));
}

// Long strings are passed over several bytes at a time: a byte that needs a look is found at
// any place in a run of plain ones, and the run's last bytes are still looked at.
TEST(JsonRawTest, EveryByteOfALongStringIsChecked) {
  const struct {
    std::string inner;
    std::string error;  // empty: valid
  } bytes[] = {
      {"\x01", "invalid character byte 0x01 in string literal"},
      {"\x1f", "invalid character byte 0x1f in string literal"},
      {"\xff", "invalid UTF-8 byte 0xff in string literal"},
      {"\\q", "invalid character 'q' in string escape code"},
      {"\\n", ""},
      {"\\u00e9", ""},
      {"\xc3\xa9", ""},
      {"\x7f", ""},
      {"\"", "invalid character 'a' after top-level value"},
  };
  const std::string plain(24, 'a');
  for (const auto& b : bytes) {
    for (size_t at = 0; at <= plain.size(); ++at) {
      const std::string text = "\"" + plain.substr(0, at) + b.inner + plain.substr(at) + "\"";
      const std::string want =
          at == plain.size() && b.inner == "\"" ? "invalid character '\"' after top-level value" : b.error;
      EXPECT_EQ(CheckJsonSyntax(text).Message(), want) << "at " << at << ": " << text;
    }
  }
}

TEST(JsonRawTest, SplitKeepsExactTextsInOrder) {
  auto members = SplitJsonObject(" { \"b\\u0041\" : [1, 2 ] ,\"a\":{\"y\":1} , \"b\\u0041\":null } ");
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].first, "bA");
  EXPECT_EQ(members[0].second, "[1, 2 ]");
  EXPECT_EQ(members[1].first, "a");
  EXPECT_EQ(members[1].second, "{\"y\":1}");
  EXPECT_EQ(members[2].second, "null");
  EXPECT_TRUE(SplitJsonObject("{}").empty());

  auto elements = SplitJsonArray("[ \"a,b\" , {\"c\":[]}, 3 ]");
  EXPECT_EQ(elements, (std::vector<std::string_view>{"\"a,b\"", "{\"c\":[]}", "3"}));
  EXPECT_TRUE(SplitJsonArray("[ ]").empty());
  EXPECT_EQ(KindOfJson(" {"), JsonKind::kObject);
  EXPECT_EQ(KindOfJson("-1"), JsonKind::kNumber);
}

TEST(JsonRawTest, DecodeString) {
  EXPECT_EQ(DecodeJsonString(R"("a\"\\\/\b\f\n\r\t")"), "a\"\\/\b\f\n\r\t");
  EXPECT_EQ(DecodeJsonString(R"("\u00e9\ud83d\ude00")"), "\xC3\xA9\xF0\x9F\x98\x80");
  // Surrogates that do not pair up stand for U+FFFD each.
  EXPECT_EQ(DecodeJsonString(R"("\ud83dx\ude00")"), "\xEF\xBF\xBDx\xEF\xBF\xBD");
  EXPECT_EQ(DecodeJsonString("\"\""), "");
}

}  // namespace
}  // namespace ombrel::base

// The shared table reader: each field's rule for absent, null and wrong-typed values, nested
// records and lists, and the reader's choice of text and of first or every refusal.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "engine/json/json_table_read.h"

namespace ombrel::base {
namespace {

using engine::JsonTableReader;
using engine::JsonWant;
using engine::ReadJsonTable;

struct Inner {
  std::string Name;
};
constexpr auto JsonFieldsOf(const Inner*) { return std::tuple{JsonKey("name", &Inner::Name)}; }

struct Outer {
  std::string Text = "kept";
  std::string Lenient;
  std::string NoNull;
  int64_t Count = 0;
  int64_t Needed = 0;
  std::optional<double> Ratio;
  bool Flag = false;
  std::vector<Inner> Items;
  std::map<std::string, bool> Marks;
  std::string Raw;
};
constexpr auto JsonFieldsOf(const Outer*) {
  using R = Outer;
  return std::tuple{JsonKey("text", &R::Text),
                    JsonKey("lenient", &R::Lenient, kEmptyIfWrongType),
                    JsonKey("noNull", &R::NoNull, kNullRefused),
                    JsonKey("count", &R::Count),
                    JsonKey("needed", &R::Needed, kRequired),
                    JsonKey("ratio", &R::Ratio),
                    JsonKey("flag", &R::Flag),
                    JsonKey("items", &R::Items),
                    JsonKey("marks", &R::Marks),
                    JsonKey("raw", &R::Raw, kRawJson)};
}

Error Read(const char* text, Outer& out, const JsonTableReader& reader = {}) {
  return ReadJsonTable(nlohmann::json::parse(text), out, reader);
}

TEST(JsonTableReadTest, EachFieldReadsByItsRule) {
  Outer o;
  ASSERT_FALSE(Read(R"({"text":null,"lenient":5,"count":9223372036854775807,"needed":1,"ratio":2,)"
                    R"("flag":true,"items":[{"name":"a"},{}],"marks":{"m":true},"raw":{"x":[1]},"other":1})",
                    o));
  EXPECT_EQ(o.Text, "kept");  // null leaves the field as it is
  EXPECT_EQ(o.Lenient, "");   // another type reads as empty
  EXPECT_EQ(o.Count, 9223372036854775807);
  EXPECT_EQ(o.Ratio, 2.0);
  EXPECT_TRUE(o.Flag);
  ASSERT_EQ(o.Items.size(), 2u);
  EXPECT_EQ(o.Items[0].Name, "a");
  EXPECT_EQ(o.Marks, (std::map<std::string, bool>{{"m", true}}));
  EXPECT_EQ(o.Raw, R"({"x":[1]})");
}

TEST(JsonTableReadTest, RefusalsNameTheField) {
  const struct {
    const char* json;
    const char* want;
  } cases[] = {
      {R"({})", "needed: not an integer"},
      {R"({"needed":null})", "needed: not an integer"},
      {R"({"needed":1,"noNull":null})", "noNull: not a string"},
      {R"({"needed":1,"text":1})", "text: not a string"},
      {R"({"needed":1.5})", "needed: not an integer"},
      {R"({"needed":9223372036854775808})", "needed: not an integer"},
      {R"({"needed":1,"ratio":"x"})", "ratio: not a number"},
      {R"({"needed":1,"flag":0})", "flag: not a boolean"},
      {R"({"needed":1,"items":{}})", "items: not a list"},
      {R"({"needed":1,"items":[1]})", "items: not an object"},
      {R"({"needed":1,"items":[{"name":2}]})", "name: not a string"},
      {R"({"needed":1,"marks":{"m":"yes"}})", "marks: not a boolean"},
  };
  for (const auto& c : cases) {
    Outer o;
    EXPECT_EQ(Read(c.json, o).Message(), c.want) << c.json;
  }
}

TEST(JsonTableReadTest, TheReaderChoosesTheTextAndWhetherEveryRefusalIsTold) {
  const JsonTableReader every{
      .refuse = [](std::string_view key, JsonWant) { return Error::Format("bad {}", key); }, .allFields = true};
  Outer o;
  EXPECT_EQ(Read(R"({"text":1,"count":"x"})", o, every).Message(), "bad text\nbad count\nbad needed");
  EXPECT_EQ(Read(R"({"text":1,"count":"x"})", o).Message(), "text: not a string");
}

}  // namespace
}  // namespace ombrel::base

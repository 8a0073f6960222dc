// The one table reader: each field's rule for absent, null and wrong-typed values, nested
// records and lists, and the reader's choices: the text, first or every refusal, keys without
// letter case, null elements, whole floats.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "engine/json/json_record_read.h"

namespace ombrel::base {
namespace {

using engine::JsonTableReader;
using engine::JsonWant;
using engine::kJsonFoldedPathReader;
using engine::kJsonPathReader;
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

// A text read and the refusal it gives.
struct Refusal {
  const char* json;
  const char* want;
};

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
  const Refusal cases[] = {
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
      .refuse = [](std::string_view key, JsonWant, const nlohmann::json&) { return Error::Format("bad {}", key); }, .allFields = true};
  Outer o;
  EXPECT_EQ(Read(R"({"text":1,"count":"x"})", o, every).Message(), "bad text\nbad count\nbad needed");
  EXPECT_EQ(Read(R"({"text":1,"count":"x"})", o).Message(), "text: not a string");
}

struct Numbers {
  uint64_t Epoch = 0;
  int64_t Count = 0;
  std::vector<std::string> Names;
  std::vector<Inner> Items;
  std::map<std::string, std::variant<std::monostate, bool, int64_t, double, std::string>> Values;
};
constexpr auto JsonFieldsOf(const Numbers*) {
  using R = Numbers;
  return std::tuple{JsonKey("epoch", &R::Epoch), JsonKey("count", &R::Count), JsonKey("names", &R::Names),
                    JsonKey("items", &R::Items), JsonKey("values", &R::Values)};
}

Error ReadNumbers(const char* text, Numbers& out, const JsonTableReader& reader) {
  return ReadJsonTable(nlohmann::json::parse(text), out, reader);
}

TEST(JsonTableReadTest, ThePathReaderNamesTheWholePathAndReadsNullElementsAsEmpty) {
  Numbers n;
  ASSERT_FALSE(ReadNumbers(R"({"names":["a",null],"items":[null,{"name":"b"}]})", n, kJsonPathReader));
  EXPECT_EQ(n.Names, (std::vector<std::string>{"a", ""}));
  ASSERT_EQ(n.Items.size(), 2u);
  EXPECT_EQ(n.Items[1].Name, "b");
  const Refusal cases[] = {
      {R"([])", "cannot read JSON value: expected an object, got array"},
      {R"({"epoch":-1})", "cannot read JSON field \"epoch\": number -1 is negative"},
      {R"({"count":9223372036854775808})", "cannot read JSON field \"count\": number 9223372036854775808 overflows"},
      {R"({"count":2.0})", "cannot read JSON field \"count\": expected an integer, got number"},
      {R"({"names":["a",3]})", "cannot read JSON field \"names[1]\": expected a string, got number"},
      {R"({"items":[{},{"name":[]}]})", "cannot read JSON field \"items[1].name\": expected a string, got array"},
  };
  for (const auto& c : cases) {
    Numbers o;
    EXPECT_EQ(ReadNumbers(c.json, o, kJsonPathReader).Message(), c.want) << c.json;
  }
  // The default reader refuses a null element as a value of another type.
  EXPECT_EQ(ReadNumbers(R"({"names":[null]})", n, {}).Message(), "names: not a string");
}

TEST(JsonTableReadTest, KeysWithoutCaseWholeFloatsAndVariantsAreTheReadersChoice) {
  Numbers n;
  ASSERT_FALSE(ReadNumbers(R"({"EPOCH":1,"Epoch":2,"count":3})", n, kJsonFoldedPathReader));
  EXPECT_EQ(n.Epoch, 2u);  // the last match counts
  EXPECT_EQ(n.Count, 3);
  EXPECT_FALSE(ReadNumbers(R"({"Epoch":4})", n, kJsonPathReader));
  EXPECT_EQ(n.Epoch, 2u);  // an exact reader does not see it

  const JsonTableReader floats{.wholeFloats = true};
  ASSERT_FALSE(ReadNumbers(R"({"epoch":7.0,"count":-3.0})", n, floats));
  EXPECT_EQ(n.Epoch, 7u);
  EXPECT_EQ(n.Count, -3);
  for (const char* bad : {R"({"count":1.5})", R"({"epoch":-1.0})", R"({"count":9.3e18})", R"({"epoch":1e300})"}) {
    EXPECT_TRUE(ReadNumbers(bad, n, floats)) << bad;
  }
  EXPECT_TRUE(ReadNumbers(R"({"epoch":7.0})", n, {}));

  // A variant reads a number as a double and a value of no alternative's kind as none.
  ASSERT_FALSE(ReadNumbers(R"({"values":{"a":"x","b":true,"c":3,"d":null,"e":[1],"f":{}}})", n, {}));
  EXPECT_EQ(std::get<std::string>(n.Values["a"]), "x");
  EXPECT_TRUE(std::get<bool>(n.Values["b"]));
  EXPECT_EQ(std::get<double>(n.Values["c"]), 3.0);
  for (const char* none : {"d", "e", "f"}) EXPECT_TRUE(std::holds_alternative<std::monostate>(n.Values[none])) << none;
}

}  // namespace
}  // namespace ombrel::base

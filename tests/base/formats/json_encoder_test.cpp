#include "base/formats/json_encoder.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace ombrel::base {
namespace {

template <typename Write>
std::string Encoded(Write write) {
  JsonWriter w;
  write(w);
  auto r = w.Finish();
  EXPECT_TRUE(r.has_value()) << r.error().Message();
  return r.value_or("");
}

template <typename Write>
std::string FailureOf(Write write) {
  JsonWriter w;
  write(w);
  auto r = w.Finish();
  EXPECT_FALSE(r.has_value()) << *r;
  return r.has_value() ? "" : r.error().Message();
}

TEST(JsonEncoderTest, EscapesStringsByteForByte) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {R"(a"b\c/)", R"("a\"b\\c/")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x01\x1f\x00", 3), R"("\u0001\u001f\u0000")"},
      {"\x7f", "\"\x7f\""},
      {"<a href=x&y>", R"("\u003ca href=x\u0026y\u003e")"},
      {"\u2028|\u2029|\u2027", "\"\\u2028|\\u2029|\u2027\""},
      {"\u00e9\u65e5\U0001F3AE", "\"\u00e9\u65e5\U0001F3AE\""},
      // Each invalid byte becomes one escaped replacement character.
      {"\xff", R"("\ufffd")"},
      {"a\xc3", R"("a\ufffd")"},
      {"\xe2\x82x", R"("\ufffd\ufffdx")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},      // surrogate
      {"\xc0\x80", R"("\ufffd\ufffd")"},                // overlong
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // past U+10FFFF
      // A real U+FFFD stays as its bytes.
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Encoded([&](JsonWriter& w) { w.String(c.in); }), c.out) << c.out;
  }
  // Keys get the same escapes.
  EXPECT_EQ(Encoded([](JsonWriter& w) { w.BeginObject().Key("<k>").Int(1).EndObject(); }),
            R"({"\u003ck\u003e":1})");
}

TEST(JsonEncoderTest, FormatsFloat64LikeTheStoredRecords) {
  struct Case {
    double in;
    const char* out;
  };
  const Case cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {100, "100"},
      {-1.5, "-1.5"},
      {0.1, "0.1"},
      {12.34, "12.34"},
      {1e-6, "0.000001"},
      {0.000001234, "0.000001234"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {-2.5e-10, "-2.5e-10"},
      {5e-324, "5e-324"},
      {123456789, "123456789"},
      {123456789012345680.0, "123456789012345680"},
      {1e20, "100000000000000000000"},
      {999999999999999900000.0, "999999999999999900000"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {3.4028234663852886e38, "3.4028234663852886e+38"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Encoded([&](JsonWriter& w) { w.Float64(c.in); }), c.out) << c.out;
  }
}

TEST(JsonEncoderTest, FormatsFloat32InItsOwnShortestForm) {
  struct Case {
    float in;
    const char* out;
  };
  const Case cases[] = {
      {0.1f, "0.1"},         {1.1f, "1.1"},        {-0.0f, "-0"},
      {16777216.0f, "16777216"}, {1e-6f, "0.000001"}, {1e-7f, "1e-7"},
      {1e20f, "100000000000000000000"}, {1e21f, "1e+21"},
      {3.4028235e38f, "3.4028235e+38"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Encoded([&](JsonWriter& w) { w.Float32(c.in); }), c.out) << c.out;
  }
}

TEST(JsonEncoderTest, RefusesNonFiniteNumbers) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(FailureOf([](JsonWriter& w) { w.Float64(std::nan("")); }),
            "json: unsupported value: NaN");
  EXPECT_EQ(FailureOf([&](JsonWriter& w) { w.BeginArray().Float64(inf).EndArray(); }),
            "json: unsupported value: +Inf");
  EXPECT_EQ(FailureOf([](JsonWriter& w) { w.Float32(-std::numeric_limits<float>::infinity()); }),
            "json: unsupported value: -Inf");
  EXPECT_FALSE(EncodeJson(nlohmann::json::array({1, std::nan("")})).has_value());
}

struct Item {
  std::string k;
};

TEST(JsonEncoderTest, WritesRecordsInDeclaredOrderWithOmitEmpty) {
  const std::vector<Item> items = {{"x"}, {"y"}};
  const std::string got = Encoded([&](JsonWriter& w) {
    w.BeginObject()
        .StringField("id", "a<b")
        .StringField("userId", "", kOmitEmpty)
        .StringField("email", "")
        .IntField("count", 0, kOmitEmpty)
        .IntField("latencyMs", std::numeric_limits<int64_t>::min())
        .UintField("size", 0, kOmitEmpty)
        .UintField("max", std::numeric_limits<uint64_t>::max(), kOmitEmpty)
        .Float64Field("score", 0.0, kOmitEmpty)
        .Float64Field("ratio", -0.0, kOmitEmpty)
        .Float32Field("gain", 0.5f, kOmitEmpty)
        .BoolField("success", false)
        .BoolField("isActive", false, kOmitEmpty)
        .StringArrayField("tags", {}, kOmitEmpty)
        .StringArrayField("names", {})
        .ArrayField("none", std::vector<Item>{},
                    [](JsonWriter& w, const Item& i) { w.String(i.k); }, kOmitEmpty)
        .ArrayField("items", items,
                    [](JsonWriter& w, const Item& i) { w.BeginObject().StringField("k", i.k).EndObject(); })
        .ObjectField("outcome", [](JsonWriter& w) { w.Key("note").Null(); })
        .TimeField("at", Time())
        .RawField("pack", "", kOmitEmpty)
        .RawField("extra", " { \"z\" : [1, 2],\n \"s\": \"a b<\u2028>\" } ")
        .EndObject();
  });
  EXPECT_EQ(got,
            R"({"id":"a\u003cb","email":"","latencyMs":-9223372036854775808,)"
            R"("max":18446744073709551615,"gain":0.5,"success":false,"names":[],)"
            R"("items":[{"k":"x"},{"k":"y"}],"outcome":{"note":null},)"
            R"("at":"0001-01-01T00:00:00Z","extra":{"z":[1,2],"s":"a b\u003c\u2028\u003e"}})");
}

TEST(JsonEncoderTest, EncodesTimesAsRfc3339Nano) {
  const auto t = ParseRFC3339("2024-03-05T08:07:08.120000000+02:00");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(Encoded([&](JsonWriter& w) {
              w.BeginArray().Time(Time()).Time(t->UTC()).Time(*t).Time(Time::FromUnix(5, 1)).EndArray();
            }),
            R"(["0001-01-01T00:00:00Z","2024-03-05T06:07:08.12Z",)"
            R"("2024-03-05T08:07:08.12+02:00","1970-01-01T00:00:05.000000001Z"])");

  // What RFC 3339 cannot carry is refused.
  EXPECT_EQ(FailureOf([](JsonWriter& w) { w.Time(Time::FromUnix(253402300800)); }),
            "encode time: year outside of range [0,9999]");
  EXPECT_EQ(FailureOf([](JsonWriter& w) { w.Time(Time::FromUnix(-62167219201)); }),
            "encode time: year outside of range [0,9999]");
  EXPECT_EQ(FailureOf([](JsonWriter& w) { w.Time(Time::FromUnix(0).WithOffset(24 * 60)); }),
            "encode time: timezone hour outside of range [0,23]");
}

TEST(JsonEncoderTest, ReportsMisuseAndBadRawValues) {
  const std::pair<const char*, void (*)(JsonWriter&)> cases[] = {
      {"json writer: object value without a key", [](JsonWriter& w) { w.BeginObject().Int(1).EndObject(); }},
      {"json writer: key outside an object", [](JsonWriter& w) { w.BeginArray().Key("k").EndArray(); }},
      {"json writer: unbalanced end of array", [](JsonWriter& w) { w.BeginObject().EndArray(); }},
      {"json writer: unbalanced end of object", [](JsonWriter& w) { w.BeginObject().Key("k").EndObject(); }},
      {"json writer: unclosed array or object", [](JsonWriter& w) { w.BeginArray().BeginObject().EndObject(); }},
      {"json writer: more than one top-level value", [](JsonWriter& w) { w.Int(1).Int(2); }},
      {"json writer: nothing written", [](JsonWriter&) {}},
      {"json: invalid raw JSON value", [](JsonWriter& w) { w.Raw("{\"a\":}"); }},
      {"json: invalid raw JSON value", [](JsonWriter& w) { w.Raw(""); }},
      {"json: invalid raw JSON value", [](JsonWriter& w) { w.Raw("\xEF\xBB\xBF{}"); }},
      {"json: invalid raw JSON value", [](JsonWriter& w) { w.Raw("1 2"); }},
  };
  for (const auto& [message, write] : cases) EXPECT_EQ(FailureOf(write), message);
  // The first failure is the one reported.
  EXPECT_EQ(FailureOf([](JsonWriter& w) { w.BeginArray().Float64(NAN).Raw("x").EndArray(); }),
            "json: unsupported value: NaN");
}

// Handed over in pieces at any size, the output is the same bytes; a piece's hand-over that
// fails is the writer's failure, and nothing is handed over after it.
TEST(JsonEncoderTest, SpillsItsOutputInPiecesAndStopsAtAFailedOne) {
  auto write = [](JsonWriter& w) {
    w.BeginObject().StringField("name", "a \"quoted\" <name>").Key("items").BeginArray();
    for (int i = 0; i < 50; ++i) w.BeginObject().IntField("n", i).BoolField("odd", i % 2).EndObject();
    w.EndArray().Key("rest").BeginObject().Float64Field("x", 0.25).EndObject().EndObject();
  };
  const std::string whole = Encoded(write);
  for (size_t every : {size_t{0}, size_t{1}, size_t{9}, size_t{100}, whole.size() - 1, whole.size() * 2}) {
    JsonWriter w;
    std::string joined;
    size_t pieces = 0;
    w.SpillEvery(every, [&](std::string& bytes) {
      joined += bytes;
      ++pieces;
      return Error();
    });
    write(w);
    joined += w.Finish().value();
    EXPECT_EQ(joined, whole) << "every " << every;
    EXPECT_EQ(pieces > 0, every <= 100) << "every " << every;
  }

  JsonWriter w;
  int calls = 0;
  w.SpillEvery(10, [&](std::string&) {
    ++calls;
    return Error::New("disk full");
  });
  write(w);
  auto r = w.Finish();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "disk full");
  EXPECT_EQ(calls, 1);
}

TEST(JsonEncoderTest, EncodesGenericValuesWithMapOrDeclaredKeyOrder) {
  const char* text = R"({"b":1,"a":[true,null,1.5,"x&y",-7,18446744073709551615],)"
                     R"("c":{"z":1,"y":2.0,"B":3,"\u00e9":4},"d":{},"e":[]})";
  // Keys in ascending byte order: "B" before "y", "é" (C3 A9) after "z".
  EXPECT_EQ(EncodeJson(nlohmann::json::parse(text)).value(),
            R"({"a":[true,null,1.5,"x\u0026y",-7,18446744073709551615],"b":1,)"
            "\"c\":{\"B\":3,\"y\":2,\"z\":1,\"\u00e9\":4},\"d\":{},\"e\":[]}");
  EXPECT_EQ(EncodeJson(nlohmann::ordered_json::parse(text)).value(),
            R"({"b":1,"a":[true,null,1.5,"x\u0026y",-7,18446744073709551615],)"
            "\"c\":{\"z\":1,\"y\":2,\"B\":3,\"\u00e9\":4},\"d\":{},\"e\":[]}");
  EXPECT_EQ(EncodeJson(nlohmann::json("a\xff")).value(), R"("a\ufffd")");

  // Embedded in a record.
  EXPECT_EQ(Encoded([](JsonWriter& w) {
              w.BeginObject().Key("meta").Value(nlohmann::json{{"y", 1}, {"x", 0.25}}).EndObject();
            }),
            R"({"meta":{"x":0.25,"y":1}})");

  const auto binary = EncodeJson(nlohmann::json::binary({1, 2}));
  ASSERT_FALSE(binary.has_value());
  EXPECT_EQ(binary.error().Message(), "json: unsupported value of type binary");
}

TEST(JsonEncoderTest, IndentsLikeMarshalIndent) {
  const auto v = nlohmann::ordered_json::parse(
      R"({"a":[],"b":{},"c":[1,{"d":"x,y:{[\"]}"}],"e":"<"})");
  EXPECT_EQ(EncodeJsonIndent(v, ">", "\t").value(),
            "{\n"
            ">\t\"a\": [],\n"
            ">\t\"b\": {},\n"
            ">\t\"c\": [\n"
            ">\t\t1,\n"
            ">\t\t{\n"
            ">\t\t\t\"d\": \"x,y:{[\\\"]}\"\n"
            ">\t\t}\n"
            ">\t],\n"
            ">\t\"e\": \"\\u003c\"\n"
            ">}");
  EXPECT_EQ(EncodeJsonIndent(nlohmann::json::object(), "  ", "  ").value(), "{}");
  EXPECT_EQ(EncodeJsonIndent(nlohmann::json(5), "  ", "  ").value(), "5");
  EXPECT_EQ(EncodeJsonIndent(nlohmann::json::parse(R"({"b":[[]],"a":1})"), "", "  ").value(),
            "{\n  \"a\": 1,\n  \"b\": [\n    []\n  ]\n}");
  EXPECT_EQ(IndentJson(R"({"k":[true,"\\"]})", "", " "), "{\n \"k\": [\n  true,\n  \"\\\\\"\n ]\n}");
}

}  // namespace
}  // namespace ombrel::base

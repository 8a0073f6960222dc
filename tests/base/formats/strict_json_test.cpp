#include "base/formats/strict_json.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/call_stack.h"
#include "testing/test_support.h"

namespace ombrel::base {
namespace {

using ::testing::StartsWith;

const StrictSchema kSchema{
    "token", "a", "b", "free", {"outer", StrictSchema{"x", "y"}}, {"list", StrictSchema{"id"}}};

std::string Nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A valid document of exactly n bytes.
std::string DocumentOfSize(size_t n) {
  std::string doc = R"({"token":")";
  doc += std::string(n - doc.size() - 2, 'x');
  doc += "\"}";
  return doc;
}

TEST(StrictJsonTest, RefusesWhatIsNotExactlyOneCleanValue) {
  struct Case {
    std::string in;
    std::string message;  // prefix
  };
  const Case cases[] = {
      {"", "unexpected end of JSON input"},
      {" \n\t\r", "unexpected end of JSON input"},
      {"{", "invalid JSON: parse error at line 1, column 2"},
      {"[1,]", "invalid JSON: "},
      {R"({"a":1,})", "invalid JSON: "},
      {"// note\n{}", "invalid JSON: "},
      {"{'a':1}", "invalid JSON: "},
      {"{\"a\":\"\x01\"}", "invalid JSON: "},
      {"{\"a\":1}\xff", "invalid byte 0xff after top-level value"},
      {"{\"a\":1,\xff}", "invalid JSON: "},
      {"\xEF\xBB\xBF{}", "invalid JSON: byte-order mark is not allowed"},
      {"{} {}", "control file contains multiple JSON values"},
      {"{}\n[1]", "control file contains multiple JSON values"},
      {"{} 1", "control file contains multiple JSON values"},
      {"1 2", "control file contains multiple JSON values"},
      {R"("a""b")", "control file contains multiple JSON values"},
      {"null null", "control file contains multiple JSON values"},
      {R"({"a":"}]\"{["} {})", "control file contains multiple JSON values"},
      {"{} x", "invalid character 'x' after top-level value"},
      {"12x", "invalid character 'x' after top-level value"},
      {"1.5e3e", "invalid character 'e' after top-level value"},
      {"{} tru", "invalid character 't' after top-level value"},
      {"{}]", "invalid character ']' after top-level value"},
      {"{}\xEF\xBB\xBF", "invalid byte 0xef after top-level value"},
      {R"({"token":1,"Token":2})", R"(control file contains duplicate JSON key "Token")"},
      {R"({"a":1,"a":1})", R"(control file contains duplicate JSON key "a")"},
      {R"({"outer":{"x":1,"X":2}})", R"(control file contains duplicate JSON key "X")"},
      {R"({"list":[{"id":1},{"id":2,"ID":3}]})", R"(control file contains duplicate JSON key "ID")"},
      {"{\"free\":{\"\u00c9t\u00e9\":1,\"\u00e9T\u00c9\":2}}",
       "control file contains duplicate JSON key \"\u00e9T\u00c9\""},
      // Invalid bytes read as U+FFFD, so these two keys are the same.
      {"{\"free\":{\"a\xff\":1,\"a\xfe\":2}}",
       "control file contains duplicate JSON key \"a\xEF\xBF\xBD\""},
      {R"({"nope":1})", R"(json: unknown field "nope")"},
      {R"({"outer":{"x":1,"z":1}})", R"(json: unknown field "z")"},
      {R"({"list":[{"id":1},{"id":2,"extra":3}]})", R"(json: unknown field "extra")"},
      {R"({"list":[[{"id":1}],[[{"extra":3}]]]})", R"(json: unknown field "extra")"},
      {R"([[{"":1},[[],[[2]]]]])", R"(json: unknown field "")"},
      {R"({"a":-1e400})", "invalid JSON: number overflow parsing '-1e400'"},
      {Nested(10001), "exceeded max depth"},
      {DocumentOfSize(kControlFileLimit + 1), "control file exceeds 65536 bytes"},
  };
  for (const Case& c : cases) {
    auto r = ParseStrictControlJson(c.in, kSchema);
    ASSERT_FALSE(r.has_value()) << c.in.substr(0, 80);
    EXPECT_THAT(r.error().Message(), StartsWith(c.message)) << c.in.substr(0, 80);
  }
}

TEST(StrictJsonTest, AcceptsValidDocumentsUnderDeclaredNames) {
  const StrictSchema schema{"protocolVersion", "token", {"outer", StrictSchema{"x"}}, "free"};
  const auto r = ParseStrictControlJson(
      "\n {\"ProtocolVersion\":1,\"token\":\"a\xff" "b\",\"OUTER\":{\"X\":[1]},"
      "\"free\":{\"x\":{\"anything\":[{\"x\":1}]}}}\r\n\n",
      schema);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(*r, nlohmann::json::parse(R"({"protocolVersion":1,"token":"a\ufffdb",)"
                                      R"("outer":{"x":[1]},"free":{"x":{"anything":[{"x":1}]}}})"));

  EXPECT_TRUE(ParseStrictControlJson("null", schema)->is_null());
  EXPECT_EQ(*ParseStrictControlJson("[{\"x\":1},2]", StrictSchema{"x"}),
            nlohmann::json::parse("[{\"x\":1},2]"));
  EXPECT_TRUE(ParseStrictControlJson(Nested(10000), schema).has_value());
  EXPECT_TRUE(ParseStrictControlJson(DocumentOfSize(kControlFileLimit), kSchema).has_value());
}

// Nesting just under the limit, checked against a schema at every level, on a stack far
// smaller than 10000 calls need: the checks keep a stack of their own.
TEST(StrictJsonTest, DeepestNestingNeedsNoDeepCallStack) {
  std::string objects;
  for (int i = 0; i < 4999; ++i) objects += "{\"List\":[";
  objects += "{\"extra\":1}";
  for (int i = 0; i < 4999; ++i) objects += "]}";
  StrictSchema chain{"x"};  // "List" at every level, "x" innermost
  for (int i = 0; i < 4999; ++i) chain = StrictSchema{{"list", chain}};
  ombrel::testing::RunOnStackOf(256 << 10, [&] {
    auto arrays = ParseStrictControlJson(Nested(9999), kSchema);
    EXPECT_TRUE(arrays.has_value());
    EXPECT_FALSE(RejectDuplicateJsonKeys(Nested(10000)));
    auto deep = ParseStrictControlJson(objects, chain);
    ASSERT_FALSE(deep.has_value());
    EXPECT_EQ(deep.error().Message(), "json: unknown field \"extra\"");
  });
}

// Keys that select the same field ignoring case are duplicates, whichever case variant each
// uses: "\u017f" (long s) and "\u212a" (Kelvin sign) select "s" and "k".
TEST(StrictJsonTest, KeysThatSelectOneFieldAreDuplicates) {
  const StrictSchema schema{"s", "k"};
  const std::pair<std::string, std::string> cases[] = {
      {"{\"s\":1,\"\u017f\":2}", "\u017f"},
      {"{\"\u017f\":1,\"S\":2}", "S"},
      {"{\"k\":1,\"\u212a\":2}", "\u212a"},
  };
  for (const auto& [doc, later] : cases) {
    auto r = ParseStrictControlJson(doc, schema);
    ASSERT_FALSE(r.has_value()) << doc << " read as " << r->dump();
    EXPECT_EQ(r.error().Message(), "control file contains duplicate JSON key \"" + later + "\"");
    EXPECT_TRUE(RejectDuplicateJsonKeys(doc));
  }
  EXPECT_EQ(*ParseStrictControlJson("{\"\u017f\":2}", schema), nlohmann::json::parse(R"({"s":2})"));
}

TEST(StrictJsonTest, DuplicateScanAloneHasNoSizeLimitAndIgnoresFields) {
  EXPECT_FALSE(RejectDuplicateJsonKeys(DocumentOfSize(200000)));
  EXPECT_FALSE(RejectDuplicateJsonKeys(R"({"unknown":{"k":1},"other":{"k":1}})"));
  EXPECT_EQ(RejectDuplicateJsonKeys(R"([{"k":1,"K":1}])").Message(),
            R"(control file contains duplicate JSON key "K")");
  EXPECT_EQ(RejectDuplicateJsonKeys("{}{}").Message(), "control file contains multiple JSON values");
}

class StrictControlFileTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
};

TEST_F(StrictControlFileTest, ReadsARegularFile) {
  testing::WriteFile(dir_ / "ok.json", R"({"token":"t","outer":{"y":2}})");
  const auto r = ReadStrictControlFile(dir_ / "ok.json", kSchema);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ((*r)["outer"]["y"], 2);

  // A symbolic link is followed to its file.
  std::filesystem::create_symlink(dir_ / "ok.json", dir_ / "link.json");
  EXPECT_TRUE(ReadStrictControlFile(dir_ / "link.json", kSchema).has_value());

  testing::WriteFile(dir_ / "bad.json", R"({"token":"t","extra":1})");
  EXPECT_EQ(ReadStrictControlFile(dir_ / "bad.json", kSchema).error().Message(),
            R"(json: unknown field "extra")");
}

TEST_F(StrictControlFileTest, BoundsTheSize) {
  testing::WriteFile(dir_ / "full.json", DocumentOfSize(kControlFileLimit));
  EXPECT_EQ(ReadBoundedControlFile(dir_ / "full.json")->size(), kControlFileLimit);
  testing::WriteFile(dir_ / "over.json", DocumentOfSize(kControlFileLimit + 1));
  EXPECT_EQ(ReadBoundedControlFile(dir_ / "over.json").error().Message(),
            "control file exceeds 65536 bytes");
  testing::WriteFile(dir_ / "empty.json", "");
  EXPECT_EQ(ReadStrictControlFile(dir_ / "empty.json", kSchema).error().Message(),
            "unexpected end of JSON input");
}

TEST_F(StrictControlFileTest, RefusesWhatIsNotARegularFile) {
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);  // no writer: must not block
  std::filesystem::create_directory(dir_ / "folder");
  std::filesystem::create_symlink(dir_ / "folder", dir_ / "folder-link");
  for (const std::filesystem::path& p : {dir_ / "fifo", dir_ / "folder", dir_ / "folder-link",
                                         std::filesystem::path("/dev/null")}) {
    auto r = ReadStrictControlFile(p, kSchema);
    ASSERT_FALSE(r.has_value()) << p;
    EXPECT_EQ(r.error().Message(), "control file is not a regular file") << p;
    EXPECT_FALSE(IsControlFileMissing(r.error()));
  }
}

TEST_F(StrictControlFileTest, MissingFileIsTestable) {
  const auto path = dir_ / "missing.json";
  auto r = ReadStrictControlFile(path, kSchema);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(IsControlFileMissing(r.error()));
  EXPECT_TRUE(IsControlFileMissing(Wrap(r.error(), "read helper result")));
  EXPECT_EQ(r.error().Message(), "open " + path.string() + ": no such file or directory");
}

}  // namespace
}  // namespace ombrel::base

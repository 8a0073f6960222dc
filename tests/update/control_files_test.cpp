#include "update/durable/control_files.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testing/test_support.h"

namespace ombrel::update {
namespace {

const base::StrictSchema kResult{"protocolVersion", "sequence", "token"};

std::string Decode(const std::string& doc) {
  auto r = decodeStrictControlJSON(doc, kResult);
  return r ? r->dump() : r.error().Message();
}

// Keys that select one field are one key: the duplicate scan and the field match fold alike.
TEST(UpdaterControlFilesTest, KeysRepeatedInAnyCaseAreRefused) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"token":1,"Token":2})", R"(control file contains duplicate JSON key "Token")"},
      {"{\"sequence\":1,\"\u017fequence\":2}",
       "control file contains duplicate JSON key \"\u017fequence\""},
      {"{\"\u017fequence\":2}", R"({"sequence":2})"},
      {R"({"ProtocolVersion":3})", R"({"protocolVersion":3})"},
      {R"({"token":"a","other":1})", R"(json: unknown field "other")"},
      {"{}\n\n", "{}"},
      {"{}{}", "control file contains multiple JSON values"},
      {"null", "null"},
  };
  for (const auto& [doc, want] : cases) EXPECT_EQ(Decode(doc), want) << doc;
  EXPECT_FALSE(rejectDuplicateJSONKeys(R"({"a":{"k":1},"b":{"k":1}})"));
  EXPECT_TRUE(rejectDuplicateJSONKeys(R"({"a":{"k":1,"K":1}})"));
}

TEST(UpdaterControlFilesTest, FilesAreBoundedAndRegular) {
  testing::TempDir tmp;
  EXPECT_EQ(readBoundedControlFile(tmp.path()).error().Message(), "control file is not a regular file");
  testing::WriteFile(tmp / "big.json", std::string(65537, ' '));
  EXPECT_EQ(readBoundedControlFile(tmp / "big.json").error().Message(),
            "control file exceeds 65536 bytes");
  testing::WriteFile(tmp / "edge.json", std::string(65536, ' '));
  EXPECT_EQ(readBoundedControlFile(tmp / "edge.json")->size(), 65536u);
}

}  // namespace
}  // namespace ombrel::update

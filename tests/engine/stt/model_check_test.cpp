#include "engine/stt/model_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/test_support.h"

namespace ombrel::stt {
namespace {

using ::testing::HasSubstr;

TEST(TokensFileTest, AcceptsAndRefusesTokensFiles) {
  struct Case {
    const char* name;
    std::string content;
    TokensFormat format;
    const char* error;  // substring of the error, or "" for none
  };
  const Case cases[] = {
      {"transducer", "<blk> 0\nA 1\n\xe2\x96\x81 2\n", TokensFormat::kTransducer, ""},
      {"space token as a bare ID, CRLF, blank line", "<blk> 0\r\n1\r\n\r\nB 2\r\n",
       TokensFormat::kTransducer, ""},
      {"blank last", "A 0\nB 1\n<blk> 2", TokensFormat::kTransducer, ""},
      {"gap in IDs", "A 0\nB 2\n", TokensFormat::kTransducer, "2 tokens but IDs up to 2"},
      {"duplicate ID", "A 0\nB 0\n", TokensFormat::kTransducer, "token ID 0 appears twice"},
      {"three fields", "A 0\nB C 1\n", TokensFormat::kTransducer, "line 2: more than two fields"},
      {"not an ID", "A x\n", TokensFormat::kTransducer, "line 1: \"x\" is not a token ID"},
      {"negative ID", "A -1\n", TokensFormat::kTransducer, "is not a token ID"},
      {"only blank lines", "\n \n", TokensFormat::kTransducer, "no tokens"},
      {"whisper", "IQ== 0\nIg== 1\nYWJj 5\n", TokensFormat::kWhisper, ""},
      {"whisper bad character", "IQ== 0\nI-g= 1\n", TokensFormat::kWhisper,
       "line 2: \"I-g=\" is not base64 text"},
      {"whisper cut group", "QUJDR 0\n", TokensFormat::kWhisper, "is not base64 text"},
      {"whisper padding only", "== 0\n", TokensFormat::kWhisper, "is not base64 text"},
      {"whisper plain text", "hello 0\n", TokensFormat::kWhisper, "is not base64 text"},
  };
  ombrel::testing::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = dir / "tokens.txt";
    ombrel::testing::WriteFile(path, c.content);
    auto summary = CheckTokensFile(path, c.format);
    base::Error err = summary ? base::Error() : summary.error();
    if (*c.error) {
      EXPECT_THAT(err.Message(), HasSubstr(c.error));
      EXPECT_THAT(err.Message(), HasSubstr("tokens file \"" + path.string() + "\""));
    } else {
      EXPECT_FALSE(err) << err.Message();
    }
  }
}

TEST(TokensFileTest, CountsTokensAndFindsTheBlank) {
  ombrel::testing::TempDir dir;
  ombrel::testing::WriteFile(dir / "tokens.txt", "a 0\nb 1\n<blk> 2\n");
  auto with_blank = CheckTokensFile(dir / "tokens.txt", TokensFormat::kTransducer);
  ASSERT_TRUE(with_blank.has_value());
  EXPECT_EQ(with_blank->count, 3);
  EXPECT_EQ(with_blank->blankID, 2);
  ombrel::testing::WriteFile(dir / "tokens.txt", "<pad> 0\nb 1\n");
  auto without = CheckTokensFile(dir / "tokens.txt", TokensFormat::kTransducer);
  ASSERT_TRUE(without.has_value());
  EXPECT_EQ(without->count, 2);
  EXPECT_FALSE(without->blankID.has_value());
}

}  // namespace
}  // namespace ombrel::stt

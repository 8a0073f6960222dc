// Our reader of serialised ONNX models: what it reads of a real model, and what it refuses.
#include "sherpa/onnx_model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/test_support.h"

namespace ombrel::sherpa {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::filesystem::path Silero(const char* name) {
  return testing::SourceDir() / "third_party/silero-vad" / name;
}

std::vector<std::string> Names(const std::vector<OnnxValue>& values) {
  std::vector<std::string> out;
  for (const OnnxValue& v : values) out.push_back(v.name);
  return out;
}

TEST(OnnxModelTest, ReadsTheInputsOutputsAndShapesOfARealModel) {
  auto v5 = ReadOnnxModel(Silero("silero_vad_v5.onnx"));
  ASSERT_TRUE(v5) << v5.error().Message();
  EXPECT_EQ(v5->irVersion, 8);
  EXPECT_THAT(Names(v5->inputs), ElementsAre("input", "state", "sr"));
  EXPECT_THAT(Names(v5->outputs), ElementsAre("output", "stateN"));
  EXPECT_EQ(v5->inputs[1].elemType, static_cast<int32_t>(OnnxType::kFloat));
  EXPECT_EQ(v5->inputs[1].dims, (std::vector<int64_t>{2, -1, 128}));
  EXPECT_EQ(v5->inputs[2].elemType, static_cast<int32_t>(OnnxType::kInt64));
  EXPECT_EQ(v5->inputs[2].dims, std::vector<int64_t>{});  // a scalar
  EXPECT_TRUE(v5->metadata.empty());

  // The legacy model lists its weights among the graph inputs; they are no inputs to feed.
  auto v4 = ReadOnnxModel(Silero("silero_vad_legacy.onnx"));
  ASSERT_TRUE(v4) << v4.error().Message();
  EXPECT_THAT(Names(v4->inputs), ElementsAre("input", "sr", "h", "c"));
  EXPECT_THAT(Names(v4->outputs), ElementsAre("output", "hn", "cn"));
}

// One length-delimited field of a message.
std::string Field(int number, const std::string& payload) {
  std::string out(1, static_cast<char>(number << 3 | 2));
  for (size_t n = payload.size();; n >>= 7) {
    out += static_cast<char>((n & 0x7f) | (n > 0x7f ? 0x80 : 0));
    if (n <= 0x7f) break;
  }
  return out + payload;
}

// A model whose graph holds a node whose attribute holds a graph, and so on, depth times.
std::string NestedGraphs(int depth) {
  std::string graph;
  for (int i = 0; i < depth; ++i) graph = Field(1, Field(5, Field(6, graph)));  // node, attribute, g
  return std::string("\x08\x08", 2) + Field(7, graph);
}

// Every way a file can fail to be a model, each refused with the file named.
TEST(OnnxModelTest, RefusesWhatIsNoModel) {
  testing::TempDir dir;
  const std::string model = testing::ReadFile(Silero("silero_vad_v5.onnx"));
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  };
  std::string overwritten = model;
  for (size_t i = 40; i < 60; ++i) overwritten[i] = '\xff';
  const Case cases[] = {
      {"first 100,000 bytes", model.substr(0, 100000), "EOF"},
      {"half", model.substr(0, model.size() / 2), "EOF"},
      {"one byte short", model.substr(0, model.size() - 1), "EOF"},
      {"overwritten near the start", overwritten, "not an ONNX model"},
      {"a large-file pointer", "version https://git-lfs.github.com/spec/v1\n", "not an ONNX model"},
      {"an HTML page", "<html><body>Not found</body></html>\n", "not an ONNX model"},
      {"no graph", std::string("\x08\x08", 2), "no graph"},
      {"an unusable wire type", std::string("\x08\x08\x3f", 3), "unsupported protobuf wire type 7"},
      {"graphs nested without end", NestedGraphs(40), "ONNX nesting is too deep"},
      {"empty", "", ": empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / "model.onnx";
    testing::WriteFile(path, c.bytes);
    auto r = ReadOnnxModel(path);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().Message(), HasSubstr("model file \"" + path.string() + "\""));
    EXPECT_THAT(r.error().Message(), HasSubstr(c.error));
  }
  std::filesystem::create_directory(dir / "folder.onnx");
  EXPECT_THAT(ReadOnnxModel(dir / "folder.onnx").error().Message(), HasSubstr("not a regular file"));
  EXPECT_THAT(ReadOnnxModel(dir / "none.onnx").error().Message(), HasSubstr("no such file"));
}

}  // namespace
}  // namespace ombrel::sherpa

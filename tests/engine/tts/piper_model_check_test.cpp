// The check of an imported Piper model on hand-encoded ONNX files: the scan's refusals
// (external data anywhere, nesting, the interface's bounds, broken encodings) and the judged
// Piper interface.
#include "engine/tts/import/piper_model_check.h"

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/onnx_builder.h"

namespace ombrel::tts {
namespace {

namespace onnx = testing::onnx;
using onnx::Len;
using ::testing::HasSubstr;

// Hands the bytes out in small pieces and keeps what was read.
class CountingSource final : public sherpa::OnnxByteSource {
 public:
  explicit CountingSource(std::string bytes) : bytes_(std::move(bytes)) {}
  base::Result<size_t> Read(char* buf, size_t n) override {
    n = std::min({n, size_t{7}, bytes_.size() - pos_});
    std::copy_n(bytes_.data() + pos_, n, buf);
    seen_.append(bytes_, pos_, n);
    pos_ += n;
    return n;
  }
  const std::string& seen() const { return seen_; }

 private:
  std::string bytes_;
  size_t pos_ = 0;
  std::string seen_;
};

base::Error Check(const std::string& model, bool multi) {
  CountingSource source(model);
  return validateONNXModel(source, static_cast<int64_t>(model.size()), multi);
}

// A model whose graph holds a node whose attribute holds a graph, and so on.
std::string NestedGraphs(int depth) {
  std::string graph = onnx::PiperGraph(false);
  for (int i = 0; i < depth; ++i) graph = Len(1, Len(5, Len(6, graph)));  // node, attribute, g
  return onnx::Model(graph);
}

TEST(PiperModelCheckTest, APiperInterfacePassesAndEveryByteIsReadOnce) {
  const std::string single = onnx::Model(onnx::PiperGraph(false));
  const std::string multi = onnx::Model(onnx::PiperGraph(true));
  EXPECT_LT(single.size(), 400u);
  CountingSource source(single);
  EXPECT_FALSE(validateONNXModel(source, static_cast<int64_t>(single.size()), false));
  EXPECT_EQ(source.seen(), single);  // the caller's copy and hashes see the whole file
  EXPECT_FALSE(Check(multi, true));
  // A rank-4 output passes too.
  EXPECT_FALSE(Check(onnx::Model(onnx::Graph(onnx::PiperInputs(false), {onnx::PiperOutput(4)})),
                     false));
}

TEST(PiperModelCheckTest, RefusesWhatIsNoPiperModel) {
  using onnx::Graph;
  using onnx::Model;
  using onnx::Value;
  auto inputs = [](std::vector<std::string> extra, bool sid = false) {
    auto in = onnx::PiperInputs(sid);
    in.insert(in.end(), extra.begin(), extra.end());
    return in;
  };
  const std::string attribute_with_external =
      Len(1, Len(5, Len(5, onnx::ExternalLocation())));  // node { attribute { t } }
  struct Case {
    const char* name;
    std::string model;
    bool multi;
    const char* error;
  };
  const std::string piper = Model(onnx::PiperGraph(false));
  const Case cases[] = {
      {"multi-speaker model, single-speaker voice", Model(onnx::PiperGraph(true)), false,
       "incompatible Piper ONNX interface: expected 3 graph inputs, found 4"},
      {"single-speaker model, multi-speaker voice", piper, true,
       "incompatible Piper ONNX interface: expected 4 graph inputs, found 3"},
      {"sid in a single-speaker voice",
       Model(Graph({Value("input", onnx::kInt64, 2), Value("scales", onnx::kFloat, 1),
                    Value("sid", onnx::kInt64, 1)},
                   {onnx::PiperOutput()})),
       false, "incompatible Piper ONNX interface: single-speaker model unexpectedly requires sid"},
      {"an unknown input",
       Model(Graph({Value("input", onnx::kInt64, 2), Value("input_lengths", onnx::kInt64, 1),
                    Value("noise", onnx::kFloat, 1)},
                   {onnx::PiperOutput()})),
       false, "unsupported graph input \"noise\""},
      {"an input without a shape",
       Model(Graph({Value("input", onnx::kInt64, 2), Value("input_lengths", onnx::kInt64, {}),
                    Value("scales", onnx::kFloat, 1)},
                   {onnx::PiperOutput()})),
       false, "graph input \"input_lengths\" has an unsupported tensor type or rank"},
      {"a float input where INT64 is required",
       Model(Graph({Value("input", onnx::kFloat, 2), Value("input_lengths", onnx::kInt64, 1),
                    Value("scales", onnx::kFloat, 1)},
                   {onnx::PiperOutput()})),
       false, "graph input \"input\" has an unsupported tensor type or rank"},
      {"a repeated input",
       Model(Graph({Value("input", onnx::kInt64, 2), Value("input", onnx::kInt64, 2),
                    Value("scales", onnx::kFloat, 1)},
                   {onnx::PiperOutput()})),
       false, "duplicate graph input \"input\""},
      {"an output of rank 2", Model(Graph(onnx::PiperInputs(false), {onnx::PiperOutput(2)})),
       false, "graph output \"output\" must be a rank-3 or rank-4 float tensor"},
      {"an output of another name",
       Model(Graph(onnx::PiperInputs(false), {Value("audio", onnx::kFloat, 3)})), false,
       "expected exactly one graph output named \"output\""},
      {"an external initializer", Model(onnx::PiperGraph(false, Len(5, onnx::ExternalLocation()))),
       false, "invalid or unsupported Piper ONNX model: external tensor data is not allowed"},
      {"an external_data entry", Model(onnx::PiperGraph(false, Len(5, onnx::ExternalEntry()))),
       false, "external tensor data is not allowed"},
      {"external data in a node attribute", Model(onnx::PiperGraph(false, attribute_with_external)),
       false, "external tensor data is not allowed"},
      {"external data in a function", Model(onnx::PiperGraph(false), Len(25, Len(7, Len(5, Len(5, onnx::ExternalLocation()))))),
       false, "external tensor data is not allowed"},
      {"external data in a training graph",
       Model(onnx::PiperGraph(false), Len(20, Len(1, Len(5, onnx::ExternalEntry())))), false,
       "external tensor data is not allowed"},
      {"graphs nested too deep", NestedGraphs(22), false,
       "invalid or unsupported Piper ONNX model: ONNX nesting is too deep"},
      {"a sixth input", Model(Graph(inputs({Value("a", 1, 1), Value("b", 1, 1), Value("c", 1, 1)}),
                                    {onnx::PiperOutput()})),
       false, "invalid or unsupported Piper ONNX model: ONNX graph has too many inputs"},
      {"a third output",
       Model(Graph(onnx::PiperInputs(false), {onnx::PiperOutput(), Value("a", 1, 3), Value("b", 1, 3)})),
       false, "ONNX graph has too many outputs"},
      {"a second graph", onnx::Model(onnx::PiperGraph(false)) + Len(7, ""), false,
       "ONNX model has multiple graphs"},
      {"a value with two names", Model(Graph({Value("input", 7, 2) + Len(1, "x")}, {})), false,
       "ONNX value has duplicate names"},
      {"a name of 65 bytes", Model(Graph({Value(std::string(65, 'n'), 7, 2)}, {})), false,
       "ONNX value has an invalid name"},
      {"a name that is not UTF-8", Model(Graph({Value("in\xff", 7, 2)}, {})), false,
       "ONNX value name is not UTF-8"},
      {"cut short", piper.substr(0, piper.size() - 5), false,
       "invalid or unsupported Piper ONNX model: unexpected EOF"},
      {"cut inside a number", piper + std::string("\x08\x80", 2), false,
       "invalid or unsupported Piper ONNX model: EOF"},
      {"field zero", std::string("\x00\x01", 2), false, "ONNX contains field zero"},
      {"wire type 3", std::string("\x0b", 1), false, "unsupported protobuf wire type 3"},
      {"a varint of eleven bytes", std::string("\x08") + std::string(10, '\xff') + "\x01", false,
       "protobuf varint overflow"},
      {"a negative length", onnx::Tag(7, 2) + onnx::Varint(uint64_t{1} << 63), false,
       "protobuf field length exceeds supported bounds"},
      {"no graph", onnx::Int(1, 8), false, "invalid Piper ONNX model: model graph is missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Error err = Check(c.model, c.multi);
    ASSERT_TRUE(err);
    EXPECT_THAT(err.Message(), HasSubstr(c.error));
  }
  // The same external data inside the model but not as one of its tensors is no refusal.
  EXPECT_FALSE(Check(Model(onnx::PiperGraph(false, Len(1, Len(4, "w.bin")))), false));
}

TEST(PiperModelCheckTest, SizesOutsideTheBoundsAreRefusedBeforeReading) {
  CountingSource source("");
  for (int64_t size : {int64_t{0}, kMaxImportedModelBytes + 1}) {
    EXPECT_EQ(validateONNXModel(source, size, false).Message(),
              "piper model size is outside the supported import bounds");
  }
  EXPECT_TRUE(source.seen().empty());
}

}  // namespace
}  // namespace ombrel::tts
